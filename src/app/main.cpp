#include "app/appidentity.h"
#include "app/desktop.h"
#include "app/logwriter.h"
#include "app/privatefiles.h"
#include "app/quillbox.h"
#include "settings/settings.h"
#include "settings/settingsfile.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSslSocket>
#include <QTextStream>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void logStartup()
{
    qInfo().noquote() << "Запуск приложения.";
    qInfo().noquote() << "Версия:" << QCoreApplication::applicationVersion();
    qDebug().noquote() << "Версия Qt: run-time" << qVersion() << "compiled" << QT_VERSION_STR;
    qDebug().noquote() << "Library paths:" << QCoreApplication::libraryPaths();
    qDebug().noquote() << QStringLiteral("SSL version use for build: ") + QSslSocket::sslLibraryBuildVersionString();
    qDebug().noquote() << QStringLiteral("SSL version use for run-time: ")
                              + QString::number(QSslSocket::sslLibraryVersionNumber());
    qDebug().noquote() << QStringLiteral("QSslSocket::supportsSsl(): ")
                              + (QSslSocket::supportsSsl() ? QStringLiteral("true") : QStringLiteral("false"));
}

#ifdef Q_OS_UNIX
// SIGTERM and SIGINT (a service stop, Ctrl-C in a terminal) end the agent the
// orderly way: the handler only writes a byte, the event loop does the rest.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}

void quitOnSignals(Quillbox *quillbox, LogWriter *log)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, quillbox);
    QObject::connect(notifier, &QSocketNotifier::activated, quillbox, [quillbox, log] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[1], &byte, 1);
        if (!quillbox->isQuitting()) {
            quillbox->quit();
            return;
        }
        // Asked again while closing: whoever sends it means now. Every
        // stored document is already on disk (each commit is synchronous).
        qWarning().noquote() << "Повторный сигнал завершения: выход без ожидания";
        // _exit() skips the log writer's destructor: its queue goes out first.
        log->flush();
        ::_exit(1);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
#endif

} // namespace

int main(int argc, char *argv[])
{
#ifdef __GLIBC__
    // A proxied file passes through buffers of tens of kilobytes that are
    // freed when its reply is out. With glibc's defaults the freed top of
    // the heap goes back to the kernel and is asked for again by the next
    // request: a pair of brk() calls for every other request, and the pages
    // faulted in anew. A few megabytes stay with the process instead.
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TOP_PAD, 1024 * 1024);
#endif
    // Before anything is written: the settings, databases and logs of the
    // agent are its user's alone.
    PrivateFiles::restrictNewFiles();
    QCoreApplication::setOrganizationName(QStringLiteral(QUILLBOX_ORGANIZATION_NAME));
    QCoreApplication::setOrganizationDomain(QStringLiteral(QUILLBOX_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral(QUILLBOX_APPLICATION_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLBOX_VERSION));
    // The web view shares its graphics context with the rest of the window.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#ifdef Q_OS_UNIX
    // The web engine's sandbox refuses to run as root; an agent started as
    // root (a bare kiosk, a container) still shows its page, without it.
    const bool asRoot = ::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX");
    if (asRoot)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
#ifdef Q_OS_UNIX
    // Qt's own event dispatcher rather than GLib's: GLib wakes its loop (a
    // write to an eventfd) whenever a socket notifier is switched, twice for
    // every request the server answers, and Qt's does not. The window, the
    // web view and the tray need nothing of GLib's loop.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
#endif
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Started where there is no display (a service, a remote shell): Qt
    // would abort looking for one; the agent serves headless instead.
    const bool noDisplay = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
                           && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (noDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication application(argc, argv);
    // The agent lives in the tray; closing its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Before the settings are read: a file they cannot be read from is set
    // aside, not silently overwritten with defaults.
    const QString damagedSettings = SettingsFile::setAsideIfDamaged();
    Settings settings;
    LogWriter logWriter(LogWriter::defaultDirectory(), settings.logger()->encoding());
    // max_logfile_size is in kilobytes; a day's file past it continues in a
    // numbered file (at least 64 KB a file, so a typo cannot shred the log).
    logWriter.setSizeLimit(qMax(64, settings.logger()->maxLogfileSize()) * qint64(1024));
    // QUILLBOX_LOG_STDERR=1 (any value but empty or 0) copies every log line
    // to the terminal as well.
    const QByteArray mirror = qgetenv("QUILLBOX_LOG_STDERR");
    logWriter.install(!mirror.isEmpty() && mirror != "0");
    logStartup();
#ifdef Q_OS_UNIX
    if (asRoot)
        qWarning().noquote() << "Приложение запущено от root: страница в окне работает без песочницы";
#endif
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (noDisplay)
        qInfo().noquote() << "Дисплея нет: приложение работает без окна";
#endif
    // What an earlier run or version left readable by others is tightened.
    for (const QString &path : {QFileInfo(QSettings().fileName()).absolutePath(),
                                QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                                QStandardPaths::writableLocation(QStandardPaths::CacheLocation)})
        PrivateFiles::tighten(path);

    Quillbox quillbox(&application);
    quillbox.setDamagedSettingsCopy(damagedSettings);
    // With a display the cashier gets the window, the tray icon and the
    // start error dialog; without one (a service, a test) the agent runs
    // headless and a start error goes to the terminal.
    Desktop *desktop = hasDisplay() ? new Desktop(&quillbox) : nullptr;
    QObject::connect(&quillbox, &Quillbox::startErrorRaised, &quillbox,
                     [&quillbox, desktop](const QString &title, const QString &text) {
                         if (desktop) {
                             desktop->showStartError(title, text);
                         } else {
                             QTextStream(stderr) << title << ": " << text << Qt::endl;
                             quillbox.setExitCode(2);
                             // initialize() runs before the event loop: quit once it runs.
                             QMetaObject::invokeMethod(&quillbox, &Quillbox::quit, Qt::QueuedConnection);
                         }
                     });
#ifdef Q_OS_UNIX
    quitOnSignals(&quillbox, &logWriter);
#endif
    quillbox.initialize();

    return application.exec();
}
