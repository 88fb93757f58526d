/*
 * Builds the ordered table of start steps that brings the agent's endpoints, devices, workers and
 * timers up. A step takes the shared StartContext, reads its settings, creates its object, hands
 * it to the context as a handler, device or worker, and returns a bool, where false goes with a
 * start error already raised. The context also carries results between steps: the proxy step
 * leaves its handler there for the login, cache and favourites rows, and the cache step leaves its
 * own for the preload row, so rows cannot be reordered freely. Workers live in their own threads
 * and are driven from the main one by timers, signals and invoked calls.
 */
#include "moduletable.h"

#include "settings/settings.h"
#include "app/statushandler.h"
#include "backend/cachehandler.h"
#include "backend/inetchecker.h"
#include "backend/proxyhandler.h"
#include "crm/abstractcrm.h"
#include "crm/crmdrivers.h"
#include "cashier_exchange/shtrihm.h"
#include "crm/crmhandler.h"
#include "display/abstractcustomerdisplay.h"
#include "display/customerdisplaydriver.h"
#include "display/customerdisplayhandler.h"
#include "egais/egais.h"
#include "egais/egaiscrmhandler.h"
#include "marking/lmchz.h"
#include "marking/markingcheck.h"
#include "http/clientposidupdatemiddleware.h"
#include "http/cookiedomainmiddleware.h"
#include "http/httpserver.h"
#include "http/settingsapihandler.h"
#include "offline/clienthandlers.h"
#include "offline/expensehandlers.h"
#include "offline/failmonitor.h"
#include "offline/favouritegoodshandler.h"
#include "offline/goodshandler.h"
#include "offline/loginhandlers.h"
#include "offline/goodsindex.h"
#include "offline/ordersgethandler.h"
#include "offline/outcomehandler.h"
#include "offline/paymenthandlers.h"
#include "offline/returnhandlers.h"
#include "offline/shifthandlers.h"
#include "paycard/abstractpaycard.h"
#include "paycard/paycarddrivers.h"
#include "paycard/paycardhandler.h"
#include "quillbox.h"
#include "scale/abstractscale.h"
#include "scale/scaledrivers.h"
#include "scale/scalehandler.h"
#include "sync/eventqueue.h"
#include "sync/clientlistupdater.h"
#include "sync/editnullupdater.h"
#include "sync/goodsupdater.h"
#include "sync/outcomelistupdater.h"
#include "sync/staticupdater.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QDebug>
#include <QSslSocket>
#include <QTimer>
#include <optional>

namespace {
using Make = std::function<AbstractHttpHandler *(StartContext &)>;
using Switch = bool (*)(const Settings &);

// Two levels are told apart here: QtInfoMsg goes to qInfo() and whatever else is passed goes to
// qDebug(), a warning level included. The text is decoded as UTF-8 because the start lines are
// Cyrillic literals, and noquote() keeps QDebug from quoting and escaping the string.
void logAt(QtMsgType level, const char *text)
{
    (level == QtInfoMsg ? qInfo() : qDebug()).noquote() << QString::fromUtf8(text);
}

// A handler that needs nothing but to exist (or its switch): created,
// following the checker, registered at its slot, its start line logged; a
// switched-off one logs the warning of its switch.
Module handler(const char *name, HandlerSlot slot, QtMsgType level, const char *created, Make make,
               Switch enabled = nullptr, const char *disabled = nullptr)
{
    // The step runs after handler() has returned, so the lambda captures by value. For the texts
    // that copies the pointer and not the characters: `created` and `disabled` have to be string
    // literals or something else that lives as long as the table.
    return {name, StartPhase::BeforeListening, [=](StartContext &context) {
                // The switch is asked when the step runs, not when the table is built, so it sees
                // the settings of that moment. Without a switch the handler is made
                // unconditionally, and `disabled` may then stay null because it is not read.
                if (enabled && !enabled(*context.settings)) {
                    qWarning().noquote() << QString::fromUtf8(disabled);
                    // Being switched off is a normal start, hence true. The slot simply gets no
                    // handler from this row.
                    return true;
                }
                // make() runs here, with the context as the earlier rows left it, so a row whose
                // make function reads context.proxy must stand below the proxy row. The start line
                // is logged after the handler has its slot.
                context.addHandler(slot, make(context));
                logAt(level, created);
                return true;
            }};
}

// Reports the configured mode, not the outcome of a handshake. VerifyNone is the one mode shown as
// off; the others, including Qt's default AutoVerifyPeer, are shown as on.
QString sslCheckLine(const QSslConfiguration &tls)
{
    return QStringLiteral("Проверка SSL сертификата: ")
           + (tls.peerVerifyMode() == QSslSocket::VerifyNone ? QStringLiteral("отключена") : QStringLiteral("включена"));
}

// What the proxy and the page cache were given of the backend.
void logBackendLines(const ProxyHandler *handler)
{
    // The values are read back from the handler and not from the settings, so the log shows what
    // the handler really holds. The cache handler is passed here too, as a ProxyHandler, and gets
    // the same four lines.
    qDebug().noquote() << QStringLiteral("Адрес сервера: ") + handler->backendUrl().toString();
    qDebug().noquote() << sslCheckLine(handler->sslConfiguration());
    qDebug().noquote() << QStringLiteral("Proxy timeout: %1").arg(handler->proxyTimeout());
    qDebug().noquote() << QStringLiteral("Исключены заголовки ответа от сервера: ")
                              + handler->excludedResponseHeaders().join(QStringLiteral(", "));
}

// Sets up the handler that later rows build on. It has no switch: context.proxy is filled whenever
// this step has run, and the cache step dereferences it without a null check.
bool startProxy(StartContext &context)
{
    const Settings *settings = context.settings;
    // Created first, asked last: the proxy takes whatever no other handler
    // claims.
    auto *proxy = new ProxyHandler(context.databases.sys, context.server);
    // These four values are the source for the page cache as well, which copies them from this
    // object through its getters. A backend setting changed here reaches both handlers; one set
    // after the cache step has run would reach the proxy alone.
    proxy->setTimeout(settings->proxyServer()->proxyTimeout());
    proxy->setExcludedResponseHeaders(ProxyServerSettings::excludedHeaders());
    proxy->setBackendUrl(settings->appServer()->backendUrl());
    proxy->setSslConfiguration(settings->appServer()->sslConfiguration());
    // Queued: the cashier gets the time-out page at once, the checker looks
    // at the backend right after.
    QObject::connect(proxy, &ProxyHandler::timeout, context.checker, &InetChecker::check, Qt::QueuedConnection);
    context.proxy = proxy;
    // The false opts out of following the connectivity checker, which the other handlers do by
    // default. The scale, customer display, settings and favourites endpoints are added the same
    // way.
    context.addHandler(HandlerSlot::Proxy, proxy, false);
    qInfo().noquote() << "Создан обработчик proxy-запросов";
    logBackendLines(proxy);
    return true;
}

// Opens the cash register and, in the callback, builds the endpoint that prints through it. With
// the module off no Register device is started, and the card step, which looks that device up
// later, finds none and works without a slip printer.
bool startRegister(StartContext &context)
{
    const CRMSettings *crmSettings = context.settings->crm();
    if (!crmSettings->crmEnabled()) {
        qDebug().noquote() << "Модуль ККМ отключён";
        return true;
    }
    // The callback holds the context by reference, so the context has to live until the callback
    // has run. The static_casts inside have no run-time check: the driver of a device of kind
    // Register must really be an AbstractCRM.
    context.startDevice(DeviceKind::Register, registerDriver(crmSettings->driver()), [&context](const Device &device) {
        // The local marking module, when the shop has one: started once the
        // marking operator's token is known.
        LMChZ *lmchz = nullptr;
        // With the local module disabled `lmchz` stays null, and that null is what the online
        // check gets further down. The object is a child of the application object, so nothing
        // here has to delete it.
        if (context.settings->chz()->lmEnabled()) {
            lmchz = new LMChZ(context.app);
            ChZSettings *chz = context.settings->chz();
            if (!chz->xApiKey().isEmpty()) {
                qDebug().noquote() << "Инициализация модуля ЛМ ЧЗ.";
                // A zero timer puts the start off until control is back in the event loop, after
                // this callback has finished setting up the printer. With `lmchz` as the timer's
                // context object, the call is dropped if that object is gone by then.
                QTimer::singleShot(0, lmchz, &LMChZ::start);
            } else {
                // Single-shot, so that the first arrival of the key starts the module and a later
                // change of the key does not start it a second time.
                QObject::connect(chz, &ChZSettings::xAPIKeyChanged, lmchz, &LMChZ::start, Qt::SingleShotConnection);
                qWarning().noquote() << "Инициализация модуля ЛМ ЧЗ невозможна - отсутствует токен ЦРПТ!";
            }
        }
        // A shop that sells alcohol registers each such sale at its UTM
        // before the register prints it; the endpoint is otherwise the same.
        CRMHandler *printer = nullptr;
        // Exactly one of the two handlers is made, since both would claim the Register slot. The
        // EGAIS one is a CRMHandler too, so the marking check and the operators below are set
        // through the common pointer whichever was chosen.
        const EgaisSettings *egais = context.settings->egais();
        if (egais->enabled()) {
            auto *egaisPrinter = new EgaisCrmHandler(static_cast<AbstractCRM *>(device.driver), device.worker,
                                                     context.devices().databases(), context.server);
            // Needs the derived type, which is why the object has a variable of its own before it
            // goes to `printer`. The address must be set before utmChequeUrl() is logged, as that
            // line reads it back from the handler.
            egaisPrinter->setUtmAddress(egais->utmAddress());
            egaisPrinter->setIgnoreSlipError(egais->ignoreSlipError());
            qDebug().noquote() << "Создан обработчик запросов к ККМ через ЕГАИС";
            qDebug().noquote() << "Адрес УТМ: " + egaisPrinter->utmChequeUrl().toString();
            qDebug().noquote() << "Игнорировать ошибки печати QR кода: " << egaisPrinter->ignoreSlipError();
            printer = egaisPrinter;
        } else {
            printer = new CRMHandler(static_cast<AbstractCRM *>(device.driver), device.worker,
                                     context.devices().databases(), context.server);
            qDebug().noquote() << "Создан обработчик запросов к ККМ";
        }
        // Set on both kinds of printer, and before addHandler(), so the handler is complete when
        // it gets its slot.
        printer->setOnlineCheck(MarkingCheck::onlineCheck(lmchz));
        // A repeat comes within minutes; a week-old key is of no more use.
        const int purged = DeviceHandler::purgeOldKeys(context.databases.sys, QDateTime::currentDateTime());
        // The purge goes with every opening of the register, but a count of 0 is not worth a line.
        if (purged > 0)
            qDebug().noquote() << "Удалены ключи запросов к устройствам старше" << DeviceHandler::KeptKeyDays
                               << "дней:" << purged;
        // A copy taken once per opening of the register. This step connects nothing that would
        // pass a later change of the setting on to the handler.
        const QMap<QString, QString> operators = context.settings->crm()->operators();
        printer->setOperators(operators);
        context.addHandler(HandlerSlot::Register, printer);
        // Just the keys of the map are logged; its values stay out of the log.
        qDebug().noquote() << "Операторы ККМ" << operators.keys();
        return true;
    });
    // The step's result does not depend on the device: whatever startDevice() comes to, true is
    // returned. Work that needs the opened register belongs in the callback, which has a result of
    // its own.
    return true;
}

// The card endpoint, with the terminal when one was opened; the slips go to
// the register when the agent has one.
bool addPaycardHandler(StartContext &context, const Device *terminal)
{
    // Null when no register was started, and the card handler then gets an empty DeviceLink. The
    // lookup is why the register row stands above the card terminal row: in the other order it
    // would run before the register step.
    const Device *crm = context.devices().find(DeviceKind::Register);
    // Driver and worker come as a pair, both from the terminal or both null. With nulls the
    // endpoint still exists, so a payment page that calls it reaches this handler even in a shop
    // without a terminal.
    auto *paycard = new PaycardHandler(terminal ? static_cast<AbstractPaycard *>(terminal->driver) : nullptr,
                                       terminal ? terminal->worker : nullptr, crm ? DeviceLink(*crm) : DeviceLink(),
                                       context.devices().databases(), context.server);
    context.addHandler(HandlerSlot::Paycard, paycard);
    qDebug().noquote() << "Создан HTTP обработчик для платежных карт";
    return true;
}

// Ends with a card endpoint in each case where no terminal is to be opened. An acquiring type that
// paycardDriver() does not know is a warning and gets the stub, while an unknown scale type stops
// its step with a start error.
bool startPaycard(StartContext &context)
{
    const PaycardSettings *settings = context.settings->paycard();
    std::optional<DeviceDriver> driver;
    if (settings->paycardEnabled()) {
        driver = paycardDriver(settings->acquiring());
        if (!driver)
            qWarning().noquote() << "Выбран неизвестный тип эквайринга!";
    }
    // Empty for two reasons, the module being off or its type being unknown, and both take the
    // same way out. Past this point *driver may be dereferenced.
    if (!driver) {
        qInfo().noquote() << "Создан обработчик-заглушка для платежных карт";
        return addPaycardHandler(context, nullptr);
    }
    // The handler is added from the callback, because it needs the driver and the worker of the
    // opened terminal. Its result becomes the callback's result, not the step's.
    context.startDevice(DeviceKind::Terminal, *driver,
                        [&context](const Device &terminal) { return addPaycardHandler(context, &terminal); });
    return true;
}

// Starts the EGAIS exchange as a background worker. It is independent of the register step, which
// reads the same enabled() switch to choose its printer, so the two are on or off together.
bool startEgais(StartContext &context)
{
    const Settings *settings = context.settings;
    if (!settings->egais()->enabled()) {
        qDebug().noquote() << "Модуль ЕГАИС отключён";
        return true;
    }
    EgaisConfig config = EgaisConfig::fromSettings(*settings);
    config.login = settings->quillbox()->login();
    config.password = settings->quillbox()->password();
    config.clientId = settings->quillbox()->clientId();
    // toInt() gives 0 for text that is empty or not wholly a number: "12" becomes 12, "12a" and ""
    // become 0. Nothing stops the start then, and the 0 shows up in the Pos ID line below. The
    // configuration has to be complete here, since the constructor is what receives it.
    config.posId = settings->quillbox()->posId().toInt();
    // Its own thread: it waits on the backend's long poll and on the UTM
    // there; quitting the thread ends every request it has under way.
    auto *loop = new Egais(config);
    // Connected before the worker starts, so that an error from its very first request is not
    // lost. The signal is raised in the worker's thread and, the connection being automatic,
    // reaches the application object through the main thread's event loop.
    QObject::connect(loop, &Egais::authError, context.app, &Quillbox::utmAuthError);
    context.startWorker(QStringLiteral("egais"), loop);
    // Queued explicitly: start() runs from the event loop of the worker's thread. A direct call
    // would run it on the main thread and hold up the start of the agent.
    QMetaObject::invokeMethod(loop, &Egais::start, Qt::QueuedConnection);
    qInfo().noquote() << "Запущен модуль ЕГАИС";
    qDebug().noquote() << QStringLiteral("Адрес сервера: ") + config.backendUrl.toString();
    qDebug().noquote() << sslCheckLine(config.tls);
    // The login and the two ids are logged to help tell one till from another; the password in the
    // same configuration is left out.
    qDebug().noquote() << QStringLiteral("Логин: ") + config.login;
    qDebug().noquote() << QStringLiteral("ЕГАИС Client ID: ") + config.clientId;
    qDebug().noquote() << QStringLiteral("ЕГАИС Pos ID: %1").arg(config.posId);
    return true;
}

// Adds a scale endpoint in one of two forms, a stub when scales are switched off or a working one
// once the device is opened. An unknown scale type adds neither and is the one case that returns
// false.
bool startScale(StartContext &context)
{
    // Shared by the stub and the device callback, so that both register the same way. It refers to
    // the context but is itself copied into the callback, because this local variable is gone if
    // the callback runs after the step has returned.
    auto add = [&context](const Device *scale) {
        context.addHandler(HandlerSlot::Scale,
                           new ScaleHandler(scale ? static_cast<AbstractScale *>(scale->driver) : nullptr,
                                            scale ? scale->worker : nullptr, context.server),
                           false);
        qDebug().noquote() << "Создан обработчик запросов к торговым весам";
        return true;
    };
    const ScaleSettings *settings = context.settings->scale();
    if (!settings->scaleEnabled()) {
        qInfo().noquote() << "Создан обработчик-заглушка для торговых весов";
        return add(nullptr);
    }
    const std::optional<DeviceDriver> driver = scaleDriver(settings->scaleType());
    if (!driver) {
        qCritical().noquote() << "Выбран неизвестный тип весов.";
        // main() connects this signal before it calls initialize(). With a desktop the text is
        // shown in a dialog; without one it goes to standard error, the exit code becomes 2 and a
        // quit is queued for when the event loop runs.
        emit context.app->startErrorRaised(QStringLiteral("Ошибка инициализации весов."),
                                           QStringLiteral("Неизвестный тип"));
        return false;
    }
    context.startDevice(DeviceKind::Scale, *driver, [add](const Device &scale) { return add(&scale); });
    return true;
}

// Follows the pattern of the scales without their failure case: customerDisplayDriver() takes no
// type, so there is no unknown one to refuse. Switched off or not, the step returns true or the
// result of the stub's registration, which is true as well.
bool startCustomerDisplay(StartContext &context)
{
    // A null display makes the stub, with driver and worker both null. As with the scales, the
    // lambda is copied into the device callback and reaches the context by reference.
    auto add = [&context](const Device *display) {
        context.addHandler(HandlerSlot::CustomerDisplay,
                           new CustomerDisplayHandler(display ? static_cast<AbstractCustomerDisplay *>(display->driver)
                                                              : nullptr,
                                                      display ? display->worker : nullptr, context.server),
                           false);
        qDebug().noquote() << "Создан обработчик запросов к дисплею покупателя";
        return true;
    };
    if (!context.settings->customerDisplay()->customerDisplayEnabled()) {
        qInfo().noquote() << "Создан обработчик-заглушка для дисплея покупателя";
        return add(nullptr);
    }
    context.startDevice(DeviceKind::CustomerDisplay, customerDisplayDriver(),
                        [add](const Device &display) { return add(&display); });
    return true;
}

// Starts the file exchange with the Shtrih-M cashier software. Two things can trigger a transfer
// once it runs: pushes come from the first-run timer and the reference refresh, and pulls come
// from those and, if enabled, from a timer of their own.
bool startCashierExchange(StartContext &context)
{
    const Settings *settings = context.settings;
    const ShtrihmSettings *shtrihm = settings->shtrihm();
    if (!shtrihm->shtrihmEnabled()) {
        qDebug().noquote() << "Модуль Штрих-М отключен.";
        return true;
    }
    // False for an empty path, a missing one and a plain file alike, so all three give the same
    // message. The check is made once, at start; a directory that disappears later is the worker's
    // concern.
    if (!QFileInfo(shtrihm->path()).isDir()) {
        qCritical().noquote() << "Расположение файлов Штрих-М не найдено";
        emit context.app->startErrorRaised(QStringLiteral("Ошибка инициализации Штрих-М"),
                                           QStringLiteral("Расположение файлов Штрих-М не найдено"));
        return false;
    }
    Shtrihm::Config config;
    config.backendUrl = settings->appServer()->backendUrl();
    config.tls = settings->appServer()->sslConfiguration();
    config.login = settings->quillbox()->login();
    config.password = settings->quillbox()->password();
    config.clientId = settings->quillbox()->clientId();
    config.posId = settings->quillbox()->posId().toInt();
    config.dataUrl = shtrihm->dataUrl();
    config.pushDelay = shtrihm->pushDelay();
    // Resolved now against the current directory, so that a relative setting keeps its meaning
    // whatever the process does later: "exchange" with the current directory /srv/till becomes
    // /srv/till/exchange.
    config.cashierDirectory = QDir(shtrihm->path()).absolutePath();
    config.temporaryDirectory = settings->dataDirectory() + QStringLiteral("/shtrihm");
    config.pullFilename = shtrihm->pullFilename();
    config.pullFlagFilename = shtrihm->pullFlagFilename();
    config.pushFlagFilename = shtrihm->pushFlagFilename();
    config.settleMs = shtrihm->settleTime();
    config.requestTimeoutMs = shtrihm->requestTimeout();
    // mkpath() also creates missing parents and succeeds when the directory is already there, so
    // every start may call it. It stands before the worker is created, which is given this path.
    QDir().mkpath(config.temporaryDirectory);

    // Its own thread: the file moves and their retries happen there.
    auto *exchange = new Shtrihm(config);
    QObject::connect(exchange, &Shtrihm::authError, context.app, &Quillbox::shtrihmAuthError);
    QObject::connect(exchange, &Shtrihm::pushError, context.app, &Quillbox::shtrihmError);
    context.startWorker(QStringLiteral("cashier exchange"), exchange);
    // No connection type is given, so Qt queues the call because the object lives in another
    // thread. That makes the order matter: before startWorker() the object would still belong to
    // this thread and start() would run here.
    QMetaObject::invokeMethod(exchange, &Shtrihm::start);
    qInfo().noquote() << "Запущен модуль Штрих-М";
    qDebug().noquote() << QStringLiteral("Адрес сервера: ") + config.backendUrl.toString();
    qDebug().noquote() << sslCheckLine(config.tls);
    qDebug().noquote() << QStringLiteral("Логин: ") + config.login;
    qDebug().noquote() << QStringLiteral("Client ID: ") + config.clientId;
    qDebug().noquote() << QStringLiteral("Pos ID: %1").arg(config.posId);
    qDebug().noquote() << QStringLiteral("Data URL: ") + config.dataUrl;
    qDebug().noquote() << QStringLiteral("Интервал выгрузки: %1msec").arg(config.pushDelay);
    // Logged even when automatic loading is off, in which case no timer uses the value. It is read
    // from the settings because the worker's configuration has no such field.
    qDebug().noquote() << QStringLiteral("Интервал загрузки: %1msec").arg(shtrihm->pullDelay());
    qDebug().noquote() << QStringLiteral("Расположение файлов: ") + config.cashierDirectory;
    qDebug().noquote() << QStringLiteral("Временный каталог: ") + config.temporaryDirectory;
    qDebug().noquote() << QStringLiteral("Имя загружаемого файла: ") + config.pullFilename;
    qDebug().noquote() << QStringLiteral("Имя файла-флага настроек: ") + config.pullFlagFilename;
    qDebug().noquote() << QStringLiteral("Имя файла-флага транзакций: ") + config.pushFlagFilename;
    qDebug().noquote() << "Автоматическая загрузка настроек:" << (shtrihm->pullAuto() ? "включена" : "отключена");
    // Without this flag the settings are still pulled, a minute after the start and at every
    // reference refresh; the flag adds just the periodic pull between them.
    if (shtrihm->pullAuto()) {
        auto *timer = new QTimer(context.app);
        QObject::connect(timer, &QTimer::timeout, exchange, &Shtrihm::pull);
        timer->start(shtrihm->pullDelay());
    }
    // A minute after the start, and with every reference refresh.
    QObject::connect(context.firstRun(), &QTimer::timeout, exchange, &Shtrihm::push);
    // Connected after push, and Qt calls receivers in the order they were connected. Both calls
    // are posted to the worker's event queue, so push begins before pull; the refresh below keeps
    // the same order.
    QObject::connect(context.firstRun(), &QTimer::timeout, exchange, &Shtrihm::pull);
    // The function is kept by the application object and captures the bare worker pointer, so the
    // worker must live as long as refreshes can be asked for. It does no work in the caller's
    // thread, it just posts two calls.
    context.app->addReferenceRefresh([exchange] {
        QMetaObject::invokeMethod(exchange, &Shtrihm::push);
        QMetaObject::invokeMethod(exchange, &Shtrihm::pull);
    });
    return true;
}

bool startStatus(StartContext &context)
{
    auto *status = new StatusHandler(context.databases.sys, context.queue, context.server);
    QObject::connect(status, &StatusHandler::startup, context.app, &Quillbox::showStartupNotice);
    context.addHandler(HandlerSlot::Status, status);
    qInfo().noquote() << "Создан обработчик статуса приложения";
    return true;
}

// Makes the search index together with the handler that uses it, and arranges for the end of both
// the index's thread and the index. The index is a child of the application object but is deleted
// earlier, by the exit function; Qt takes a deleted child off its parent's list, so it is not
// deleted twice.
AbstractHttpHandler *makeGoodsHandler(StartContext &context)
{
    // The search keeps its catalogue index fresh: built now, again after
    // every update, and whenever a search finds it behind.
    auto *index = new GoodsIndex(context.databases.goods, context.app);
    // Closes a chain through the application object: the goods updater's finishUpdate raises
    // goodsUpdated, which refreshes the index. The updater therefore need not know that an index
    // exists, nor run at all.
    QObject::connect(context.app, &Quillbox::goodsUpdated, index, &GoodsIndex::refresh);
    index->refresh();
    // The index reads the goods database in its thread: it ends before the
    // database object goes.
    context.endAtExit({[index](std::function<void()> ended) {
                           // Connected before stop() is called, since an index with nothing to
                           // finish could report the end at once and the exit would wait for a
                           // signal already gone.
                           QObject::connect(index, &GoodsIndex::stopped, index, [ended] { ended(); });
                           // Asks for the end and does not wait for it. The exit goes on when
                           // `ended` is called, and the index is deleted by the separate function
                           // that follows.
                           index->stop();
                       },
                       [index] { delete index; }});
    return new GoodsHandler(context.databases.goods, index, context.server);
}

// Runs in the phase before listening, so the middlewares, the trusted backend and the allowed
// hosts are in place for the first request accepted. The settings are read once, at this point.
bool startMiddlewares(StartContext &context)
{
    context.server->addMiddleware(new CookieDomainMiddleware(context.server));
    context.server->addMiddleware(new ClientPosIdUpdateMiddleware(context.server));
    context.server->setTrustedBackend(context.settings->appServer()->backendUrl());
    context.server->setAllowedHosts(context.settings->httpServer()->allowedHosts());
    return true;
}

// Adds the page cache, a handler derived from the proxy that talks to the same backend. It is
// optional: when switched off it leaves context.cache null, which the preload step takes as its
// sign to do nothing.
bool startCache(StartContext &context)
{
    const Settings *settings = context.settings;
    if (!settings->cache()->cacheEnabled()) {
        qWarning().noquote() << "Обработчик HTTP кэша отключён";
        return true;
    }
    const ProxyHandler *proxy = context.proxy;
    auto *cache = new CacheHandler(context.databases.sys, context.server);
    // Copied from the proxy object rather than read from the settings again, so that a page
    // fetched for the cache and one passed through are asked for with the same address, TLS setup,
    // time limit and excluded headers.
    cache->setTimeout(proxy->proxyTimeout());
    cache->setExcludedResponseHeaders(proxy->excludedResponseHeaders());
    cache->setBackendUrl(proxy->backendUrl());
    cache->setSslConfiguration(proxy->sslConfiguration());
    cache->setCacheDirectory(settings->dataDirectory());
    // The signal is inherited from ProxyHandler, hence the class name. Queued for the same reason
    // as the proxy's own connection.
    QObject::connect(cache, &ProxyHandler::timeout, context.checker, &InetChecker::check, Qt::QueuedConnection);
    context.addHandler(HandlerSlot::Cache, cache);
    // Set on the path where the cache really exists; the preload row, in the phase after
    // listening, reads it.
    context.cache = cache;
    qInfo().noquote() << "Создан обработчик cache-запросов";
    logBackendLines(cache);
    qDebug().noquote() << QStringLiteral("Путь к кэшу: ") + cache->cacheDirectory();
    return true;
}

// Keeps the cached pages current by a timer on the main thread. The first preload from this timer
// comes after one whole interval, not at the start.
bool startCachePreload(StartContext &context)
{
    if (!context.cache)
        return true;
    // The pages of the offline front end are fetched again every five
    // minutes.
    auto *preload = new QTimer(context.app);
    // preload() is overloaded, so its plain address would be ambiguous; qOverload<>() picks the
    // version without arguments.
    QObject::connect(preload, &QTimer::timeout, context.cache, qOverload<>(&CacheHandler::preload));
    preload->start(300000);
    return true;
}

// Gives the connectivity checker its target and limits, then starts it. The object exists before
// this step: the proxy and cache steps have already connected their time-outs to its check().
bool startChecker(StartContext &context)
{
    const Settings *settings = context.settings;
    InetChecker *checker = context.checker;
    qInfo().noquote() << "Запускаю модуль проверки соединения с интернетом";
    QUrl url = settings->appServer()->backendUrl();
    // setPath() replaces the whole path: a backend configured with the path /shop is probed at
    // this path from the root, with the scheme, host and port kept. `url` is a copy, so the
    // backend address used elsewhere stays as it was.
    url.setPath(QStringLiteral("/quillbox_common/dedovo/off/config"));
    checker->setUrl(url);
    checker->setSslConfiguration(settings->appServer()->sslConfiguration());
    checker->setTimeout(settings->cache()->inetCheckTimeout());
    checker->setPeriod(settings->cache()->inetCheckTime());
    checker->setRetries(settings->cache()->inetCheckRetryCount());
    // Called after the address, TLS setup and limits are in place, since a check begun earlier
    // would run without them. The lines below read most values back from the checker, so they show
    // what it works with.
    checker->start();
    qInfo().noquote() << "Запущен модуль проверки соединения с интернетом";
    qDebug().noquote() << QStringLiteral("Адрес сервера: ") + url.toString();
    qDebug().noquote() << sslCheckLine(checker->sslConfiguration());
    qDebug().noquote() << QStringLiteral("Timeout проверки: %1msec").arg(checker->timeout());
    qDebug().noquote() << QStringLiteral("Периодичность проверки: %1msec").arg(checker->period());
    qDebug().noquote() << QStringLiteral("Кол-во проверок: %1").arg(checker->retries());
    return true;
}

// An updater in a thread of its own, run by its timer and by the first-run
// timer a minute after start.
template<typename Updater>
void runUpdater(StartContext &context, const QString &threadName, Updater *updater, int interval, bool firstRun)
{
    // First, so that the object belongs to its worker's thread before a timer can call it. The
    // timer itself stays on the main thread, and its timeouts cross over as queued calls.
    context.startWorker(threadName, updater);
    auto *timer = new QTimer(context.app);
    QObject::connect(timer, &QTimer::timeout, updater, &Updater::update);
    if (firstRun)
        QObject::connect(context.firstRun(), &QTimer::timeout, updater, &Updater::update);
    // The interval is in milliseconds and the first timeout comes after one full interval. With
    // 300000 and `firstRun` set, updates are asked for at about one minute, then at five, ten and
    // so on. An interval of 0 would fire on every pass of the event loop, so callers must give a
    // positive one.
    timer->start(interval);
}

// Starts the catalogue updater and ties its two signals to the application object, which passes
// the news on to the search index. The switch turns off the thread, the timer and the refresh
// function together.
bool startGoodsUpdater(StartContext &context)
{
    const ReferencesSettings *references = context.settings->references();
    if (!references->goodsUpdaterEnabled()) {
        qWarning().noquote() << "Модуль обновления справочников товаров отключён";
        return true;
    }
    // Its own thread: each page of the catalogue is written there.
    auto *updater = new GoodsUpdater(context.databases.goods);
    // Both connections are made before runUpdater() starts the thread, so the first update is
    // already announced. The receiver lives in the main thread, so the signals arrive there
    // queued.
    QObject::connect(updater, &GoodsUpdater::startUpdate, context.app, &Quillbox::goodsUpdateStarted);
    QObject::connect(updater, &GoodsUpdater::finishUpdate, context.app, &Quillbox::goodsUpdated);
    runUpdater(context, QStringLiteral("goods updater"), updater, references->goodsUpdateDelay(), true);
    // Run on each refresh without looking at the age of the data; the buyer and sales lists test
    // theirs first. invokeMethod() moves the call to the worker's thread.
    context.app->addReferenceRefresh([updater] { QMetaObject::invokeMethod(updater, &GoodsUpdater::update); });
    qDebug().noquote() << "Запущен модуль обновления справочников товаров";
    return true;
}

// Has no switch in the settings: the updater runs in every agent, at a fixed interval of five
// minutes.
bool startClientListUpdater(StartContext &context)
{
    // The buyers for the offline buyer list; its own thread, as it waits
    // for each page there.
    auto *updater = new ClientListUpdater(context.databases.reference);
    runUpdater(context, QStringLiteral("client list updater"), updater, 300000, true);
    // Takes the settings pointer itself instead of a reference to the context, because the
    // function is kept and called after this step has returned.
    context.app->addReferenceRefresh([updater, settings = context.settings] {
        // The mark is read at every refresh, not when the function is registered. It spares a
        // download when a refresh is asked for soon after an update; the periodic and first-run
        // timers call update() without this test.
        if (Quillbox::isReferenceMarkOld(settings->pos()->lastUpdateClients(), QDateTime::currentSecsSinceEpoch()))
            QMetaObject::invokeMethod(updater, &ClientListUpdater::update);
    });
    qDebug().noquote() << "Запущен модуль обновления списка клиентов";
    return true;
}

bool startEditnullUpdater(StartContext &context)
{
    const ReferencesSettings *references = context.settings->references();
    if (!references->editnullUpdaterEnabled()) {
        qWarning().noquote() << "Модуль обновления списка категорий расходов отключён";
        return true;
    }
    // On the main thread: it sends its requests and takes the answers as
    // they come, it never waits.
    auto *updater = new EditnullUpdater(context.databases, context.app);
    // A child of the updater, not of the application, so the timer cannot outlive the object it
    // calls.
    auto *timer = new QTimer(updater);
    QObject::connect(timer, &QTimer::timeout, updater, &EditnullUpdater::update);
    QObject::connect(context.firstRun(), &QTimer::timeout, updater, &EditnullUpdater::update);
    timer->start(references->editnullUpdateDelay());
    // A plain call is enough here, as updater and refresh share the main thread. The workers'
    // refresh functions go through invokeMethod() because their objects live elsewhere; moving
    // this updater to a thread would require the same change here.
    context.app->addReferenceRefresh([updater] { updater->update(); });
    qDebug().noquote() << "Запущен модуль обновления списка категорий расходов";
    return true;
}

// Works on two databases, reference and queue, unlike the buyer updater, which is given the
// reference one alone. When switched off, no thread, timer or refresh function is created.
bool startSalesListUpdater(StartContext &context)
{
    const ReferencesSettings *references = context.settings->references();
    if (!references->outcomelistUpdaterEnabled()) {
        qWarning().noquote() << "Модуль обновления продаж за последние 2 месяца отключён";
        return true;
    }
    // The shop's sales of the last two months, for opening and paying a sale
    // offline; its own thread, as it waits for each page there.
    auto *updater = new OutcomelistUpdater(context.databases.reference, context.databases.queue);
    runUpdater(context, QStringLiteral("sales list updater"), updater, references->editnullUpdateDelay(), true);
    // As for the buyer list, a refresh updates the sales only if their own mark is old, so the two
    // lists can be refreshed independently of each other.
    context.app->addReferenceRefresh([updater, settings = context.settings] {
        if (Quillbox::isReferenceMarkOld(settings->pos()->lastUpdateOutcomes(), QDateTime::currentSecsSinceEpoch()))
            QMetaObject::invokeMethod(updater, &OutcomelistUpdater::update);
    });
    qDebug().noquote() << "Запущен модуль обновления продаж за последние 2 месяца";
    return true;
}

bool startStaticUpdater(StartContext &context)
{
    // The front end's static files, in a thread of its own: it waits for
    // each file there.
    auto *statics = new StaticUpdater;
    // A direct call from the main thread, so it comes before startWorker(): afterwards the object
    // belongs to another thread and the setting could be changed while it is being read.
    statics->setTimeout(context.settings->proxyServer()->proxyTimeout());
    context.startWorker(QStringLiteral("static files"), statics);
    // There is no periodic timer for the static files. They are fetched when the checker reports a
    // connection and once by the first-run timer, and both signals reach update() in the worker's
    // thread.
    QObject::connect(context.checker, &InetChecker::inetConnected, statics, &StaticUpdater::update);
    QObject::connect(context.firstRun(), &QTimer::timeout, statics, &StaticUpdater::update);
    qDebug().noquote() << "Запущен модуль обновления файлов статики";
    return true;
}

bool startFailMonitor(StartContext &context)
{
    // Sales that could not be stored when they were made; its own thread,
    // as each replay writes to the databases there.
    auto *monitor = new FailMonitor(context.queue, context.databases);
    context.startWorker(QStringLiteral("failed-save monitor"), monitor);
    auto *timer = new QTimer(context.app);
    QObject::connect(timer, &QTimer::timeout, monitor, &FailMonitor::scan);
    // Twenty seconds, also the wait before the first scan, as the first-run timer is not used
    // here. The timer ticks on the main thread and scan() runs in the monitor's.
    timer->start(20000);
    qDebug().noquote() << "Запущен модуль сканирования пропадающих документов";
    return true;
}

// The one row of the Started phase. Without a token it still returns true: the agent runs on and
// the discovery waits for the key.
bool startCdnDiscovery(StartContext &context)
{
    // The marking operator's CDN host for the online code checks: found now
    // when the token is known, else as soon as it arrives.
    auto *discovery = new CdnDiscovery(context.app);
    ChZSettings *chz = context.settings->chz();
    if (!chz->xApiKey().isEmpty()) {
        discovery->start();
    } else {
        // Not single-shot, unlike the connection made for LMChZ: when the agent started without a
        // token, every later change of the key runs the discovery again.
        QObject::connect(chz, &ChZSettings::xAPIKeyChanged, discovery, &CdnDiscovery::start);
        qWarning().noquote() << "Невозможно запросить CDN-хосты - не найден токен ЦРПТ!";
    }
    return true;
}

bool startEventUpload(StartContext &context)
{
    auto *timer = new QTimer(context.app);
    QObject::connect(timer, &QTimer::timeout, context.queue, &EventQueue::upload);
    // Once a minute, whatever the checker last reported; an upload is attempted without asking for
    // the state of the connection.
    timer->start(60000);
    // Sends what gathered while offline as soon as the connection is back, without waiting up to a
    // minute for the next tick.
    QObject::connect(context.checker, &InetChecker::inetConnected, context.queue, &EventQueue::upload);
    return true;
}

// Creates nothing. It is a row of the table so that its line is logged at the right place, just
// ahead of the reference handlers; the context is unnamed because the signature demands it but
// nothing uses it.
bool logReferences(StartContext &)
{
    qInfo().noquote() << "Создание HTTP обработчиков справочников";
    return true;
}

// Lists the steps by phase and, within a phase, in an order that carries dependencies: proxy above
// login, cache and favourites, register above card terminal. A new row goes below the rows whose
// context fields or devices it reads. Building the table creates no handler; that waits until a
// step is run with a context.
QList<Module> buildTable()
{
    using Ctx = StartContext;
    constexpr auto Before = StartPhase::BeforeListening;
    constexpr auto After = StartPhase::AfterListening;
    return {
        {"proxy", Before, startProxy},
        {"register", Before, startRegister},
        {"egais", Before, startEgais},
        {"scale", Before, startScale},
        {"card terminal", Before, startPaycard},
        {"customer display", Before, startCustomerDisplay},
        {"cashier exchange", Before, startCashierExchange},
        {"status", Before, startStatus},
        handler("sales", HandlerSlot::Outcome, QtInfoMsg, "Создан обработчик продаж",
                [](Ctx &c) { return new OutcomeHandler(c.queue, c.databases, c.server); }),
        handler("expense creation", HandlerSlot::EditnullCreate, QtInfoMsg,
                "Создан HTTP обработчик создания денежного расхода",
                [](Ctx &c) { return new EditnullCreateHandler(c.queue, c.databases, c.server); }),
        handler("shift close", HandlerSlot::ShiftClose, QtInfoMsg, "Создан HTTP обработчик закрытия смены",
                [](Ctx &c) { return new ShiftCloseHandler(c.queue, c.server); }),
        handler("stored sale", HandlerSlot::OrdersGet, QtDebugMsg, "Создан HTTP обработчик запроса одиночного заказа",
                [](Ctx &c) { return new OrdersGetHandler(c.queue, c.databases.reference, c.server); }),
        handler("payment", HandlerSlot::OutcomePay, QtDebugMsg, "Создан HTTP обработчик оплаты заказа",
                [](Ctx &c) { return new OutcomePayHandler(c.queue, c.databases.reference, c.server); }),
        handler("comment", HandlerSlot::Comment, QtDebugMsg, "Создан HTTP обработчик добавления комментария к продажам.",
                [](Ctx &c) { return new CommentHandler(c.queue, c.server); }),
        handler("login", HandlerSlot::Login, QtDebugMsg, "Создан HTTP обработчик оффлайн-логина",
                [](Ctx &c) {
                    // Takes the proxy by pointer, so this row depends on the proxy row having
                    // filled it in.
                    auto *login = new LoginHandler(c.proxy, c.databases.sys, c.server);
                    // A login that went through online is the moment to bring the offline
                    // reference data up to date. The connection is made before the handler is
                    // returned and registered, so the first login counts too.
                    QObject::connect(login, &LoginHandler::afterOnlineLogin, c.app, &Quillbox::updateReferences);
                    return login;
                }),
        handler("enter", HandlerSlot::Enter, QtDebugMsg, "Создан HTTP обработчик оффлайн входа",
                [](Ctx &c) { return new EnterHandler(c.server); }),
        handler("logout", HandlerSlot::Logout, QtDebugMsg, "Создан HTTP обработчик оффлайн-логаута",
                [](Ctx &c) { return new LogoutHandler(c.server); }),
        handler(
            "return", HandlerSlot::ReturnineditNull, QtDebugMsg, "Создан HTTP обработчик создания возврата",
            [](Ctx &c) { return new ReturnineditnullHandler(c.queue, c.databases, c.server); },
            [](const Settings &s) { return s.references()->returnineditnullHandlerEnabled(); },
            "HTTP обработчик создания возврата отключён"),
        {"references", Before, logReferences},
        handler(
            "expense form", HandlerSlot::Editnull, QtDebugMsg, "Создан HTTP обработчик формы создания денежного расхода",
            [](Ctx &c) { return new EditnullHandler(c.databases, c.server); },
            [](const Settings &s) { return s.references()->editnullHandlerEnabled(); },
            "HTTP обработчик формы создания денежного расхода отключён"),
        handler(
            "goods", HandlerSlot::Goods, QtDebugMsg, "Создан HTTP обработчик остатков товаров на складе", makeGoodsHandler,
            [](const Settings &s) { return s.references()->goodsHandlerEnabled(); },
            "HTTP обработчик остатков товаров на складе отключён"),
        handler(
            "stored return", HandlerSlot::Returninedit, QtDebugMsg, "Создан HTTP обработчик returnineditoff",
            [](Ctx &c) { return new ReturnineditHandler(c.queue, c.databases, c.server); },
            [](const Settings &s) { return s.references()->returnineditHandlerEnabled(); },
            "HTTP обработчик returnineditoff отключён"),
        handler(
            "shift status", HandlerSlot::ShiftStatus, QtDebugMsg, "Создан HTTP обработчик запроса состояния смены",
            [](Ctx &c) { return new ShiftStatusHandler(c.server); },
            [](const Settings &s) { return s.references()->shiftStatusHandlerEnabled(); },
            "HTTP обработчик запроса состояния смены отключён"),
        handler("buyer list", HandlerSlot::Client, QtDebugMsg, "Создан HTTP обработчик списка клиентов",
                [](Ctx &c) { return new ClientHandler(c.databases.reference, c.server); }),
        handler("buyer creation", HandlerSlot::ClientCreate, QtDebugMsg, "Создан HTTP обработчик создания клиента",
                [](Ctx &c) { return new ClientCreateHandler(c.queue, c.databases.reference, c.server); }),
        {"settings api", Before,
         [](Ctx &c) {
             // Settings answer the same online and offline.
             c.addHandler(HandlerSlot::SettingsApi, new SettingsApiHandler(c.server), false);
             qDebug().noquote() << "Создан HTTP обработчик для работы с настройками приложения";
             return true;
         }},
        {"middlewares", Before, startMiddlewares},
        {"cache", Before, startCache},
        {"favourites", Before,
         [](Ctx &c) {
             // Like the login row, needs context.proxy to be set already.
             c.addHandler(HandlerSlot::FavouriteGoods, new FavouriteGoodsHandler(c.proxy, c.databases.goods, c.server),
                          false);
             return true;
         }},
        {"connectivity checker", After, startChecker},
        {"goods updater", After, startGoodsUpdater},
        {"client list updater", After, startClientListUpdater},
        {"expense categories updater", After, startEditnullUpdater},
        {"sales list updater", After, startSalesListUpdater},
        {"static files", After, startStaticUpdater},
        {"failed-save monitor", After, startFailMonitor},
        {"event upload", After, startEventUpload},
        {"cache preload", After, startCachePreload},
        {"marking operator", StartPhase::Started, startCdnDiscovery},
    };
}
} // namespace

const QList<Module> &moduleTable()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid. C++ makes this initialisation happen once even if threads race to it, and building on
    // demand avoids depending on the order in which other globals are set up. The rows hold no
    // context, so sharing them is no problem.
    static const QList<Module> table = buildTable();
    return table;
}
