#pragma once

#include "http/httpserver.h"
#include "store/databaseset.h"

#include <QHostAddress>
#include <QUrl>
#include <QObject>
#include <QStringList>
#include <QCoreApplication>
#include <functional>
#include <memory>

enum class StartPhase;
class AppUpdater;
class AbstractCRM;
class AbstractHttpHandler;
class CacheHandler;
class DatabaseGate;
class DeviceWorker;
class GoodsIndex;
class QThread;
class AppAPI;
class InetChecker;
class EventQueue;
class ProxyHandler;
class StartContext;
class ThreadDb;

// The application object: builds the modules at start, decides what happens
// when the agent is unbound or already running, and carries out exit and
// restart.
class Quillbox : public QObject
{
    Q_OBJECT
public:
    explicit Quillbox(QObject *parent = nullptr);
    ~Quillbox() override;

    // The start-up sequence. Ends early on a start error (reported through
    // startErrorRaised) or when another copy of the agent holds the port.
    void initialize();

    HttpServer *server() { return &m_server; }
    const DatabaseSet &databases() const { return m_dbSet; }
    AppAPI *appApi() const { return m_appApi; }
    InetChecker *inetChecker() const { return m_inetChecker; }
    EventQueue *eventQueue() const { return m_eventQueue; }

    // How long quit() lets the register and the updaters finish before it
    // exits without them.
    static constexpr int QuitGraceMs = 3000;

    // Creates what is missing of the four databases' tables.
    static void initDbSchema(const DatabaseSet &set);
    bool isQuitting() const { return m_quitting; }
    // The settings file was found damaged and set aside as `copy` before the
    // settings were read (empty: it was sound).
    void setDamagedSettingsCopy(const QString &copy) { m_damagedSettings = copy; }

    // Exit code handed to the event loop by quit().
    void setExitCode(int code) { m_exitCode = code; }
    // What quit() does last: end the application's event loop. A test that
    // runs the agent inside its own process replaces it, since an exit asked
    // for outside QCoreApplication::exec() would end every later local loop.
    void setEventLoopExit(std::function<void(int)> exit) { m_exitEventLoop = std::move(exit); }
    // What a failed update shows before the restart (the window's message
    // box); it calls `then` once the cashier has read it.
    void setUpdateFailureNotice(std::function<void(std::function<void()> then)> notice)
    {
        m_updateFailureNotice = std::move(notice);
    }
    // How restart() starts the new copy (the tests record it instead).
    void setCopyLauncher(std::function<bool(const QString &, const QStringList &)> launch)
    {
        m_launchCopy = std::move(launch);
    }
    // How an installer is started (the tests record it instead).
    void setInstallerLauncher(std::function<bool(const QString &, const QStringList &)> launch)
    {
        m_launchInstaller = std::move(launch);
    }

    // Whether the port is held by a running copy of this agent: it answers
    // its status request with a JSON object carrying "app_version". The
    // answer comes through `done`, within timeoutMs.
    static void probeRunningCopy(const QHostAddress &address, quint16 port, QObject *context,
                                 std::function<void(bool)> done, int timeoutMs = 3000);

    // Arguments for the copy started by restart(): the process arguments
    // without the program path and without the first "--show-help".
    static QStringList restartArguments(const QStringList &processArguments);

signals:
    // A start error: the window title and message the cashier is shown.
    void startErrorRaised(const QString &title, const QString &text);
    // The agent is bound to no shop or point of sale (sent before its start
    // error): the desktop offers the binding itself.
    void bindingMissing();
    // A notice for the tray: title and text.
    void trayMessage(const QString &title, const QString &text);
    // The running version is older than the newest one known: offer the update.
    void appUpdateAvailable();
    // The backend has just announced a newer version: announce it.
    void appNewVersionFound();
    // runAppUpdate() has made the updater: the window shows its progress
    // (connected before it starts).
    void appUpdateStarted(AppUpdater *updater);
    // A run of the goods updater has started, and has ended.
    void goodsUpdateStarted();
    void goodsUpdated();
    // Start-up is complete: the server listens and the modules run.
    void started();
    // quit() has begun: the window goes, the work actions with it.
    void quitting();
    // The cashier should see the window (a second copy was started).
    void windowRequested();
    // Simulators serve these devices instead of the real ones: a standing
    // notice, for as long as the agent runs.
    void simulatorsInUse(const QStringList &devices);

public:
    // Something the reference refresh runs: an updater asked for a run.
    void addReferenceRefresh(std::function<void()> refresh) { m_referenceRefreshes.append(std::move(refresh)); }
    // Whether a reference list's mark (Unix seconds as text, empty before
    // the first complete run) is older than five minutes: a refresh asked
    // for sooner after a run is not repeated.
    static bool isReferenceMarkOld(const QString &mark, qint64 nowSecs);

public slots:
    void quit();
    void restart();
    void showStartupNotice();
    // The cashier program exchange: its login was refused, a run failed
    // (the backend's message, or none).
    // The backend refused the EGAIS loop's login: the password changed.
    void utmAuthError();
    void shtrihmAuthError();
    // Downloads, verifies and starts the installer of the newest version;
    // quits once it starts, restarts when the update is canceled or fails.
    void runAppUpdate();
    void shtrihmError(const QString &msg);
    // The front end in the desktop's browser; the help page; the remote
    // support program.
    void openBrowser();
    void openHelp();
    void runLiteManager();
    // Runs the reference updaters now (after an online login, or asked by
    // the cashier); an updater already running finishes its own run first.
    void updateReferences();

private:
    void noteGoodsUpdated();
    void checkVersionChange();
    bool openDatabases();
    // The four databases, each with its lock label for a stage of the run
    // ("dbGoods.check", "dbRef.close"...).
    QList<std::pair<ThreadDb *, QString>> labelledDatabases(const char *stage) const;
    void checkDatabases();
    void carryOverFromPreviousVersion();
    void closeDatabases();
    void threadStopped();
    // The modules from `from` on that start before the server listens, then
    // the rest of the start; a module that opens a device goes on later.
    void startModules(int from);
    void startListening();
    // The table's modules of a step after the server listens.
    void startPhase(StartPhase phase);
    void showStartError(const QString &title, const QString &text);
    void finishQuit();

    HttpServer m_server;
    std::unique_ptr<ThreadDb> m_goodsDb;
    std::unique_ptr<ThreadDb> m_queueDb;
    std::unique_ptr<ThreadDb> m_referenceDb;
    std::unique_ptr<ThreadDb> m_sysDb;
    DatabaseSet m_dbSet;
    AppAPI *m_appApi = nullptr;
    InetChecker *m_inetChecker = nullptr;
    std::unique_ptr<StartContext> m_context;
    AppUpdater *m_updater = nullptr;
    std::function<void(std::function<void()>)> m_updateFailureNotice;
    std::function<bool(const QString &, const QStringList &)> m_launchInstaller;
    std::function<bool(const QString &, const QStringList &)> m_launchCopy;
    std::unique_ptr<DatabaseGate> m_gate;
    EventQueue *m_eventQueue = nullptr;
    bool m_quitting = false;
    bool m_quitFinished = false;
    int m_pendingStops = 0; // threads quit() still waits to hear from
    std::function<void()> m_restart; // set by restart(), run when the exit is complete
    int m_exitCode = 0;
    std::function<void(int)> m_exitEventLoop = &QCoreApplication::exit;
    QList<std::function<void()>> m_referenceRefreshes;
    QString m_damagedSettings;
};
