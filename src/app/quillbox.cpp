#include "quillbox.h"

#include "app/settings/settings.h"
#include "app/appstatus.h"
#include "app/statushandler.h"
#include "backend/appapi.h"
#include "backend/backendrequest.h"
#include "backend/inetchecker.h"
#include "backend/proxyhandler.h"
#include "crm/abstractcrm.h"
#include "crm/crmdrivers.h"
#include "crm/crmhandler.h"
#include "devices/deviceworker.h"
#include "http/clientposidupdatemiddleware.h"
#include "http/cookiedomainmiddleware.h"
#include "http/settingsapihandler.h"
#include "offline/favouritegoodshandler.h"
#include "backend/cachehandler.h"
#include "offline/expensehandlers.h"
#include "offline/goodshandler.h"
#include "offline/ordersgethandler.h"
#include "offline/paymenthandlers.h"
#include "offline/returnhandlers.h"
#include "offline/shifthandlers.h"
#include "offline/outcomehandler.h"
#include "store/dbschema.h"
#include "sync/eventqueue.h"
#include "store/threaddb.h"
#include "sync/goodsupdater.h"
#include "sync/outcomelistupdater.h"
#include "sync/staticupdater.h"
#include "updater/versionnumber.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

Quillbox::Quillbox(QObject *parent)
    : QObject(parent)
    , m_server(this)
{
    const AppServerSettings *backend = Settings::global()->appServer();
    m_appApi = new AppAPI(backend->backendUrl(), backend->sslConfiguration(), this);
}

Quillbox::~Quillbox()
{
    // The register's thread goes before the server whose handler its
    // commands belong to.
    delete m_crmWorker;
    m_crmWorker = nullptr;
    m_crm = nullptr;
    // The search index reads the goods database in its thread: it ends
    // before the database object goes.
    delete m_goodsIndex;
    m_goodsIndex = nullptr;
    for (QThread *thread : {m_goodsThread, m_outcomesThread, m_staticThread}) {
        if (thread && thread->isRunning()) {
            // Torn down without quit() (the tests): the thread must end
            // before its object goes.
            thread->quit();
            thread->wait();
        }
    }
    if (DatabaseSet::global() == &m_dbSet)
        DatabaseSet::setGlobal(nullptr);
}

void Quillbox::initialize()
{
    Settings *settings = Settings::global();
    checkVersionChange();

    // An agent that is not bound to a shop and a point of sale has nothing to
    // serve: it must not even open its port.
    if (settings->quillbox()->clientId().isEmpty() || settings->quillbox()->posId().isEmpty()) {
        qCritical().noquote() << "Нет привязки магазина и точки продаж!";
        showStartError(QStringLiteral("Ошибка"),
                       QStringLiteral("Необходимо привязать приложение к точке продаж."));
        return;
    }

    if (!openDatabases())
        return;
    DatabaseSet::setGlobal(&m_dbSet);
    AppStatus::instance().setDatabaseSet(&m_dbSet);
    initDbSchema(m_dbSet);
    m_eventQueue = new EventQueue(m_dbSet, this);
    m_eventQueue->refreshSnapshot();
    m_inetChecker = new InetChecker(this);
    connect(m_inetChecker, &InetChecker::appNewVersion, this, &Quillbox::appUpdateAvailable);

    if (!composeHandlers())
        return;

    const HttpServerSettings *http = settings->httpServer();
    const QHostAddress address = http->address();
    const int port = http->port();
    m_server.setMaxConnections(http->maxTcpConnections());
    m_server.setReadWriteTimeout(http->tcpReadWriteTime());
    m_server.setMaxExecutionTime(http->maxExecutionTime());

    const VersionNumber running(QCoreApplication::applicationVersion());
    if (running < VersionNumber(settings->quillbox()->lastAppVersion()))
        emit appUpdateAvailable();
    qDebug().noquote() << "Использовать предварительные выпуски:"
                       << (settings->quillbox()->unstable() ? "Да" : "Нет");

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

    startInetChecker();
    startUpdaters();
    startEventUpload();
    startCachePreload();

    settings->quillbox()->setLastAppVersion(running.text());
    settings->quillbox()->setCurrentAppVersion(running.text());
    settings->quillbox()->sync();
    m_inetChecker->check();
}

bool Quillbox::startRegister()
{
    const CRMSettings *crmSettings = Settings::global()->crm();
    if (!crmSettings->crmEnabled()) {
        qDebug().noquote() << "Модуль ККМ отключён";
        return true;
    }
    const CrmDriver &driver = crmDriverFor(crmSettings->driver());
    // The driver lives in a device thread of its own; it is opened here,
    // before the server listens, and handed to its thread afterwards.
    m_crm = driver.create(nullptr);
    if (!m_crm->init()) {
        qCritical().noquote() << driver.failedLog;
        delete m_crm;
        m_crm = nullptr;
        showStartError(QStringLiteral("Ошибка инициализации ККМ"), driver.failedText);
        return false;
    }
    m_crmWorker = new DeviceWorker(QStringLiteral("ККМ"), this);
    m_crmWorker->setMaxWait(Settings::global()->httpServer()->maxExecutionTime());
    m_crmWorker->start(m_crm);
    if (driver.openedIsWarning)
        qWarning().noquote() << driver.openedLog;
    else
        qInfo().noquote() << driver.openedLog;
    if (!driver.trayTitle.isEmpty())
        emit trayMessage(driver.trayTitle, driver.trayText);
    m_crmStarted = true;
    return true;
}

void Quillbox::followConnectivity(AbstractHttpHandler *handler)
{
    connect(m_inetChecker, &InetChecker::inetConnected, handler, &AbstractHttpHandler::inetConnected);
    connect(m_inetChecker, &InetChecker::inetDisconnected, handler, &AbstractHttpHandler::inetDisconnected);
}

bool Quillbox::composeHandlers()
{
    const Settings *settings = Settings::global();
    // Created first, registered last: the proxy takes whatever no other
    // handler claims.
    m_proxyHandler = new ProxyHandler(m_dbSet.sys, &m_server);
    m_proxyHandler->setTimeout(settings->proxyServer()->proxyTimeout());
    m_proxyHandler->setExcludedResponseHeaders(ProxyServerSettings::excludedHeaders());
    m_proxyHandler->setBackendUrl(settings->appServer()->backendUrl());
    m_proxyHandler->setSslConfiguration(settings->appServer()->sslConfiguration());
    // Queued: the cashier gets the time-out page at once, the checker looks
    // at the backend right after.
    connect(m_proxyHandler, &ProxyHandler::timeout, m_inetChecker, &InetChecker::check, Qt::QueuedConnection);
    qInfo().noquote() << "Создан обработчик proxy-запросов";
    qDebug().noquote() << QStringLiteral("Адрес сервера: ") + m_proxyHandler->backendUrl().toString();
    qDebug().noquote() << QStringLiteral("Проверка SSL сертификата: ")
                              + (m_proxyHandler->sslConfiguration().peerVerifyMode() == QSslSocket::VerifyNone
                                     ? QStringLiteral("отключена")
                                     : QStringLiteral("включена"));
    qDebug().noquote() << QStringLiteral("Proxy timeout: %1").arg(m_proxyHandler->proxyTimeout());
    qDebug().noquote() << QStringLiteral("Исключены заголовки ответа от сервера: ")
                              + m_proxyHandler->excludedResponseHeaders().join(QStringLiteral(", "));

    if (!startRegister())
        return false;
    if (m_crmStarted) {
        auto *printer = new CRMHandler(m_crm, m_crmWorker, m_dbSet, nullptr, &m_server);
        followConnectivity(printer);
        const QMap<QString, QString> operators = settings->crm()->operators();
        printer->setOperators(operators);
        qDebug().noquote() << "Создан обработчик запросов к ККМ";
        qDebug().noquote() << "Операторы ККМ" << operators.keys();
        m_server.addHandler(printer);
    }

    auto *status = new StatusHandler(m_dbSet.sys, m_eventQueue, &m_server);
    connect(status, &StatusHandler::startup, this, &Quillbox::showStartupNotice);
    followConnectivity(status);
    m_server.addHandler(status);
    qInfo().noquote() << "Создан обработчик статуса приложения";

    addHandler(new OutcomeHandler(m_eventQueue, m_dbSet, &m_server), QtInfoMsg, "Создан обработчик продаж");
    addHandler(new EditnullCreateHandler(m_eventQueue, m_dbSet.queue, &m_server), QtInfoMsg,
               "Создан HTTP обработчик создания денежного расхода");
    addHandler(new ShiftCloseHandler(m_eventQueue, &m_server), QtInfoMsg, "Создан HTTP обработчик закрытия смены");
    addHandler(new OrdersGetHandler(m_eventQueue, m_dbSet.reference, &m_server), QtDebugMsg,
               "Создан HTTP обработчик запроса одиночного заказа");
    addHandler(new OutcomePayHandler(m_eventQueue, m_dbSet.reference, &m_server), QtDebugMsg,
               "Создан HTTP обработчик оплаты заказа");
    addHandler(new CommentHandler(m_eventQueue, &m_server), QtDebugMsg,
               "Создан HTTP обработчик добавления комментария к продажам.");
    const ReferencesSettings *references = settings->references();
    addHandlerIf(
        references->returnineditnullHandlerEnabled(),
        [this] { return new ReturnineditnullHandler(m_eventQueue, m_dbSet, &m_server); },
        "Создан HTTP обработчик создания возврата", "HTTP обработчик создания возврата отключён");

    qInfo().noquote() << "Создание HTTP обработчиков справочников";
    addHandlerIf(
        references->editnullHandlerEnabled(), [this] { return new EditnullHandler(m_dbSet, &m_server); },
        "Создан HTTP обработчик формы создания денежного расхода",
        "HTTP обработчик формы создания денежного расхода отключён");
    addHandlerIf(
        references->goodsHandlerEnabled(),
        [this] {
            // The search keeps its catalogue index fresh: built now, again
            // after every update, and whenever a search finds it behind.
            m_goodsIndex = new GoodsIndex(m_dbSet.goods, this);
            connect(this, &Quillbox::goodsUpdated, m_goodsIndex, &GoodsIndex::refresh);
            m_goodsIndex->refresh();
            return new GoodsHandler(m_dbSet.goods, m_goodsIndex, &m_server);
        },
        "Создан HTTP обработчик остатков товаров на складе", "HTTP обработчик остатков товаров на складе отключён");
    addHandlerIf(
        references->returnineditHandlerEnabled(),
        [this] { return new ReturnineditHandler(m_eventQueue, m_dbSet, &m_server); },
        "Создан HTTP обработчик returnineditoff", "HTTP обработчик returnineditoff отключён");
    addHandlerIf(
        references->shiftStatusHandlerEnabled(), [this] { return new ShiftStatusHandler(&m_server); },
        "Создан HTTP обработчик запроса состояния смены", "HTTP обработчик запроса состояния смены отключён");
    m_server.addHandler(new SettingsApiHandler(&m_server));
    qDebug().noquote() << "Создан HTTP обработчик для работы с настройками приложения";

    m_server.addMiddleware(new CookieDomainMiddleware(&m_server));
    m_server.addMiddleware(new ClientPosIdUpdateMiddleware(&m_server));
    m_server.setTrustedBackend(settings->appServer()->backendUrl());

    if (settings->cache()->cacheEnabled()) {
        m_cacheHandler = new CacheHandler(m_dbSet.sys, &m_server);
        m_cacheHandler->setTimeout(m_proxyHandler->proxyTimeout());
        m_cacheHandler->setExcludedResponseHeaders(m_proxyHandler->excludedResponseHeaders());
        m_cacheHandler->setBackendUrl(m_proxyHandler->backendUrl());
        m_cacheHandler->setSslConfiguration(m_proxyHandler->sslConfiguration());
        m_cacheHandler->setCacheDirectory(settings->dataDirectory());
        followConnectivity(m_cacheHandler);
        connect(m_cacheHandler, &ProxyHandler::timeout, m_inetChecker, &InetChecker::check, Qt::QueuedConnection);
        qInfo().noquote() << "Создан обработчик cache-запросов";
        qDebug().noquote() << QStringLiteral("Адрес сервера: ") + m_cacheHandler->backendUrl().toString();
        qDebug().noquote() << QStringLiteral("Proxy timeout: %1").arg(m_cacheHandler->proxyTimeout());
        qDebug().noquote() << QStringLiteral("Путь к кэшу: ") + m_cacheHandler->cacheDirectory();
        m_server.addHandler(m_cacheHandler);
    } else {
        qWarning().noquote() << "Обработчик HTTP кэша отключён";
    }

    m_server.addHandler(new FavouriteGoodsHandler(m_proxyHandler, m_dbSet.goods, &m_server));
    m_server.addHandler(m_proxyHandler);
    return true;
}

void Quillbox::addHandler(AbstractHttpHandler *handler, QtMsgType level, const char *created)
{
    followConnectivity(handler);
    m_server.addHandler(handler);
    (level == QtInfoMsg ? qInfo() : qDebug()).noquote() << QString::fromUtf8(created);
}

void Quillbox::addHandlerIf(bool enabled, const std::function<AbstractHttpHandler *()> &make, const char *created,
                            const char *disabled)
{
    if (enabled)
        addHandler(make(), QtDebugMsg, created);
    else
        qWarning().noquote() << QString::fromUtf8(disabled);
}

void Quillbox::startUpdaters()
{
    // Their first run a minute after start, when the till has settled.
    auto *firstRun = new QTimer(this);
    firstRun->setSingleShot(true);
    connect(firstRun, &QTimer::timeout, firstRun, &QObject::deleteLater);
    const ReferencesSettings *references = Settings::global()->references();
    if (references->goodsUpdaterEnabled()) {
        // Its own thread: it waits for each page of the catalogue there.
        m_goodsThread = new QThread(this);
        m_goodsThread->setObjectName(QStringLiteral("goods updater"));
        auto *updater = new GoodsUpdater(m_dbSet.goods);
        updater->moveToThread(m_goodsThread);
        connect(m_goodsThread, &QThread::finished, updater, &QObject::deleteLater);
        connect(updater, &GoodsUpdater::finishUpdate, this, &Quillbox::goodsUpdated);
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, updater, &GoodsUpdater::update);
        connect(firstRun, &QTimer::timeout, updater, &GoodsUpdater::update);
        timer->start(references->goodsUpdateDelay());
        m_goodsThread->start();
        qDebug().noquote() << "Запущен модуль обновления справочников товаров";
    } else {
        qWarning().noquote() << "Модуль обновления справочников товаров отключён";
    }

    if (references->outcomelistUpdaterEnabled()) {
        // The shop's sales of the last two months, for opening and paying a
        // sale offline; its own thread, as it waits for each page there.
        m_outcomesThread = new QThread(this);
        m_outcomesThread->setObjectName(QStringLiteral("sales list updater"));
        auto *updater = new OutcomelistUpdater(m_dbSet.reference, m_dbSet.queue);
        updater->moveToThread(m_outcomesThread);
        connect(m_outcomesThread, &QThread::finished, updater, &QObject::deleteLater);
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, updater, &OutcomelistUpdater::update);
        connect(firstRun, &QTimer::timeout, updater, &OutcomelistUpdater::update);
        timer->start(references->editnullUpdateDelay());
        m_outcomesThread->start();
        qDebug().noquote() << "Запущен модуль обновления продаж за последние 2 месяца";
    } else {
        qWarning().noquote() << "Модуль обновления продаж за последние 2 месяца отключён";
    }

    // The front end's static files, in a thread of its own: it waits for
    // each file there.
    m_staticThread = new QThread(this);
    m_staticThread->setObjectName(QStringLiteral("static files"));
    auto *statics = new StaticUpdater;
    statics->setTimeout(Settings::global()->proxyServer()->proxyTimeout());
    statics->moveToThread(m_staticThread);
    connect(m_staticThread, &QThread::finished, statics, &QObject::deleteLater);
    connect(m_inetChecker, &InetChecker::inetConnected, statics, &StaticUpdater::update);
    connect(firstRun, &QTimer::timeout, statics, &StaticUpdater::update);
    m_staticThread->start();
    qDebug().noquote() << "Запущен модуль обновления файлов статики";
    firstRun->start(60000);
}

void Quillbox::startCachePreload()
{
    if (!m_cacheHandler)
        return;
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, m_cacheHandler, qOverload<>(&CacheHandler::preload));
    timer->start(300000);
}

void Quillbox::startEventUpload()
{
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, m_eventQueue, &EventQueue::upload);
    timer->start(60000);
    connect(m_inetChecker, &InetChecker::inetConnected, m_eventQueue, &EventQueue::upload);
}

void Quillbox::showStartupNotice()
{
    qWarning().noquote() << "Запущен второй экземпляр приложения";
    emit trayMessage(QStringLiteral("Запущен второй экземпляр приложения"),
                     QStringLiteral("Приложение QUILLBOX работает в штатном режиме."));
}

void Quillbox::startInetChecker()
{
    const Settings *settings = Settings::global();
    qInfo().noquote() << "Запускаю модуль проверки соединения с интернетом";
    QUrl url = settings->appServer()->backendUrl();
    url.setPath(QStringLiteral("/quillbox_common/dedovo/off/config"));
    m_inetChecker->setUrl(url);
    m_inetChecker->setSslConfiguration(settings->appServer()->sslConfiguration());
    m_inetChecker->setTimeout(settings->cache()->inetCheckTimeout());
    m_inetChecker->setPeriod(settings->cache()->inetCheckTime());
    m_inetChecker->setRetries(settings->cache()->inetCheckRetryCount());
    m_inetChecker->start();
    qInfo().noquote() << "Запущен модуль проверки соединения с интернетом";
    qDebug().noquote() << QStringLiteral("Адрес сервера: ") + url.toString();
    qDebug().noquote() << QStringLiteral("Проверка SSL сертификата: ")
                              + (m_inetChecker->sslConfiguration().peerVerifyMode() == QSslSocket::VerifyNone
                                     ? QStringLiteral("нет")
                                     : QStringLiteral("да"));
    qDebug().noquote() << QStringLiteral("Timeout проверки: %1msec").arg(m_inetChecker->timeout());
    qDebug().noquote() << QStringLiteral("Периодичность проверки: %1msec").arg(m_inetChecker->period());
    qDebug().noquote() << QStringLiteral("Кол-во проверок: %1").arg(m_inetChecker->retries());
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

void Quillbox::closeDatabases()
{
    const std::pair<ThreadDb *, const char *> labels[] = {
        {m_dbSet.goods, "dbGoods.close"},
        {m_dbSet.queue, "dbQueue.close"},
        {m_dbSet.reference, "dbRef.close"},
        {m_dbSet.sys, "dbSys.close"},
    };
    for (const auto &[db, label] : labels) {
        if (db && db->isOpen(QLatin1String(label)))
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
    if (VersionNumber(running) > VersionNumber(settings->quillbox()->currentAppVersion())) {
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
    for (QThread *thread : {m_goodsThread, m_outcomesThread, m_staticThread}) {
        if (thread && thread->isRunning()) {
            ++m_pendingStops;
            connect(thread, &QThread::finished, this, &Quillbox::threadStopped);
            thread->quit();
        }
    }
    if (m_goodsIndex) {
        ++m_pendingStops;
        connect(m_goodsIndex, &GoodsIndex::stopped, this, &Quillbox::threadStopped);
        m_goodsIndex->stop();
    }
    if (m_crmStarted) {
        ++m_pendingStops;
        connect(m_crmWorker, &DeviceWorker::stopped, this, &Quillbox::threadStopped);
        AbstractCRM *crm = m_crm;
        m_crmWorker->stop([crm] { crm->close(); });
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
    m_restart = [program, args] { QProcess::startDetached(program, args); };
    quit();
}
