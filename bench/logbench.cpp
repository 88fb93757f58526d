// What one log line costs the thread that writes it: a proxied request's
// line through qDebug's stream and handed over finished (as the serving
// path writes it) to the installed log writer, which queues it for its own
// thread, against the same text built alone (the reference) and the same
// line with debug switched off.
//   quillbox_logbench [lines]
#include "app/logwriter.h"
#include "http/loglines.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

namespace {
QString line(const QUrl &target, int i)
{
    return QStringLiteral("Отправляю новый proxy-запрос ") + target.toString() + QString::number(i & 7);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? qMax(1000, atoi(argv[1])) : 200000;
    QTemporaryDir dir;
    QTextStream out(stdout);
    const QUrl target(QStringLiteral("http://127.0.0.1:8052/files/proxied.js?v=12"));
    qint64 sink = 0;
    QElapsedTimer clock;

    clock.start();
    for (int i = 0; i < lines; ++i)
        sink += line(target, i).size();
    const double built = double(clock.nsecsElapsed()) / lines;

    LogWriter writer(dir.path(), QStringLiteral("UTF-8"));
    writer.install();
    clock.restart();
    for (int i = 0; i < lines; ++i)
        qDebug().noquote() << line(target, i);
    const double logged = double(clock.nsecsElapsed()) / lines;
    clock.restart();
    for (int i = 0; i < lines; ++i)
        qDebug().noquote() << "Ожидаю ответ...";
    const double fixed = double(clock.nsecsElapsed()) / lines;
    clock.restart();
    for (int i = 0; i < lines; ++i)
        LogLines::debug(line(target, i));
    const double direct = double(clock.nsecsElapsed()) / lines;
    writer.flush();
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    clock.restart();
    for (int i = 0; i < lines; ++i)
        qDebug().noquote() << line(target, i);
    const double off = double(clock.nsecsElapsed()) / lines;
    writer.uninstall();

    out << "one debug line, ns on the calling thread (" << lines << " lines)\n"
        << "  reference, the text built alone: " << QString::number(built, 'f', 0) << "\n"
        << "  logged (built, streamed, stamped, queued): " << QString::number(logged, 'f', 0) << "\n"
        << "  a fixed text logged: " << QString::number(fixed, 'f', 0) << "\n"
        << "  the line handed over finished (the serving path's way): " << QString::number(direct, 'f', 0) << "\n"
        << "  with debug switched off: " << QString::number(off, 'f', 0) << "\n";
    return sink == 0;
}
