// Start-up as a table: handlers reach the server in their slots' order
// whatever order their modules made them in, every module starts once in the
// table's order, the real agent's start lines come in that order with every
// module on and with every switch off, and each module's start error ends
// the start.
#include "agentprocess.h"
#include "app/quillbox.h"
#include "fakebackend.h"
#include "inprocessagent.h"
#include "settings/settings.h"
#include "everymodule.h"
#include "settings/crmsettings.h"
#include "app/moduletable.h"
#include "app/startcontext.h"
#include "http/abstracthttphandler.h"
#include "http/httpserver.h"
#include "rawclient.h"
#include "roadagent.h"
#include "testenv.h"
#include "testmain.h"

#include <QtTest>

namespace {
// A handler that turns down what it is asked and leaves the response alone. The object name set in
// the constructor is what identifies it when server.handlers() is read back.
class NamedHandler : public AbstractHttpHandler
{
public:
    explicit NamedHandler(const QString &name, QObject *parent)
        : AbstractHttpHandler(parent)
    {
        setObjectName(name);
    }
    bool canHandle(HttpRequest *) override { return false; }
    void handle(HttpRequest *, HttpResponse *) override {}
};
} // namespace

class TestModuleTable : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each data row as well as each plain test, so the settings one row writes can't
    // switch a module on or off in the next.
    void init() { testEnv().clearSettings(); }
    // The agent's databases go with the test: later tests start from none.
    void cleanup() { QDir(agentDataDirectory()).removeRecursively(); }
    void handlersInSlotOrder();
    void everyModuleOnce();
    void startLinesInOrder_data();
    void startLinesInOrder();
    void startErrorEndsTheStart_data();
    void startErrorEndsTheStart();
    void firstRunAMinuteAfterStart();
};

// Adds handlers in a mixed order, registers them, and reads their names back from the server.
void TestModuleTable::handlersInSlotOrder()
{
    // Declared before the context that holds its address, so it is destroyed after it.
    HttpServer server;
    // This test calls addHandler and registerHandlers and nothing else on the context, so the
    // server is the one real object it gets; the other pointers are null and the database set is
    // default-made.
    StartContext context(nullptr, nullptr, DatabaseSet(), &server, nullptr, nullptr);
    // Made as the table makes them: the proxy first, the register later.
    const QList<std::pair<HandlerSlot, QString>> made = {
        {HandlerSlot::Proxy, "proxy"},         {HandlerSlot::Register, "register"},
        {HandlerSlot::Status, "status"},       {HandlerSlot::FavouriteGoods, "favourites"},
        {HandlerSlot::Outcome, "sales"},       {HandlerSlot::Cache, "cache"},
        {HandlerSlot::SettingsApi, "settings"}};
    for (const auto &[slot, name] : made)
        context.addHandler(slot, new NamedHandler(name, &server), false);
    // The server's list is read after this call, when the context has been told that the handlers
    // are all there.
    context.registerHandlers();
    QStringList asked;
    for (AbstractHttpHandler *handler : server.handlers())
        asked << handler->objectName();
    // The whole list is compared, so a lost or doubled handler fails here as well as a swapped
    // one. Proxy goes in first and must come out seventh; favourites goes in fourth and must come
    // out sixth.
    QCOMPARE(asked, (QStringList{"register", "status", "sales", "settings", "cache", "favourites", "proxy"}));
}

// Checks the table itself without starting a module: unique names, a start function in each entry,
// and phases that don't go back.
void TestModuleTable::everyModuleOnce()
{
    QStringList names;
    // Holds the phase of the entry before, beginning with the phase that the first entry is
    // measured against.
    StartPhase phase = StartPhase::BeforeListening;
    for (const Module &module : moduleTable()) {
        // The comparison is exact and case-sensitive. The module's name is also the failure
        // message, so a doubled entry is named in the test output.
        QVERIFY2(!names.contains(QLatin1String(module.name)), module.name);
        names << QLatin1String(module.name);
        // A null start would otherwise show up when the agent calls it during its start.
        QVERIFY(module.start);
        // The modules made before the server listens come first, those
        // that need the complete start last.
        QVERIFY2(int(module.phase) >= int(phase), module.name);
        // Equal phases may follow each other, a smaller one may not: as integers, 0, 0, 1 passes,
        // while 0, 1, 0 fails at the third entry. This relies on the enum values being declared in
        // the order of the start.
        phase = module.phase;
    }
    // An empty table would pass the loop above without a single check; these two names make sure
    // that there were entries to look at.
    QVERIFY(names.contains("proxy"));
    QVERIFY(names.contains("sales list updater"));
}

namespace {
// The message of every log line the agent wrote, without its time stamp.
QStringList logMessages(const QString &output)
{
    // Day and month may have one or two digits, the year has two, and the blank after the time
    // belongs to the stamp. For "5.03.24 09:07:01 text" the match is 17 characters long, and
    // mid(17) leaves "text".
    static const QRegularExpression stamp(QStringLiteral("^\\d{1,2}\\.\\d{1,2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2} "));
    QStringList messages;
    for (QString line : output.split(QLatin1Char('\n'))) {
        // Output with CRLF line ends keeps the carriage return after the split; left in, it would
        // spoil the comparison of whole messages in startErrorEndsTheStart().
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Lines without a stamp are dropped, such as the further lines of a message with line
        // breaks or text written straight to the terminal.
        const QRegularExpressionMatch match = stamp.match(line);
        if (match.hasMatch())
            messages << line.mid(match.capturedLength());
    }
    return messages;
}

// Where the start goes wrong: the first expected line (a message's start)
// not found after the one before it; empty when all came in order.
QString firstOutOfOrder(const QStringList &messages, const QStringList &expected)
{
    // Index of the first message not yet used up. It moves forward only, which is what makes this
    // a test of order and not just of presence.
    qsizetype at = 0;
    // Messages that match nothing are stepped over, so the agent may log more than is expected.
    // With messages A, X, B the expected A, B gives an empty result; the expected B, A gives "A",
    // because nothing is left after B.
    for (const QString &line : expected) {
        // The bound is tested first, since at() must not be called with an index past the end.
        while (at < messages.size() && !messages.at(at).startsWith(line))
            ++at;
        // The messages ran out before this line was found. An empty message list ends here with
        // the first expected line.
        if (at == messages.size())
            return line;
        // Steps past the message just matched, so a line expected several times, such as the
        // server address, needs a message of its own each time.
        ++at;
    }
    return QString();
}

} // namespace

// One flag makes two rows of the same test: the expected lines and the expected handlers are both
// put together from it.
void TestModuleTable::startLinesInOrder_data()
{
    QTest::addColumn<bool>("everything");
    QTest::newRow("every module on") << true;
    QTest::newRow("every switch off") << false;
}

void TestModuleTable::startLinesInOrder()
{
    QFETCH(bool, everything);
    // Only the row with the devices needs socat; the other runs without it. Where the tools are
    // required, a missing socat doesn't skip the row.
    if (everything && !PtyPair::socatInstalled() && !TestEnv::toolsRequired())
        QSKIP("socat is not installed");
    // The agent is to listen on the first port. Nothing in this test listens on the second, which
    // stands for the backend and for the other services the settings point to.
    const quint16 port = freeLoopbackPort();
    const quint16 closed = freeLoopbackPort();
    const QString backend = QStringLiteral("http://127.0.0.1:%1").arg(closed);
    // No backend: a closed loopback port answers at once.
    bindAgent(port, QStringLiteral("127.0.0.1:%1").arg(closed));
    // Declared before the agent, so that it is destroyed after it and the devices stay in place
    // for as long as the agent runs. In the row with the switches off it is made but not plugged
    // in.
    EveryModule devices(QStringLiteral(QB_FAKE_ARCUS_LIBRARY), QStringLiteral(QB_FAKE_PIRIT_DIR));
    const QString dataDir = agentDataDirectory();
    QStringList expected;
    if (everything) {
        // An empty string means that the devices are ready; otherwise it holds the reason, which
        // becomes the failure message.
        const QString plugged = devices.plug();
        QVERIFY2(plugged.isEmpty(), qPrintable(plugged));
        for (const auto &[key, value] : devices.settings(closed))
            testEnv().setSetting(key, value);
        // Entries are beginnings of messages. Those that stop after a colon, such as "Proxy
        // timeout: ", leave the value open; those with a value, such as the scale's port and
        // speed, also check that the setting reached the module.
        expected = {
            "Запуск приложения.",
            "Подключаюсь к БД (Товары) " + dataDir + "/goods.db",
            "Подключаюсь к БД (Очередь событий) " + dataDir + "/queue.db",
            "Подключаюсь к БД (Справочники) " + dataDir + "/reference.db",
            "Подключаюсь к БД (Служебная) " + dataDir + "/sys.db",
            "Использовать предварительные выпуски: Нет",
            "Создан обработчик proxy-запросов",
            "Адрес сервера: " + backend,
            "Проверка SSL сертификата: включена",
            "Proxy timeout: ",
            "Исключены заголовки ответа от сервера: ",
            "Код оплаты картой: ",
            "Подключён к ККМ через драйвер Pirit.",
            "Инициализация модуля ЛМ ЧЗ.",
            "Создан обработчик запросов к ККМ через ЕГАИС",
            QStringLiteral("Адрес УТМ: http://127.0.0.1:%1/xml").arg(closed),
            "Игнорировать ошибки печати QR кода:  false",
            "Операторы ККМ",
            "Запущен модуль ЕГАИС",
            "Адрес сервера: " + backend,
            "Проверка SSL сертификата: ",
            "Логин: ",
            "ЕГАИС Client ID: id5",
            "ЕГАИС Pos ID: 3",
            "Подключён к торговым весам CAS через CAS COM, порт: " + devices.scalePort() + " скорость: 9600",
            "Создан обработчик запросов к торговым весам",
            "Ingenico arcuslib path: " + devices.arcusFolder(),
            "Ingenico currency code:",
            "Создан обработчик приема банковских карт через Ingenico",
            "Создан HTTP обработчик для платежных карт",
            "Подключён к дисплею покупателя через PinnacleCd7x, порт: " + devices.displayPort(),
            "Создан обработчик запросов к дисплею покупателя",
            "Запущен модуль Штрих-М",
            "Адрес сервера: " + backend,
            "Проверка SSL сертификата: ",
            "Логин: ",
            "Client ID: id5",
            "Pos ID: 3",
            "Data URL: /{client}/dedovo/shtrihm/{pos}/data",
            "Интервал выгрузки: 600000msec",
            "Интервал загрузки: 3600000msec",
            "Расположение файлов: " + devices.cashierFolder(),
            "Временный каталог: " + dataDir + "/shtrihm",
            "Имя загружаемого файла: settings.spr",
            "Имя файла-флага настроек: ",
            "Имя файла-флага транзакций: ",
            "Автоматическая загрузка настроек: включена",
        };
    } else {
        // These modules need an explicit false. The register, the scale, the payment terminal, the
        // display and the exchange get no key here, yet are expected to be off below: with the
        // settings cleared by init() they are off already.
        for (const char *key : {"references/returnineditnull_handler_enabled", "references/editnull_handler_enabled",
                                "references/goods_handler_enabled", "references/returninedit_handler_enabled",
                                "references/shift_status_handler_enabled", "references/goods_updater_enabled",
                                "references/editnull_updater_enabled", "references/outcomelist_updater_enabled",
                                "cache/cache_enabled"})
            testEnv().setSetting(QLatin1String(key), false);
        // The scale, the payment terminal and the display log two lines each when off: a stub
        // takes the device's place and the request handler is still made. That is why their
        // handlers are in the dispatch list of both rows.
        expected = {
            "Использовать предварительные выпуски: Нет",
            "Создан обработчик proxy-запросов",
            "Модуль ККМ отключён",
            "Модуль ЕГАИС отключён",
            "Создан обработчик-заглушка для торговых весов",
            "Создан обработчик запросов к торговым весам",
            "Создан обработчик-заглушка для платежных карт",
            "Создан HTTP обработчик для платежных карт",
            "Создан обработчик-заглушка для дисплея покупателя",
            "Создан обработчик запросов к дисплею покупателя",
            "Модуль Штрих-М отключен.",
        };
    }
    // The same in both rows. The list grows in the order of the start, so a block added here must
    // stay between the blocks of its neighbours in the module table.
    expected += {
        "Создан обработчик статуса приложения",
        "Создан обработчик продаж",
        "Создан HTTP обработчик создания денежного расхода",
        "Создан HTTP обработчик закрытия смены",
        "Создан HTTP обработчик запроса одиночного заказа",
        "Создан HTTP обработчик оплаты заказа",
        "Создан HTTP обработчик добавления комментария к продажам.",
        "Создан HTTP обработчик оффлайн-логина",
        "Создан HTTP обработчик оффлайн входа",
        "Создан HTTP обработчик оффлайн-логаута",
    };
    // The same modules report in the same places in both rows; the switches change what they say
    // and not when they say it.
    if (everything) {
        expected += {
            "Создан HTTP обработчик создания возврата",
            "Создание HTTP обработчиков справочников",
            "Создан HTTP обработчик формы создания денежного расхода",
            "Создан HTTP обработчик остатков товаров на складе",
            "Создан HTTP обработчик returnineditoff",
            "Создан HTTP обработчик запроса состояния смены",
        };
    } else {
        expected += {
            "HTTP обработчик создания возврата отключён",
            "Создание HTTP обработчиков справочников",
            "HTTP обработчик формы создания денежного расхода отключён",
            "HTTP обработчик остатков товаров на складе отключён",
            "HTTP обработчик returnineditoff отключён",
            "HTTP обработчик запроса состояния смены отключён",
        };
    }
    expected += {
        "Создан HTTP обработчик списка клиентов",
        "Создан HTTP обработчик создания клиента",
        "Создан HTTP обработчик для работы с настройками приложения",
    };
    if (everything) {
        expected += {
            "Создан обработчик cache-запросов",
            "Адрес сервера: " + backend,
            "Проверка SSL сертификата: включена",
            "Proxy timeout: ",
            "Исключены заголовки ответа от сервера: ",
            "Путь к кэшу: " + dataDir,
        };
    } else {
        expected += "Обработчик HTTP кэша отключён";
    }
    // From here on the server is listening. The connectivity check and the updaters come after it,
    // so their lines have to follow the one with the address and port.
    expected += {
        QStringLiteral("Запущен HTTP сервер по адресу: 127.0.0.1:%1").arg(port),
        "Максимальное время обмена данными по TCP: 500 msec",
        "Максимальное количество одновременных соединений: 100",
        "Максимальное время работы обработчика: 80000 msec",
        "Запускаю модуль проверки соединения с интернетом",
        "Запущен модуль проверки соединения с интернетом",
        "Адрес сервера: " + backend + "/quillbox_common/dedovo/off/config",
        "Проверка SSL сертификата: включена",
        "Timeout проверки: 300msec",
        "Периодичность проверки: 300msec",
        "Кол-во проверок: 1",
    };
    if (everything) {
        // The updaters of clients and of static files and the scan for vanishing documents report
        // a start in the other row too; they are not among the keys switched off above.
        expected += {
            "Запущен модуль обновления справочников товаров",
            "Запущен модуль обновления списка клиентов",
            "Запущен модуль обновления списка категорий расходов",
            "Запущен модуль обновления продаж за последние 2 месяца",
            "Запущен модуль обновления файлов статики",
            "Запущен модуль сканирования пропадающих документов",
        };
    } else {
        expected += {
            "Модуль обновления справочников товаров отключён",
            "Запущен модуль обновления списка клиентов",
            "Модуль обновления списка категорий расходов отключён",
            "Модуль обновления продаж за последние 2 месяца отключён",
            "Запущен модуль обновления файлов статики",
            "Запущен модуль сканирования пропадающих документов",
            // Asked for once the start is complete, when the token is known.
            "Невозможно запросить CDN-хосты - не найден токен ЦРПТ!",
        };
    }

    // The environment is taken once all settings are written, so the agent's start finds them
    // complete.
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port, 30000), qPrintable(agent.output().right(3000)));
    // The port opens before the last modules have logged their start. Waiting for the port alone
    // could read the output too early and report lines as missing that were still to come.
    QVERIFY2(agent.waitForOutput(expected.last()), qPrintable(agent.output().right(3000)));
    const QStringList messages = logMessages(agent.output());
    const QString missing = firstOutOfOrder(messages, expected);
    // The failure shows the first line out of place and then the whole log, since the cause is
    // often a message somewhat before or after it.
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not in its place: %1\n\n%2").arg(missing, messages.join('\n'))));
    // The server asks the handlers in this order (each names its routes in
    // that order as the server starts listening).
    static const QRegularExpression route(QStringLiteral("^HTTP маршрут: .* -> (\\w+), "));
    // A handler with several routes logs several lines, and neighbouring repeats are folded into
    // one: StatusHandler, StatusHandler, OutcomeHandler becomes two names. A handler that turns up
    // again after another one is kept twice and fails the comparison.
    QStringList asked;
    for (const QString &message : messages) {
        const QRegularExpressionMatch match = route.match(message);
        if (match.hasMatch() && (asked.isEmpty() || asked.last() != match.captured(1)))
            asked << match.captured(1);
    }
    // The handlers both rows have in common. The device handlers go in front of them and the
    // switchable ones behind.
    QStringList dispatch = {"StatusHandler", "OutcomeHandler", "EditnullCreateHandler", "ShiftCloseHandler",
                            "OrdersGetHandler", "OutcomePayHandler", "CommentHandler", "LoginHandler", "EnterHandler",
                            "LogoutHandler"};
    if (everything) {
        dispatch = QStringList{"EgaisCrmHandler", "ScaleHandler", "PaycardHandler", "CustomerDisplayHandler"} + dispatch
                   + QStringList{"ReturnineditnullHandler", "EditnullHandler", "GoodsHandler", "ReturnineditHandler",
                                 "ShiftStatusHandler"};
    } else {
        // One device handler fewer than above: EgaisCrmHandler is expected only with its module
        // on.
        dispatch = QStringList{"ScaleHandler", "PaycardHandler", "CustomerDisplayHandler"} + dispatch;
    }
    dispatch += {"ClientHandler", "ClientCreateHandler", "SettingsApiHandler"};
    if (everything)
        dispatch += "CacheHandler";
    // The proxy is last here, although its start line is among the first: making order and asking
    // order differ, and the slots decide the second.
    dispatch += {"FavouriteGoodsHandler", "ProxyHandler"};
    QCOMPARE(asked, dispatch);
    // A start with every module on is no start in trouble.
    QVERIFY2(!agent.output().contains("Ошибка инициализации"), qPrintable(agent.output().right(3000)));
    if (everything) {
        // The devices answer through the started agent.
        const QJsonObject weight =
            jsonOf(rawExchange(port, "GET /api/scale/get HTTP/1.1\r\nHost: localhost\r\n\r\n", 20000));
        // The default of -1 makes an answer without an error field, or one that isn't JSON, fail
        // instead of passing as 0.
        QCOMPARE(weight.value("error").toInt(-1), 0);
        QCOMPARE(weight.value("weight").toString(), QString::number(EveryModule::Weight));
    }
    // An agent that started well and is asked to end gives code 0, in contrast to the 2 of a
    // failed start.
    agent.terminate();
    QCOMPARE(agent.exitCode(), 0);
}

// Each row holds settings that switch on one module which can't start, and the three texts that
// must come of it. The values follow the order of the columns: settings, log line, dialog title,
// dialog text.
void TestModuleTable::startErrorEndsTheStart_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("logged"); // the critical line
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // A register family whose library is not installed.
    auto registerOf = [](int driver, const char *section) {
        // The section picks the keys that receive the missing library: with "crm_pirit" they are
        // crm_pirit/library_path and crm_pirit/library_name. The port and device settings are the
        // same for all drivers.
        return QVariantMap{{"cash_register_machine/crm_enabled", true},
                           {"cash_register_machine/driver", driver},
                           {QStringLiteral("%1/library_path").arg(section), "/nonexistent"},
                           {QStringLiteral("%1/library_name").arg(section), "not-installed"},
                           {"crm_pirit/portname", "/dev/ttyS0"},
                           {"crm_atol_10/device_settings", R"({"Port":"USB"})"}};
    };
    auto terminal = [](const char *acquiring) {
        // The name is decoded as UTF-8 because one of the rows passes it in Cyrillic; it must
        // equal the stored choice letter for letter.
        return QVariantMap{{"paycard/paycard_enabled", true},
                           {"paycard/acquiring", QString::fromUtf8(acquiring)},
                           {"paycard/ingenico_arcuslib_path", "/nonexistent"}};
    };
    // A device path that doesn't exist, so opening the port fails at once on any machine, whatever
    // is plugged in there.
    const QString nowhere = QStringLiteral("/nonexistent/ttyUSB7");
    QTest::newRow("Pirit register") << registerOf(CRMSettings::Pirit, "crm_pirit")
                                    << "Не удаётся подключиться к ККМ Viki Print" << "Ошибка инициализации ККМ"
                                    << "Не удаётся подключиться к ККМ VikiPrint";
    QTest::newRow("Shtrih-M register") << registerOf(CRMSettings::ShtrihMClassic, "crm_shtrihm_classic")
                                       << "Не удаётся подключиться к ККМ Штрих-М" << "Ошибка инициализации ККМ"
                                       << "Не удаётся подключиться к ККМ Штрих-М";
    QTest::newRow("ATOL register") << registerOf(CRMSettings::Atol10, "crm_atol_10")
                                   << "Не удаётся подключиться к ККМ Атол(v10)" << "Ошибка инициализации ККМ"
                                   << "Не удаётся подключиться к ККМ Атол(v10)";
    QTest::newRow("CAS scale")
        << QVariantMap{{"scale/scale_enabled", true}, {"scale/scale_type", 1}, {"scale/port", nowhere}}
        << "Не удаётся подключиться к торговым весам CAS" << "Ошибка инициализации торговых весов"
        << "Не удаётся подключиться к торговым весам CAS";
    QTest::newRow("Shtrih-M scale")
        << QVariantMap{{"scale/scale_enabled", true}, {"scale/scale_type", 2}, {"scale/port", nowhere}}
        << "Не удаётся подключиться к торговым весам Штрих-М" << "Ошибка инициализации торговых весов"
        << "Не удаётся подключиться к торговым весам Штрих-М";
    // Types 1 and 2 are used in the rows above; 3 is to be refused for the type itself, so no port
    // is given.
    QTest::newRow("unknown scale type")
        << QVariantMap{{"scale/scale_enabled", true}, {"scale/scale_type", 3}} << "Выбран неизвестный тип весов."
        << "Ошибка инициализации весов." << "Неизвестный тип";
    QTest::newRow("PayMe terminal") << terminal("PayMe") << "Не удаётся подключиться к платежному терминалу"
                                    << "Ошибка инициализации платежного терминала"
                                    << "Не удаётся подключиться к платежному терминалу PayMe";
    QTest::newRow("Ingenico terminal") << terminal("Ingenico (Arcus2)")
                                       << "Не удается подключиться к платежному терминалу Ingenico"
                                       << "Ошибка инициализации платежного терминала"
                                       << "Не удаётся подключиться к платежному терминалу Ingenico";
    QTest::newRow("Sberbank terminal") << terminal("Сбербанк")
                                       << "Не удается подключиться к платежному терминалу Сбербанка (sbrf.dll)"
                                       << "Ошибка инициализации платежного терминала"
                                       << "Не удаётся подключиться к платежному терминалу Сбербанка (sbrf.dll)";
    QTest::newRow("customer display")
        << QVariantMap{{"customer_display/customer_display_enabled", true}, {"customer_display/port_name", nowhere}}
        << "Не удаётся подключиться к дисплею покупателя" << "Ошибка инициализации дисплея покупателя"
        << "Не удаётся подключиться к дисплею покупателя";
    // No device is involved here: the exchange has to refuse a folder that isn't there.
    QTest::newRow("cashier program folder")
        << QVariantMap{{"shtrihm/shtrihm_enabled", true}, {"shtrihm/path", "/nonexistent/cashier"}}
        << "Расположение файлов Штрих-М не найдено" << "Ошибка инициализации Штрих-М"
        << "Расположение файлов Штрих-М не найдено";
}

// Starts the real agent with the settings of one row and expects it to end by itself, with the
// error both in the log and on the terminal.
void TestModuleTable::startErrorEndsTheStart()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QString, logged);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const quint16 port = freeLoopbackPort();
    bindAgent(port, QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    // Written before the agent is made, which gets its environment from the same test environment.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        testEnv().setSetting(it.key(), it.value());

    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    // The test doesn't ask the agent to stop, so an agent that carried on in spite of the error
    // would run into this limit of 30 seconds.
    QVERIFY2(agent.waitForExit(30000), qPrintable(agent.output().right(3000)));
    const QString out = agent.output();
    // Without a display the start error dialog's title and text go to the
    // terminal; the agent ends with code 2.
    QVERIFY2(out.contains(title + ": " + text), qPrintable(out.right(3000)));
    // A whole message is compared here, not a beginning. Log line and dialog text are separate
    // columns because their wording differs in some rows.
    QVERIFY2(logMessages(out).contains(logged), qPrintable(logged));
    QCOMPARE(agent.exitCode(), 2);
    // The start ended there: no later module, no port.
    QVERIFY(!out.contains("Создан обработчик статуса приложения"));
    // In startLinesInOrder() the line checked before this one follows those of all the modules
    // that fail in these rows, so its absence shows that the start stopped at the module and not
    // merely before listening.
    QVERIFY(!out.contains("Запущен HTTP сервер"));
}

// Runs the agent inside the test process, where its timers can be reached, so the minute before
// the first run needn't be waited out.
void TestModuleTable::firstRunAMinuteAfterStart()
{
    // The backend answers everything but the connectivity check, so no
    // "connected" wakes the static files updater before its time.
    FakeBackend backend;
    // The backend is declared ahead of the agent and so outlives it; requests the agent still
    // makes while it ends find a live object.
    QVERIFY(backend.start());
    backend.route("*", "/quillbox_common/dedovo/off/config", {503});
    backend.setFallback({200, {{"Content-Type", "application/json"}}, "[]"});
    // The exchange needs a folder that exists: with a missing one the start would end in an error,
    // as in the rows above.
    QTemporaryDir cashier;
    bindInProcessAgent();
    testEnv().setSetting("app_server/host", backend.hostAndPort());
    testEnv().setSetting("quillbox/pos_3/last_session", "first-run-session");
    // Stamped with the present time, so the stored session counts as just updated.
    testEnv().setSetting("quillbox/pos_3/last_session_update", QDateTime::currentSecsSinceEpoch());
    // Their own timers far off: what comes now comes from the first run.
    testEnv().setSetting("references/goods_update_delay", 3600000);
    // Large against the waits in this test, which are 300 ms of quiet and up to 15 seconds for
    // each request.
    testEnv().setSetting("references/editnull_update_delay", 3600000);
    testEnv().setSetting("cache/static_files", QStringList{"/static/till.js"});
    testEnv().setSetting("shtrihm/shtrihm_enabled", true);
    testEnv().setSetting("shtrihm/path", cashier.path());
    // Flushes the settings to their storage, so that objects made from here on read the values
    // just set.
    QSettings().sync();
    Settings settings;

    StartedAgent agent;
    QVERIFY(agent.started());
    // One single-shot timer of a minute, started once the server listens.
    QList<QTimer *> firstRun;
    // findChildren() searches the whole tree below the agent, so a timer held by a nested object
    // is found too.
    for (QTimer *timer : agent.quillbox.findChildren<QTimer *>()) {
        if (timer->isSingleShot() && timer->isActive() && timer->interval() == 60000)
            firstRun << timer;
    }
    // Exactly one is needed: an empty list would make first() invalid, and with two it would be
    // unclear which one to fire. The pointer is used once more to start the timer early; after it
    // has fired only its address is compared.
    QCOMPARE(firstRun.size(), 1);
    // Each updater's first request, and the exchange's login for its push
    // and pull.
    const QStringList firstRequests = {"/id12/data/clients.php", "/id12/dedovo/off/cache/finoptypes",
                                       "/id12/dedovo/off/cache/outcomes", "/id12/dedovo/off/cache/goods",
                                       "/static/till.js", "/webapi/login.php"};
    // Keeps the event loop running, so a request sent too early has time to reach the backend and
    // be counted.
    QTest::qWait(300);
    for (const QString &path : firstRequests)
        QVERIFY2(backend.requestsTo(path).isEmpty(), qPrintable(path + " asked before the first run"));
    // A minute later, as far as the timer knows.
    firstRun.first()->start(0);
    // start(0) restarts the timer without a delay, and it fires once the event loop runs again,
    // which happens inside these waits. The order among the paths is left open, and each has its
    // own 15 seconds.
    for (const QString &path : firstRequests)
        QTRY_VERIFY2_WITH_TIMEOUT(!backend.requestsTo(path).isEmpty(), qPrintable(path), 15000);
    // Once only: the timer is gone after it fired.
    QTRY_VERIFY(firstRun.size() == 1 && !agent.quillbox.findChildren<QTimer *>().contains(firstRun.first()));
}

QB_REGISTER_TEST(TestModuleTable)
#include "tst_moduletable.moc"
