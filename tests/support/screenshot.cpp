// quillbox_screenshot: writes a PNG of an X display's screen, or of one of
// its windows, for the desktop tests (run with DISPLAY set).
//   quillbox_screenshot OUTPUT.png [WINDOW_ID]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: quillbox_screenshot OUTPUT.png [WINDOW_ID]" << Qt::endl;
        return 2;
    }
    const WId window = argc > 2 ? WId(QString::fromLocal8Bit(argv[2]).toULongLong()) : 0;
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        QTextStream(stderr) << "no screenshot written" << Qt::endl;
        return 1;
    }
    return 0;
}
