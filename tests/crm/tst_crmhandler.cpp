// The printer commands over HTTP against the emulated register: dispatch,
// replies, the simple commands, bad input, and one document at a time.
#include "settings/settings.h"
#include "crm/crmhandler.h"
#include "crm/emulator/testcrm.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "rawclient.h"
#include "registerworker.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <QtTest>

namespace {
// The emulator with its pauses shortened a hundredfold, recording what it
// was asked, and with a settable answer about unsent documents.
class RecordingCRM : public TestCRM
{
public:
    RecordingCRM()
    {
        // A pauseOverride of zero or more replaces the length of every pause, whatever was asked;
        // a negative one leaves the hundredfold cut, so 5000 lasts 50 ms.
        setPause([this](int ms) { DeviceWorker::pause(pauseOverride.load() >= 0 ? pauseOverride.load() : ms / 100); });
    }
    // The operator is ignored: a test sets unsent before its request, and the status reply is
    // built from that.
    UnsentOfdInfo unsentOfdDocuments(const QString &) override { return unsent; }
    CrmResult cashIn(int amount, const QString &op) override
    {
        // The brackets make an empty operator visible: a cash-in of 500 without one is recorded as
        // "cashIn 500 []".
        calls << QStringLiteral("cashIn %1 [%2]").arg(amount).arg(op);
        return TestCRM::cashIn(amount, op);
    }
    CrmResult correction(const CorrectionData &data) override
    {
        calls << QStringLiteral("correction %1").arg(data.summCash);
        return TestCRM::correction(data);
    }
    CrmResult paycardSlip(const PaycardSlipData &slip) override
    {
        calls << QStringLiteral("paycardSlip %1").arg(slip.amount);
        return TestCRM::paycardSlip(slip);
    }
    // One mark goes in before the emulated report and one after it. The report pauses in between,
    // so a second report let in too early would put its "x start" ahead of the first "x end".
    CrmResult xReport(const QString &op) override
    {
        calls << QStringLiteral("x start");
        const CrmResult r = TestCRM::xReport(op);
        calls << QStringLiteral("x end");
        return r;
    }
    // Unlike the other overrides this one does not call the emulator; it records the values and
    // answers with a default result, which means success.
    CrmResult setCrmOptions(const CrmOptions &options) override
    {
        calls << QStringLiteral("setCrmOptions %1 %2").arg(options.operatorName, options.autoEncashment ? "true" : "false");
        return {};
    }
    CrmResult setOptions(const QList<ClicheLine> &header, const QList<ClicheLine> &trailer) override
    {
        // Records the number of header lines, of trailer lines and the text of the first header
        // line. value(0) yields a default line for an empty header, where indexing would be out of
        // range.
        calls << QStringLiteral("setOptions %1 %2 %3").arg(header.size()).arg(trailer.size()).arg(header.value(0).text);
        return TestCRM::setOptions(header, trailer);
    }
    UnsentOfdInfo unsent{0, QDateTime()};
    // Filled as the register is called and compared by the tests after the reply has come, when
    // the command has finished.
    QStringList calls;
    // Atomic because a test sets it from its own thread while the register reads it in its pauses.
    // The value -1 means no override.
    std::atomic<int> pauseOverride{-1};
};

// Builds a whole request by hand. Content-Length is the size in bytes, not characters, which
// matters for the Cyrillic bodies: a smaller number would cut the JSON short, a larger one would
// leave the server waiting for the rest.
QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &body = QByteArray())
{
    return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}
} // namespace

// Each test talks to a real server over a local socket. init() builds the chain of register,
// worker, handler and server anew, ask() sends one request and parses the reply, and the recorded
// calls show what reached the register.
class TestCrmHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void statusReply();
    void unsentDocuments_data();
    void unsentDocuments();
    void dispatchRules_data();
    void dispatchRules();
    void noRegisterConfigured();
    void optionsRequest();
    void secretsNeverLogged();
    void zReportOnClosedShift();
    void cashInOperators();
    void clicheOptions();
    void registerOptionsSaved();
    void oneDocumentAtATime();
    void waitingTooLongIsBusy();

private:
    // The port is read at each call because init() gets a new one for every test.
    RawReply ask(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw, 20000)); }

    Settings *m_settings = nullptr;
    HttpServer *m_server = nullptr;
    // The register, worker and handler are not deleted in cleanup(); all three are created with
    // m_server passed in, and it is deleted there.
    RecordingCRM *m_crm = nullptr;
    DeviceWorker *m_worker = nullptr;
    CRMHandler *m_handler = nullptr;
};

// Runs before every test and every data row, so no shift state, recorded call or saved option
// carries over.
void TestCrmHandler::init()
{
    // Must come before Settings is created, so that the object does not start from values an
    // earlier test has saved.
    testEnv().clearSettings();
    m_settings = new Settings;
    m_server = new HttpServer;
    m_server->setReadWriteTimeout(5000);
    m_crm = new RecordingCRM;
    // The worker comes before the handler, which needs both it and the register to pass commands
    // on.
    m_worker = startOnWorker(m_crm, m_server);
    m_handler = registerHandler(m_crm, m_worker, DatabaseSet(), nullptr, m_server);
    // The key is the operator_email of a request and the value is what the register receives as
    // operator. One known address is enough, since cashInOperators() uses another as the stranger.
    m_handler->setOperators({{"kassir@shop.ru", "30"}});
    m_server->addHandler(m_handler);
    // Port 0 lets the system choose a free port, so parallel runs do not collide; serverPort()
    // tells which one it was.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestCrmHandler::cleanup()
{
    // The reverse of the order in init(): the server goes while the settings still exist.
    delete m_server;
    delete m_settings;
}

void TestCrmHandler::statusReply()
{
    const RawReply r = ask(request("GET", "/api/printer/status"));
    QCOMPARE(r.status, 200);
    // The line breaks on both sides make this match a whole header line, so a longer value or a
    // header name with a prefix would not pass.
    QVERIFY(r.raw.contains("\r\nAccess-Control-Allow-Origin: *\r\n"));
    QVERIFY(r.raw.contains("\r\nAccess-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept, Idempotency-Key\r\n"));
    QVERIFY(r.raw.contains("\r\nContent-Type: application/json; charset=UTF-8\r\n"));
    const QJsonObject s = r.json();
    // The defaults in these checks are chosen to differ from the expected value: a missing error
    // reads as -1, a missing day_opened as true. An absent field therefore fails instead of
    // passing as 0 or false.
    QCOMPARE(s.value("error").toInt(-1), 0);
    QCOMPARE(s.value("driver").toString(), QStringLiteral("TestCRM"));
    QCOMPARE(s.value("54fz").toBool(true), false);
    // The whole object is compared, so with nothing waiting there must be no first_doc_date
    // either.
    QCOMPARE(s.value("not_push_ofd_doc").toObject(), (QJsonObject{{"count", 0}}));
    QCOMPARE(s.value("day_opened").toBool(true), false);
    QCOMPARE(s.value("shift_exceed_24h").toBool(true), false);
    QCOMPARE(s.value("rec").toString(), QStringLiteral("normal"));
    QCOMPARE(s.value("document_lines").toObject(), (QJsonObject{{"header", 3}, {"trailer", 3}}));
    QCOMPARE(s.value("line_length").toInt(), 32);
    QCOMPARE(s.value("item_max_length").toInt(), 255);
    QCOMPARE(s.value("description_length").toInt(), 255);
    QCOMPARE(s.value("message_max_length").toInt(), 255);
    QCOMPARE(s.value("quantity_decimal_places").toInt(), 3);
    QCOMPARE(s.value("additional").toObject(), QJsonObject());
    QCOMPARE(s.value("force_slip_print").toBool(), true);
    // Offline until the checker reports the backend.
    QCOMPARE(s.value("is_offline").toBool(), true);
    m_handler->inetConnected();
    // The second request uses POST where the first used GET, so this also shows that status
    // accepts both methods.
    QCOMPARE(ask(request("POST", "/api/printer/status")).json().value("is_offline").toBool(), false);
}

void TestCrmHandler::unsentDocuments_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<bool>("warned");
    QTest::newRow("none") << 0 << QJsonObject{{"count", 0}} << false;
    // A count of -1 is passed on to the client as it is, without a date, and is the one case here
    // that logs a warning.
    QTest::newRow("unreadable") << -1 << QJsonObject{{"count", -1}} << true;
    // The date is written day first, so 5 March 2024 gives "05.03.2024", with zeros in front of
    // single digits.
    QTest::newRow("two waiting") << 2 << QJsonObject{{"count", 2}, {"first_doc_date", "05.03.2024 07:08:09"}} << false;
}

void TestCrmHandler::unsentDocuments()
{
    QFETCH(int, count);
    QFETCH(QJsonObject, expected);
    QFETCH(bool, warned);
    // All rows get the same date, so its absence from the first two replies is decided by the
    // count and not by a missing date.
    m_crm->unsent = {count, QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))};
    LogCapture log;
    QCOMPARE(ask(request("GET", "/api/printer/status")).json().value("not_push_ofd_doc").toObject(), expected);
    // Compared with the flag rather than just verified, so the rows without a warning also prove
    // that none is logged.
    QCOMPARE(log.contains("Ошибка получения количества неотправленных чеков в ОФД"), warned);
}

void TestCrmHandler::dispatchRules_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("description");

    const QString unknown = "Неизвестная обработчику команда для ККТ";
    const QString malformed = "Неправильно сформирован запрос.";
    // The method is part of the command: sale and cash-in exist for POST, yet by GET they get the
    // same answer as a path that does not exist.
    QTest::newRow("GET sale is unknown") << QByteArray("GET") << QByteArray("/api/printer/sale") << QByteArray() << 400 << 400 << unknown;
    QTest::newRow("unknown path") << QByteArray("POST") << QByteArray("/api/printer/teleport") << QByteArray() << 400 << 400 << unknown;
    QTest::newRow("GET cash-in") << QByteArray("GET") << QByteArray("/api/printer/cash-in") << QByteArray() << 400 << 400 << unknown;
    // Both unimplemented commands give the same text, but purchase answers 500 and services 400,
    // in the HTTP status and in the error field alike.
    QTest::newRow("purchase refused") << QByteArray("POST") << QByteArray("/api/printer/purchase") << QByteArray("{}") << 500 << 500
                                      << "Не реализовано.";
    QTest::newRow("services refused") << QByteArray("POST") << QByteArray("/api/printer/services") << QByteArray("{}") << 400 << 400
                                      << "Не реализовано.";
    // The amount must be a JSON number. The text "100" is not converted, and a missing amount is
    // refused in the same way rather than taken as 0.
    QTest::newRow("cash-in, amount as text") << QByteArray("POST") << QByteArray("/api/printer/cash-in")
                                             << QByteArray(R"({"amount":"100"})") << 400 << 400 << malformed;
    QTest::newRow("cash-out, not JSON") << QByteArray("POST") << QByteArray("/api/printer/cash-out") << QByteArray("amount=5")
                                        << 400 << 400 << malformed;
    QTest::newRow("cash-in, no amount") << QByteArray("POST") << QByteArray("/api/printer/cash-in") << QByteArray("{}") << 400
                                        << 400 << malformed;
    // The array holds 2097152 digits. The size alone must not break the exchange: the client still
    // gets an ordinary 400 reply.
    QTest::newRow("cash-in, huge body") << QByteArray("POST") << QByteArray("/api/printer/cash-in")
                                        << QByteArray("{\"amount\":[") + QByteArray(2 * 1024 * 1024, '1') + "]}" << 400
                                        << 400 << malformed;
    // This text has no full stop at the end, unlike malformed above, so the shared constant cannot
    // be used here.
    QTest::newRow("cliché, lines not an object") << QByteArray("POST") << QByteArray("/api/printer/set_options")
                                                 << QByteArray(R"({"lines":[]})") << 400 << 400
                                                 << "Неправильно сформирован запрос";
    // Numbers the register cannot take never reach it.
    const QByteArray sale = R"({"type":1,"additional":{},"messages":[],"check":{"doc_num":"1"},)";
    QTest::newRow("cash-in, negative") << QByteArray("POST") << QByteArray("/api/printer/cash-in")
                                       << QByteArray(R"({"amount":-500})") << 400 << 400
                                       << "Недопустимое значение amount: -500 (от 0 до 2147483647)";
    // 1e20 does not fit a 32-bit integer, whose largest value is 2147483647. The message shows the
    // number as received, in the short form 1e+20, not a converted one.
    QTest::newRow("cash-out, beyond 32 bits") << QByteArray("POST") << QByteArray("/api/printer/cash-out")
                                              << QByteArray(R"({"amount":1e20})") << 400 << 400
                                              << "Недопустимое значение amount: 1e+20 (от 0 до 2147483647)";
    // Every amount of every document, the correction and the card slip too.
    const struct
    {
        // One row is a name, the path, the body and the part of the message that names the field
        // with its value.
        const char *name;
        const char *path;
        QByteArray body;
        const char *shown;
    } amounts[] = {
        {"correction, negative cash", "/api/printer/correction", R"({"summ":100,"summ_cash":-100})", "summ_cash: -100"},
        {"correction, 3e9 by card", "/api/printer/correction", R"({"summ":100,"summ_cashless":3e9})",
         "summ_cashless: 3000000000"},
        {"correction, 1e308 tax", "/api/printer/correction", R"({"summ":100,"summ_tax_18":1e308})",
         "summ_tax_18: 1e+308"},
        {"correction, negative sum", "/api/printer/correction", R"({"summ":-1})", "summ: -1"},
        {"card slip, negative", "/api/printer/paycard", R"({"amount":-100})", "amount: -100"},
        {"card slip, 3e9", "/api/printer/paycard", R"({"amount":3e9})", "amount: 3000000000"},
        {"card slip, 1e308", "/api/printer/paycard", R"({"amount":1e308})", "amount: 1e+308"},
        {"sale, prepayment 3e9", "/api/printer/sale",
         sale + R"("payment":100,"prepayment":3e9,"items":[{"quantity":1000,"unit_price":100}]})",
         "prepayment: 3000000000"},
        {"sale, negative rounding discount", "/api/printer/sale",
         sale + R"("payment":100,"trunc_discount":-5,"items":[{"quantity":1000,"unit_price":100}]})",
         "trunc_discount: -5"},
    };
    // Puts the field and value into the common message: "summ_cash: -100" gives "Недопустимое
    // значение summ_cash: -100 (от 0 до 2147483647)". Note that 3e9 is shown in full as
    // 3000000000, while 1e308 keeps its exponent.
    for (const auto &a : amounts)
        QTest::newRow(a.name) << QByteArray("POST") << QByteArray(a.path) << a.body << 400 << 400
                              << QStringLiteral("Недопустимое значение %1 (от 0 до 2147483647)").arg(a.shown);
    // The sale prefix is an unfinished object that ends with a comma, so each row that uses it has
    // to add at least one more field and the closing brace.
    QTest::newRow("sale, payment beyond 32 bits")
        << QByteArray("POST") << QByteArray("/api/printer/sale")
        << sale + R"("payment":1e20,"items":[{"quantity":1000,"unit_price":100}]})" << 400 << 400
        << "Недопустимое значение payment: 1e+20 (от 0 до 2147483647)";
    // The limits hold inside the items too: the payment of 100 is fine here, and the price of one
    // position is enough to refuse the sale.
    QTest::newRow("sale, negative price")
        << QByteArray("POST") << QByteArray("/api/printer/sale")
        << sale + R"("payment":100,"items":[{"quantity":1000,"unit_price":-100}]})" << 400 << 400
        << "Недопустимое значение unit_price: -100 (от 0 до 2147483647)";
    QTest::newRow("sale, quantity beyond 32 bits")
        << QByteArray("POST") << QByteArray("/api/printer/sale")
        << sale + R"("payment":100,"items":[{"quantity":1e20,"unit_price":100}]})" << 400 << 400
        << "Недопустимое значение quantity: 1e+20 (от 0 до 2147483647)";
    // A string in the items list refuses the whole sale; the position is not skipped.
    QTest::newRow("sale, item not an object")
        << QByteArray("POST") << QByteArray("/api/printer/sale") << sale + R"("payment":100,"items":["Хлеб"]})" << 400
        << 400 << "Позиция чека должна быть объектом";
    // Unlike cash-in and sale, the Z report may be asked for by GET. On a closed shift it counts
    // as success, 200 with error 0, and only the description tells that nothing was printed. The
    // shift is closed because init() made a new register for this row.
    QTest::newRow("GET z-report accepted") << QByteArray("GET") << QByteArray("/api/printer/z-report") << QByteArray() << 200
                                           << 0 << "Попытка снять Z-отчёт при закрытой смене";
    // The empty body shows that this command needs no JSON at all.
    QTest::newRow("x-report") << QByteArray("POST") << QByteArray("/api/printer/x-report") << QByteArray() << 200 << 0 << "OK";
    QTest::newRow("egais slip test") << QByteArray("POST") << QByteArray("/api/printer/egais-slip-test") << QByteArray("{}")
                                     << 200 << 0 << "OK";
}

void TestCrmHandler::dispatchRules()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, httpStatus);
    QFETCH(int, error);
    QFETCH(QString, description);
    const RawReply r = ask(request(method, path, body));
    QCOMPARE(r.status, httpStatus);
    // The HTTP status and the error field are checked apart because they can differ: an accepted
    // command has 200 and 0. The default -1 keeps a missing field from passing as 0.
    QCOMPARE(r.json().value("error").toInt(-1), error);
    QCOMPARE(r.json().value("description").toString(), description);
    // The connection flag is part of every reply in the table, refusals included.
    QVERIFY(r.json().contains("is_offline"));
    // None of the rows may bring a cash-in, correction or card slip to the register, so a refusal
    // has to come before the call. The filter matches part of a string, so the amounts recorded
    // after the name do not matter.
    QVERIFY(m_crm->calls.filter("cashIn").isEmpty());
    QVERIFY(m_crm->calls.filter("correction").isEmpty());
    QVERIFY(m_crm->calls.filter("paycardSlip").isEmpty());
}

void TestCrmHandler::noRegisterConfigured()
{
    // A server of its own is needed, as the one from init() already has a handler with a register.
    // The null register and worker stand for a till without one.
    HttpServer server;
    auto *handler = registerHandler(nullptr, nullptr, DatabaseSet(), nullptr, &server);
    server.addHandler(handler);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // The path "whatever" gets the same answer as the real commands, so the missing register is
    // noticed before the command is looked up.
    for (const QByteArray &path : {QByteArray("/api/printer/status"), QByteArray("/api/printer/x-report"),
                                   QByteArray("/api/printer/sale"), QByteArray("/api/printer/whatever")}) {
        const QByteArray raw = rawExchange(server.serverPort(), request("POST", path, "{}"));
        QVERIFY2(raw.startsWith("HTTP/1.1 500 "), path.constData());
        // Skips the headers: the blank line that ends them is four bytes long, and the body starts
        // right after it.
        const QJsonObject json = QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
        // The error in the body is 100 although the HTTP status is 500, so a client can tell this
        // case from other failures.
        QCOMPARE(json.value("error").toInt(), 100);
        QCOMPARE(json.value("description").toString(), QStringLiteral("Соединение с ККТ не настроено."));
    }
}

void TestCrmHandler::optionsRequest()
{
    LogCapture log;
    // A browser sends OPTIONS before a cross-origin POST and needs the allow headers in the
    // answer. The request is answered before any command is run, hence 204 without a JSON body.
    const RawReply r = ask(request("OPTIONS", "/api/printer/sale"));
    QCOMPARE(r.status, 204);
    QVERIFY(r.raw.contains("\r\nAccess-Control-Allow-Origin: *\r\n"));
    QVERIFY(r.raw.endsWith("\r\n\r\n")); // no body
    QVERIFY(log.contains("Тип HTTP запроса - OPTIONS. Пропускаю запрос."));
}

void TestCrmHandler::secretsNeverLogged()
{
    LogCapture log;
    // The command is unknown, so nothing is run, but its body still goes through logging. The
    // secrets sit both at the top level and inside a nested object, so hiding only top-level
    // fields would fail.
    ask(request("POST", "/api/printer/no-such-command",
                R"({"operator_password":"s3cret-pass","nested":{"access_token":"t0ken-value"},"session":"sess-value"})"));
    // Joined into one text so that a single search covers all messages captured during the
    // request.
    const QString all = log.messages().join('\n');
    for (const char *secret : {"s3cret-pass", "t0ken-value", "sess-value"})
        QVERIFY2(!all.contains(QLatin1String(secret)), secret);
    // A hidden value is replaced by its length: "s3cret-pass" has 11 characters. This also proves
    // that the body was logged at all; without it the checks above would pass on an empty log.
    QVERIFY2(all.contains("\"operator_password\":11"), qPrintable(all.right(500)));
}

void TestCrmHandler::zReportOnClosedShift()
{
    // With the shift closed the reply carries the failure text in message, although
    // dispatchRules() shows the same request giving 200 and error 0.
    QCOMPARE(ask(request("POST", "/api/printer/z-report")).json().value("message").toString(),
             QStringLiteral("Ошибка печати Z-отчета"));
    // Any successful cash-in opens the emulated shift, which is what turns the next report from
    // refused to printed.
    QCOMPARE(ask(request("POST", "/api/printer/cash-in", R"({"amount":100})")).status, 200);
    const RawReply printed = ask(request("POST", "/api/printer/z-report"));
    QCOMPARE(printed.status, 200);
    QCOMPARE(printed.json().value("description").toString(), QStringLiteral("OK"));
}

void TestCrmHandler::cashInOperators()
{
    LogCapture log;
    QCOMPARE(ask(request("POST", "/api/printer/cash-in", R"({"amount":150000,"operator_email":"kassir@shop.ru"})")).status, 200);
    QCOMPARE(ask(request("POST", "/api/printer/cash-in", R"({"amount":500,"operator_email":"stranger@shop.ru"})")).status, 200);
    // The known address is replaced by its value 30. The unknown one does not stop the operation:
    // the register gets an empty operator, the reply is still 200, and the log names the address.
    QCOMPARE(m_crm->calls, (QStringList{"cashIn 150000 [30]", "cashIn 500 []"}));
    QVERIFY(log.contains("Оператор stranger@shop.ru не найден"));
    // The cash-in opened the emulated shift.
    QCOMPARE(ask(request("GET", "/api/printer/status")).json().value("day_opened").toBool(), true);
}

void TestCrmHandler::clicheOptions()
{
    const QByteArray body = R"({"lines":{"header":[{"line":1,"text":"ООО Ромашка","width":"double"},{"line":2,"text":"ИНН 7700000000"}],
                                          "trailer":[{"line":1,"text":"Спасибо!"}]}})";
    QCOMPARE(ask(request("POST", "/api/printer/set_options", body)).status, 200);
    // Two header lines, one trailer line and the first header text. The whole list is compared, so
    // the register was called once.
    QCOMPARE(m_crm->calls, QStringList{"setOptions 2 1 ООО Ромашка"});

    // Opens the shift. The body sent next is the same one that was accepted above, so the refusal
    // can come only from the shift state.
    ask(request("POST", "/api/printer/cash-in", R"({"amount":1})"));
    const RawReply refused = ask(request("POST", "/api/printer/set_options", body));
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.json().value("description").toString(), QStringLiteral("Попытка установить настройки ККТ при открытой смене"));
}

void TestCrmHandler::registerOptionsSaved()
{
    // The register takes the values themselves; the settings are written on
    // the application's thread (their section refuses a write from any
    // other).
    QCOMPARE(ask(request("POST", "/api/printer/set_crm_options", R"({"operator_name":"Иванова","auto_encashment":true})")).status,
             200);
    QCOMPARE(m_crm->calls, QStringList{"setCrmOptions Иванова true"});
    // A new object is used instead of m_settings, so the values must have reached the storage and
    // not just the memory of the running program.
    Settings next;
    QCOMPARE(next.crm()->operatorName(), QStringLiteral("Иванова"));
    QCOMPARE(next.crm()->autoEncashment(), true);
    // A body that is not a JSON object changes nothing.
    const RawReply refused = ask(request("POST", "/api/printer/set_crm_options", "operator_name=x"));
    // The refusal happens before anything is saved; the object read next still has both earlier
    // values.
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.json().value("description").toString(), QStringLiteral("Неправильно сформирован запрос"));
    Settings unchanged;
    QCOMPARE(unchanged.crm()->operatorName(), QStringLiteral("Иванова"));
    QCOMPARE(unchanged.crm()->autoEncashment(), true);
    // A JSON object with fields of the wrong type is not refused like a broken body. The number 5
    // becomes an empty name and the text "yes" becomes false, and both overwrite what was saved
    // before.
    ask(request("POST", "/api/printer/set_crm_options", R"({"operator_name":5,"auto_encashment":"yes"})"));
    Settings third;
    QCOMPARE(third.crm()->operatorName(), QString());
    QCOMPARE(third.crm()->autoEncashment(), false);
}

void TestCrmHandler::oneDocumentAtATime()
{
    // Raises the report from 50 ms to 300 ms, so that a request sent 100 ms later surely arrives
    // while it is still printing.
    m_crm->pauseOverride = 300;
    RawClient first(m_server->serverPort());
    RawClient second(m_server->serverPort());
    // The second request arrives while the first report is printing.
    QTimer::singleShot(100, [&] { second.send(request("POST", "/api/printer/x-report")); });
    // The timer is armed before this line, so its 100 ms run from about the moment the first
    // request goes out.
    first.send(request("POST", "/api/printer/x-report"));
    const QByteArray a = first.readReply();
    const QByteArray b = second.readReply();
    QVERIFY(a.startsWith("HTTP/1.1 200 "));
    // The second client is made to wait, not refused: the rest of the first report, about 200 ms,
    // is within the worker's limit here.
    QVERIFY(b.startsWith("HTTP/1.1 200 "));
    // The second report started only after the first had returned.
    QCOMPARE(m_crm->calls, (QStringList{"x start", "x end", "x start", "x end"}));
}

void TestCrmHandler::waitingTooLongIsBusy()
{
    // The report has to outlast the second client's patience: that request comes at 100 ms and
    // gives up after 200 more, at about 300, while the first report runs to 1500.
    m_crm->pauseOverride = 1500;
    m_worker->setMaxWait(200);
    RawClient first(m_server->serverPort());
    RawClient second(m_server->serverPort());
    QTimer::singleShot(100, [&] { second.send(request("POST", "/api/printer/x-report")); });
    first.send(request("POST", "/api/printer/x-report"));
    // The second client is read first because its refusal comes while the first report is still
    // running.
    const QByteArray busy = second.readReply();
    QVERIFY2(busy.startsWith("HTTP/1.1 500 "), busy.constData());
    QVERIFY(busy.contains("ККТ занята печатью другого документа"));
    // Turning the second request away does not disturb the document being printed.
    QVERIFY(first.readReply().startsWith("HTTP/1.1 200 "));
    // A single pair of marks: the refused report was dropped from the queue and did not run later,
    // once the register became free.
    QCOMPARE(m_crm->calls, (QStringList{"x start", "x end"}));
}

QB_REGISTER_TEST(TestCrmHandler)
#include "tst_crmhandler.moc"
