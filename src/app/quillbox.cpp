#include "quillbox.h"

#include "settings/settings.h"
#include "backend/appstatus.h"
#include "app/databasegate.h"
#include "app/moduletable.h"
#include "app/startcontext.h"
#include "backend/appapi.h"
#include "backend/backendrequest.h"
#include "backend/inetchecker.h"
#include "http/mainthreadguard.h"
#include "store/dbschema.h"
#include "store/versioncarryover.h"
#include "sync/eventqueue.h"
#include "store/threaddb.h"
#include "backend/versionnumber.h"
#include "updater/appupdater.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QProcess>
#include <QRegularExpression>
#include <QDir>
#include <QStandardPaths>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>

Quillbox::Quillbox(QObject *parent)
    : QObject(parent)
    , m_server(this)
{
    // A read on the serving thread that had to wait for another thread's
    // write is named in the log; one watch for the process.
    static const bool watched = [] {
        ThreadDb::setServingWatch({&MainThreadGuard::isServingThread,
                                   [](const QString &lockName, const QString &holder, qint64 ms) {
                                       MainThreadGuard::waited(
                                           QStringLiteral("блокировка базы для %1 (держал %2)").arg(lockName, holder),
                                           ms);
                                   }});
        return true;
    }();
    Q_UNUSED(watched);
    const AppServerSettings *backend = Settings::global()->appServer();
    m_appApi = new AppAPI(backend->backendUrl(), backend->sslConfiguration(), this);
    // The status reply tells how the reference update went, with a window
    // or without one.
    connect(this, &Quillbox::goodsUpdateStarted, this, [] { AppStatus::instance().referencesUpdating(); });
    connect(this, &Quillbox::goodsUpdated, this, &Quillbox::noteGoodsUpdated);
}

void Quillbox::noteGoodsUpdated()
{
    const Settings *settings = Settings::global();
    QDateTime date;
    if (settings->pos()->lastSession().isEmpty()) {
        qDebug().noquote() << "[3] lastUpdate = " << 0;
    } else {
        const QString last = settings->pos()->lastUpdateGoods();
        if (!last.isEmpty()) {
            qDebug().noquote() << "lus =" << last;
            date = QDateTime::fromSecsSinceEpoch(last.toLongLong());
            qDebug().noquote() << "[2] lastUpdate = " << date.toString(Qt::ISODate);
        }
    }
    AppStatus::instance().referencesUpdated(date);
}

Quillbox::~Quillbox()
{
    // The gate goes before the server: no request is let in through it then.
    m_server.setEntryGate(nullptr);
    // Torn down without quit() (the tests): what runs in threads of its own
    // ends before its objects and the databases go.
    if (m_context) {
        for (const StartContext::Ending &ending : m_context->endings())
            ending.teardown();
        m_context->devices().releaseDatabases();
    }
}

void Quillbox::initialize()
{
    Settings *settings = Settings::global();
    if (!m_damagedSettings.isEmpty())
        qCritical().noquote() << QStringLiteral("Файл настроек повреждён, приложение запущено с настройками по "
                                                "умолчанию. Копия повреждённого файла: ")
                                     + m_damagedSettings;
    checkVersionChange();

    // An agent that is not bound to a shop and a point of sale has nothing to
    // serve: it must not even open its port.
    if (settings->quillbox()->clientId().isEmpty() || settings->quillbox()->posId().isEmpty()) {
        qCritical().noquote() << "Нет привязки магазина и точки продаж!";
        const QString bind = QStringLiteral("Необходимо привязать приложение к точке продаж.");
        emit bindingMissing();
        showStartError(QStringLiteral("Ошибка"),
                       m_damagedSettings.isEmpty()
                           ? bind
                           : QStringLiteral("Файл настроек был повреждён, его копия сохранена: %1\n").arg(m_damagedSettings)
                                 + bind);
        return;
    }

    if (!openDatabases())
        return;
    checkDatabases();
    AppStatus::instance().setDatabaseSet(&m_dbSet);
    initDbSchema(m_dbSet);
    carryOverFromPreviousVersion();
    m_gate = std::make_unique<DatabaseGate>(m_dbSet);
    m_server.setEntryGate(m_gate.get());
    m_eventQueue = new EventQueue(m_dbSet, this);
    m_eventQueue->refreshSnapshot();
    m_inetChecker = new InetChecker(this);
    connect(m_inetChecker, &InetChecker::appNewVersion, this, &Quillbox::appNewVersionFound);
    // A newer build was offered at an earlier start and not installed yet.
    if (VersionNumber(QCoreApplication::applicationVersion()) < VersionNumber(settings->quillbox()->lastAppVersion()))
        emit appUpdateAvailable();
    qDebug().noquote() << "Использовать предварительные выпуски:"
                       << (settings->quillbox()->unstable() ? "Да" : "Нет");

    // The modules, as the table lists them: the handlers now, the rest once
    // the server listens.
    m_context = std::make_unique<StartContext>(this, settings, m_dbSet, &m_server, m_inetChecker, m_eventQueue);
    startModules(0);
}

void Quillbox::startModules(int from)
{
    const QList<Module> &modules = moduleTable();
    for (int i = from; i < modules.size(); ++i) {
        const Module &module = modules.at(i);
        if (module.phase != StartPhase::BeforeListening)
            continue;
        if (!module.start(*m_context))
            return;
        if (m_context->isSuspended()) {
            // A device opens in its own thread; the start goes on when it
            // is open (or ends with its start error).
            m_context->whenResumed([this, i](bool ok) {
                if (ok)
                    startModules(i + 1);
            });
            return;
        }
    }
    startListening();
}

void Quillbox::startListening()
{
    Settings *settings = Settings::global();
    m_context->registerHandlers();

    const HttpServerSettings *http = settings->httpServer();
    const QHostAddress address = http->address();
    const int port = http->port();
    m_server.setMaxConnections(http->maxTcpConnections());
    m_server.setReadWriteTimeout(http->tcpReadWriteTime());
    m_server.setMaxExecutionTime(http->maxExecutionTime());
    m_server.setKeepAlive(http->keepAlive());
    m_server.setKeepAliveTimeout(http->keepAliveTimeout());
    m_server.setMaxRequestsPerConnection(http->keepAliveMaxRequests());
    m_server.setHeadTimeout(http->headTimeout());
    m_server.setMinBodyRate(http->minBodyRate());

    if (!m_server.listen(address, quint16(port))) {
        qCritical().noquote() << QStringLiteral("Не удаётся запустить HTTP сервер по адресу: %1:%2")
                                     .arg(address.toString())
                                     .arg(port);
        probeRunningCopy(address, quint16(port), this, [this, address, port](bool running) {
            if (running) {
                QTimer::singleShot(500, this, &Quillbox::quit);
                return;
            }
            showStartError(QStringLiteral("Ошибка запуска HTTP сервера"),
                           QStringLiteral("Не удаётся запустить HTTP сервер по адресу: %1:%2")
                               .arg(address.toString())
                               .arg(port));
        });
        return;
    }

    qInfo().noquote() << QStringLiteral("Запущен HTTP сервер по адресу: %1:%2")
                             .arg(m_server.serverAddress().toString())
                             .arg(m_server.serverPort());
    qDebug().noquote() << QStringLiteral("Максимальное время обмена данными по TCP: %1 msec")
                              .arg(m_server.readWriteTimeout());
    qDebug().noquote() << QStringLiteral("Максимальное количество одновременных соединений: %1")
                              .arg(m_server.maxConnections());
    qDebug().noquote() << QStringLiteral("Максимальное время работы обработчика: %1 msec")
                              .arg(m_server.maxExecutionTime());

    startPhase(StartPhase::AfterListening);
    m_context->startFirstRun();
    // Serving now: this thread no longer waits for a database another
    // program holds; requests wait for them by the gate's timer instead.
    m_gate->stopWaiting();

    emit started();
    if (QCoreApplication::arguments().mid(1).contains(QStringLiteral("--show-help")))
        openHelp();

    const QString running = VersionNumber(QCoreApplication::applicationVersion()).text();
    settings->quillbox()->setLastAppVersion(running);
    settings->quillbox()->setCurrentAppVersion(running);
    settings->quillbox()->sync();
    m_inetChecker->check();
    startPhase(StartPhase::Started);
}

void Quillbox::startPhase(StartPhase phase)
{
    for (const Module &module : moduleTable()) {
        if (module.phase == phase)
            module.start(*m_context);
    }
}

void Quillbox::openBrowser()
{
    const QUrl url = Settings::global()->frontEndUrl();
    if (QDesktopServices::openUrl(url))
        qDebug().noquote() << "Открыт браузер " + url.toString();
    else
        qCritical().noquote() << "Не удаётся открыть браузер " + url.toString();
}

void Quillbox::openHelp()
{
    const QUrl url = Settings::global()->appServer()->helpUrl();
    if (QDesktopServices::openUrl(url))
        qDebug().noquote() << "Открыто окно справки в браузере" << url.toString();
    else
        qCritical().noquote() << "Не удаётся открыть справку в браузере " + url.toString();
}

void Quillbox::runLiteManager()
{
    if (!QProcess::startDetached(QStringLiteral("ROMServer.exe"), {QStringLiteral("-s")}))
        qCritical().noquote() << "Не удаётся запустить программу удалённого управления ROMServer.exe";
}

void Quillbox::showStartupNotice()
{
    qWarning().noquote() << "Запущен второй экземпляр приложения";
    emit trayMessage(QStringLiteral("Запущен второй экземпляр приложения"),
                     QStringLiteral("Приложение QUILLBOX работает в штатном режиме."));
    emit windowRequested();
}

void Quillbox::runAppUpdate()
{
    if (m_updater)
        return; // one update at a time
    qInfo().noquote() << "Запускаю обновление приложения";
    const Settings *settings = Settings::global();
    AppUpdater::Config config;
    config.installerUrl = settings->quillbox()->lastAppInstallerUrl();
    config.tls = settings->appServer()->sslConfiguration();
    config.publicKeys = settings->quillbox()->updateKeys();
    config.downloadDirectory = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    config.appDirectory = QCoreApplication::applicationDirPath();
    config.launch = m_launchInstaller ? m_launchInstaller : [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    m_updater = new AppUpdater(config, this);
    connect(m_updater, &AppUpdater::canceled, this, &Quillbox::restart);
    connect(m_updater, &AppUpdater::error, this, [this] {
        if (m_updateFailureNotice)
            m_updateFailureNotice([this] { restart(); });
        else
            restart();
    });
    connect(m_updater, &AppUpdater::finished, this, &Quillbox::quit);
    emit appUpdateStarted(m_updater);
    m_updater->start();
}

void Quillbox::utmAuthError()
{
    emit trayMessage(QStringLiteral("Ошибка авторизации"),
                     QStringLiteral("Внимание! Вы сменили пароль в QUILLBOX. Для корректной работы с ЕГАИС укажите "
                                    "новый пароль в приложении."));
}

void Quillbox::shtrihmAuthError()
{
    emit trayMessage(QStringLiteral("Ошибка авторизации"),
                     QStringLiteral("Внимание! Вы сменили пароль в QUILLBOX. Для корректной работы с Штрих-М укажите "
                                    "новый пароль в приложении."));
}

void Quillbox::shtrihmError(const QString &msg)
{
    emit trayMessage(QStringLiteral("Ошибка синхронизации"),
                     msg.isEmpty() ? QStringLiteral("При синхронизации продаж с QUILLBOX обнаружен сбой, проверьте "
                                                    "соединение с интернет.")
                                   : msg);
}

bool Quillbox::openDatabases()
{
    const QString dataDir = Settings::global()->dataDirectory();
    QDir().mkpath(dataDir);
    struct DatabaseFile
    {
        std::unique_ptr<ThreadDb> *db;
        ThreadDb **member;
        const char *title;
        const char *file;
        const char *label;
    };
    const DatabaseFile files[] = {
        {&m_goodsDb, &m_dbSet.goods, "Подключаюсь к БД (Товары)", "/goods.db", "dbGoods.open"},
        {&m_queueDb, &m_dbSet.queue, "Подключаюсь к БД (Очередь событий)", "/queue.db", "dbQueue.open"},
        {&m_referenceDb, &m_dbSet.reference, "Подключаюсь к БД (Справочники)", "/reference.db", "dbRef.open"},
        {&m_sysDb, &m_dbSet.sys, "Подключаюсь к БД (Служебная)", "/sys.db", "dbSys.open"},
    };
    for (const DatabaseFile &file : files) {
        const QString path = dataDir + QLatin1String(file.file);
        qInfo().noquote() << QString::fromUtf8(file.title) << path;
        *file.db = std::make_unique<ThreadDb>(QStringLiteral("QSQLITE"), path);
        *file.member = file.db->get();
        if (!(*file.db)->isOpen(QLatin1String(file.label))) {
            qCritical().noquote() << QStringLiteral("Не удаётся подключиться к БД ") + (*file.db)->lastOpenError();
            showStartError(QStringLiteral("Ошибка БД"), QStringLiteral("Не удаётся подключиться к БД \"%1\"").arg(path));
            return false;
        }
    }
    return true;
}

void Quillbox::carryOverFromPreviousVersion()
{
    QuillboxSettings *quillbox = Settings::global()->quillbox();
    const QString from = quillbox->carryOverFrom();
    if (from.isEmpty())
        return;
    // A version names a folder beside this one, nothing else.
    static const QRegularExpression versionName(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z.+-]*$"));
    if (!versionName.match(from).hasMatch() || from.contains(QLatin1String(".."))) {
        qCritical().noquote() << "Неверная версия для переноса данных:" << from;
        quillbox->setCarryOverFrom(QString());
        return;
    }
    const QString previousDir = Settings::global()->dataDirectoryFor(from);
    const QString currentDir = Settings::global()->dataDirectory();
    if (QDir(previousDir) == QDir(currentDir)) {
        quillbox->setCarryOverFrom(QString());
        return;
    }
    const VersionCarryOver::Result carried = VersionCarryOver::carry(previousDir, currentDir, m_dbSet);
    if (!carried.ok) {
        // Tried again at the next start: nothing is lost meanwhile, the
        // previous version's files stay as they are.
        qCritical().noquote() << QStringLiteral("Не удалось перенести неотправленные документы версии %1 из %2: %3")
                                     .arg(from, previousDir, carried.error);
        return;
    }
    qInfo().noquote() << QStringLiteral("Перенесено из данных версии %1 (%2): событий к выгрузке %3, продаж %4, "
                                        "файлов несохранённых продаж %5; счётчики номеров: продажи %6, расходы %7, "
                                        "возвраты %8")
                             .arg(from, previousDir)
                             .arg(carried.events)
                             .arg(carried.sales)
                             .arg(carried.failedSaves)
                             .arg(carried.saleNumber)
                             .arg(carried.expenseNumber)
                             .arg(carried.returnNumber);
    quillbox->setCarryOverFrom(QString());
    quillbox->sync();
}

QList<std::pair<ThreadDb *, QString>> Quillbox::labelledDatabases(const char *stage) const
{
    const QString suffix = QLatin1Char('.') + QLatin1String(stage);
    return {{m_dbSet.goods, QStringLiteral("dbGoods") + suffix},
            {m_dbSet.queue, QStringLiteral("dbQueue") + suffix},
            {m_dbSet.reference, QStringLiteral("dbRef") + suffix},
            {m_dbSet.sys, QStringLiteral("dbSys") + suffix}};
}

void Quillbox::checkDatabases()
{
    // A damaged database does not stop the till: what still works is
    // served, and the cashier and the support engineer are told.
    QStringList problems;
    QStringList damaged;
    for (const auto &[db, label] : labelledDatabases("check")) {
        const QStringList found = DbSchema::quickCheck(db, label);
        if (found.isEmpty())
            continue;
        const QString file = QFileInfo(db->databasePath()).fileName();
        qCritical().noquote() << QStringLiteral("БД %1 повреждена: ").arg(db->databasePath())
                                     + found.join(QStringLiteral("; "));
        damaged << file;
        for (const QString &line : found)
            problems << file + QStringLiteral(": ") + line;
    }
    AppStatus::instance().setDatabaseProblems(problems);
    if (!damaged.isEmpty())
        emit trayMessage(QStringLiteral("Ошибка БД"),
                         QStringLiteral("Повреждена база данных %1. Обратитесь в службу поддержки.")
                             .arg(damaged.join(QStringLiteral(", "))));
}

void Quillbox::closeDatabases()
{
    for (const auto &[db, label] : labelledDatabases("close")) {
        if (db && db->isOpen(label))
            db->closeAll();
    }
}

void Quillbox::initDbSchema(const DatabaseSet &set)
{
    DbSchema::initialize(set, Settings::global()->pos());
}

void Quillbox::checkVersionChange()
{
    // A newer build than the one that last ran here: it gets data
    // directories of its own, and the cashier is told about the update.
    Settings *settings = Settings::global();
    const QString running = QCoreApplication::applicationVersion();
    const QString previous = settings->quillbox()->currentAppVersion();
    if (VersionNumber(running) > VersionNumber(previous)) {
        // What the previous version has not uploaded yet follows once the
        // new databases are open; remembered first, so that a start cut
        // short here still carries it over next time.
        settings->quillbox()->setCarryOverFrom(previous);
        settings->quillbox()->setCurrentAppVersion(running);
        emit trayMessage(QStringLiteral("Приложение обновлено"), QStringLiteral("Приложение успешно обновлено."));
        settings->cache()->setPath(settings->dataDirectory());
    }
}

void Quillbox::probeRunningCopy(const QHostAddress &address, quint16 port, QObject *context,
                                std::function<void(bool)> done, int timeoutMs)
{
    QUrl agent;
    agent.setScheme(QStringLiteral("http"));
    agent.setHost(HttpServerSettings::localHostFor(address.toString()));
    agent.setPort(port);
    const BackendClient client(agent, QSslConfiguration::defaultConfiguration());
    BackendRequest request = BackendRequest::get(QStringLiteral("/quillbox_common/dedovo/off/status"), timeoutMs);
    request.query = QStringLiteral("startup");
    qDebug().noquote() << "Ожидаю ответ от приложения для проверки повторного запуска..."
                       << client.urlFor(request.path, request.query).toString();
    client.start(request, context, [done = std::move(done)](const BackendReply &reply) {
        if (!reply.ok()) {
            qWarning().noquote() << "Порт занят";
            done(false);
            return;
        }
        bool isObject = false;
        const QJsonObject status = reply.jsonObject(&isObject);
        if (isObject && status.value(QStringLiteral("app_version")).isString()) {
            qInfo().noquote() << "Приложение уже запущено";
            done(true);
            return;
        }
        qWarning().noquote() << "Порт занят другим HTTP сервером";
        done(false);
    });
}

QStringList Quillbox::restartArguments(const QStringList &processArguments)
{
    QStringList args = processArguments.mid(1);
    args.removeOne(QStringLiteral("--show-help"));
    return args;
}

void Quillbox::showStartError(const QString &title, const QString &text)
{
    emit startErrorRaised(title, text);
}

void Quillbox::quit()
{
    if (m_quitting) {
        qDebug().noquote() << "Выход уже выполняется";
        return;
    }
    m_quitting = true;
    emit quitting();
    // No new requests; what is in flight toward the backend is abandoned
    // (an upload stays pending and goes up at the next start).
    m_server.close();
    if (m_eventQueue)
        m_eventQueue->stop();
    if (m_inetChecker)
        m_inetChecker->stop();
    // What runs in threads of its own ends there: the goods updater drops
    // the page in flight (the catalogue keeps its last complete mark), the
    // register ends the document it is printing (the emulator cuts its
    // pause short) and closes in its own thread. The exit completes when
    // the last has reported, or after a bounded grace: a driver stuck in a
    // vendor call cannot be interrupted.
    if (m_context) {
        const QList<StartContext::Ending> endings = m_context->endings();
        m_pendingStops = int(endings.size());
        for (const StartContext::Ending &ending : endings)
            ending.stop([this] { threadStopped(); });
    }
    if (m_pendingStops == 0) {
        finishQuit();
        return;
    }
    QTimer::singleShot(QuitGraceMs, this, [this] {
        if (m_quitFinished)
            return;
        qWarning().noquote() << "Фоновые потоки не завершились вовремя, выхожу без них";
        finishQuit();
    });
}

void Quillbox::threadStopped()
{
    if (--m_pendingStops == 0)
        finishQuit();
}

void Quillbox::finishQuit()
{
    if (m_quitFinished)
        return;
    m_quitFinished = true;
    // A device command still in a vendor call past the grace finds the
    // databases gone rather than closed under it.
    if (m_context)
        m_context->devices().releaseDatabases();
    closeDatabases();
    // The backend session ends with the agent: a later start logs in afresh.
    if (Settings *settings = Settings::global())
        settings->pos()->setLastSession(QString());
    qInfo().noquote() << "Выход из приложения";
    if (m_restart)
        m_restart();
    m_exitEventLoop(m_exitCode);
}

void Quillbox::restart()
{
    qInfo().noquote() << "Перезапуск приложения";
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList args = restartArguments(QCoreApplication::arguments());
    qDebug().noquote() << program << args;
    // The new copy starts once this one has let go of the register (a
    // device held by a closing copy would fail the new copy's start).
    m_restart = [program, args, launch = m_launchCopy] {
        if (launch)
            launch(program, args);
        else
            QProcess::startDetached(program, args);
    };
    quit();
}

bool Quillbox::isReferenceMarkOld(const QString &mark, qint64 nowSecs)
{
    bool ok = false;
    const qint64 secs = mark.toLongLong(&ok);
    return !ok || secs < nowSecs - 300;
}

void Quillbox::updateReferences()
{
    qDebug().noquote() << "Выполняю принудительное обновление справочников";
    for (const auto &refresh : std::as_const(m_referenceRefreshes))
        refresh();
}
