// The card endpoint over HTTP against the terminals' stand-ins, with the
// slips printed on the emulated register: the request errors, payment,
// decline, cancellation, refund and reconciliation through the Ingenico
// stand-in library; the Sberbank and PayMe simulators; a repeat with a
// request key; two payments at once.
#include "arcusfolder.h"
#include "crm/crmhandler.h"
#include "crm/emulator/testcrm.h"
#include "devices/deviceregistry.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "paycard/ingenico/ingenicopaycard.h"
#include "paycard/paycarddrivers.h"
#include "paycard/paycardhandler.h"
#include "paycard/payme/paymepaycard.h"
#include "paycard/sber/ingenicosberpaycard.h"
#include "rawclient.h"
#include "registerworker.h"
#include "settings/settings.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QMutex>
#include <QtTest>

namespace {
// The emulated register keeping the slips it printed.
class SlipRegister : public TestCRM
{
public:
    // The lock is held until TestCRM::paycardSlip has returned, so a reader that finds the new
    // slip through slips() knows that the base class has finished with it. QMutex is not
    // recursive, so nothing called from here may call slips().
    CrmResult paycardSlip(const PaycardSlipData &slip) override
    {
        QMutexLocker lock(&m_mutex);
        m_slips << slip;
        return TestCRM::paycardSlip(slip);
    }
    // Returns a copy taken under the lock. The test thread can then walk the list while the
    // register's worker adds the next slip.
    QList<PaycardSlipData> slips() const
    {
        QMutexLocker lock(&m_mutex);
        return m_slips;
    }

private:
    // Mutable because slips() is const and still has to lock.
    mutable QMutex m_mutex;
    QList<PaycardSlipData> m_slips;
};

// Builds the raw text of one request. The Content-Length header counts bytes, not characters, so
// Cyrillic in a UTF-8 body counts double: a body of "{}" gives 2, no body gives 0. An empty key
// leaves the Idempotency-Key header out altogether, which makes the request an ordinary one with
// no protection against repeats.
QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                   const QByteArray &key = {})
{
    return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n"
           + (key.isEmpty() ? QByteArray() : "Idempotency-Key: " + key + "\r\n")
           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Which driver start() builds. NoTerminal builds none and leaves m_terminal null.
enum Terminal { NoTerminal, Ingenico, Sber, Payme };
} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so no slip, terminal call
// or stored key passes from one to the next. After init() the server exists but does not listen; a
// test calls start() first, or wires the endpoint by hand as libraryNotLoaded() does, and then
// sends its requests with ask() or with its own RawClient. What happened is read from three
// places: the reply, the calls the Arcus folder recorded, and the slips the register kept.
class TestPaycardHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void withoutTerminal_data();
    void withoutTerminal();
    void requestErrors_data();
    void requestErrors();
    void information();
    void ingenicoPayment();
    void declineStillPrintsTheSlip();
    void cancelRefundReconciliation();
    void reconciliationFailureAnswersEmpty();
    void libraryNotLoaded();
    void limits_data();
    void limits();
    void sberPayment();
    void paymePaymentAndUnsupported();
    void repeatWithKeyChargesOnce_data();
    void repeatWithKeyChargesOnce();
    void repeatWhileAtTheTerminal();
    void twoPaymentsOneAfterTheOther();
    void offlineFlag();

private:
    // The endpoint with the terminal of the kind, opened in its thread.
    void start(Terminal kind, const QVariantMap &simulator = {});
    // One request and its parsed reply, waiting until the reply is there. The port is read at each
    // call because it is known only once listen() has run. Tests that need two requests in flight
    // use RawClient directly.
    RawReply ask(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw, 30000)); }

    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    HttpServer *m_server = nullptr;
    // Used directly by the test thread for slips() only; printing reaches it through
    // m_registerWorker.
    SlipRegister *m_register = nullptr;
    DeviceWorker *m_registerWorker = nullptr;
    ArcusFolder *m_arcus = nullptr;
    // Null unless a test has a terminal; start() decides by this pointer whether there is a driver
    // to open, so it has to be null when a test begins.
    AbstractPaycard *m_terminal = nullptr;
    PaycardHandler *m_handler = nullptr;
};

// Prepares all that does not depend on the kind of terminal. Settings are cleared before the
// Settings object is created, so values left by an earlier test are gone by then.
void TestPaycardHandler::init()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    m_dbs = new TestDatabases;
    m_server = new HttpServer;
    m_register = new SlipRegister;
    m_registerWorker = startOnWorker(m_register, m_server);
    // The register's own endpoint on the same server: it answers while the
    // terminal works.
    m_server->addHandler(registerHandler(m_register, m_registerWorker, m_dbs->set, nullptr, m_server));
    // Holds the terminal library that the Ingenico tests load, and records each call made to it.
    // Without an installed library those tests would fail later with a less telling message, hence
    // the check that follows.
    m_arcus = new ArcusFolder;
    QVERIFY(m_arcus->installed());
}

void TestPaycardHandler::cleanup()
{
    // The server goes first, while the databases and the Arcus folder still exist: the handlers on
    // it were given the databases, and the Ingenico driver was given the folder's path.
    delete m_server;
    // The handler and the terminal are not deleted here, only forgotten. A stale m_terminal would
    // make start(NoTerminal) submit init() to a driver of the previous test.
    m_handler = nullptr;
    m_terminal = nullptr;
    delete m_arcus;
    delete m_dbs;
    delete m_settings;
}

// Builds the driver, opens it on its worker, joins it with the register in a PaycardHandler and
// only then starts listening, so no request can arrive before the terminal is ready. The simulator
// options reach the Sberbank and PayMe drivers; the Ingenico one ignores them. Call it once per
// test.
void TestPaycardHandler::start(Terminal kind, const QVariantMap &simulator)
{
    // Stays null without a terminal and is passed to the handler like that, together with the null
    // driver.
    DeviceWorker *worker = nullptr;
    switch (kind) {
    case NoTerminal:
        break;
    case Ingenico:
        // The last argument is the currency code; ingenicoPayment() finds the same 643 in the call
        // that reached the library.
        m_terminal = new IngenicoPaycard(m_arcus->path(), ArcusFolder::libraryName(), QStringLiteral("643"));
        break;
    case Sber:
        m_terminal = new IngenicoSberPaycard(true, simulator);
        break;
    case Payme: {
        auto *payme = new PaymePaycard(true, simulator);
        payme->setLogin(QStringLiteral("shop"));
        payme->setPassword(QStringLiteral("pw"));
        // This id comes back in the "additional" part of the answers and in the slip, where
        // information() and paymePaymentAndUnsupported() look for it.
        payme->setDeviceId(QStringLiteral("reader-7"));
        m_terminal = payme;
        break;
    }
    }
    if (m_terminal) {
        worker = startOnWorker(m_terminal, m_server, TerminalTurnWait);
        // Empty means that the worker has not answered yet, false that init() failed. A plain bool
        // could not tell the two apart.
        std::optional<bool> opened;
        // A local copy, so that the job run in the worker's thread captures the driver alone and
        // not the test object.
        AbstractPaycard *terminal = m_terminal;
        // The first function runs on the terminal's worker, the second takes its result back.
        // QTRY_VERIFY below keeps the event loop turning while it waits, which a plain QVERIFY
        // would not do.
        worker->submit<bool>(m_server, std::function<bool()>([terminal] { return terminal->init(); }),
                             std::function<void(const bool &)>([&opened](const bool &ok) { opened = ok; }));
        QTRY_VERIFY(opened.has_value());
        QVERIFY(*opened);
    }
    // Gives the handler the same register and worker that serve the printer endpoint, so slips and
    // printer requests go through one queue.
    const Device crm{DeviceKind::Register, m_register, m_registerWorker, false};
    m_handler = new PaycardHandler(m_terminal, worker, DeviceLink(crm), DeviceDatabases::share(m_dbs->set), m_server);
    m_server->addHandler(m_handler);
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide; ask() reads the number chosen.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

// The HTTP status and the "error" in the body are separate columns because they differ: a missing
// terminal is 500 with 100, an unknown command 400 with 400. Only the information request
// succeeds.
void TestPaycardHandler::withoutTerminal_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("warning");
    QTest::newRow("information") << QByteArray("GET") << QByteArray("/api/paycard/") << 200 << 0 << QString();
    QTest::newRow("payment") << QByteArray("POST") << QByteArray("/api/paycard/pay") << 500 << 100
                             << "Платежная система не подключена";
    QTest::newRow("cancellation") << QByteArray("POST") << QByteArray("/api/paycard/cancel") << 500 << 100
                                  << "Платежная система не подключена";
    QTest::newRow("refund") << QByteArray("POST") << QByteArray("/api/paycard/refund") << 500 << 100
                            << "Платежная система не подключена";
    QTest::newRow("reconciliation") << QByteArray("POST") << QByteArray("/api/paycard/reconciliationReport") << 500
                                    << 100 << "Платежная система не подключена";
    // An unknown command is reported as such even with no terminal, so the command is recognised
    // before the terminal is looked for.
    QTest::newRow("unknown") << QByteArray("GET") << QByteArray("/api/paycard/pay") << 400 << 400
                             << "Неизвестная команда обработчику платежных карт";
}

void TestPaycardHandler::withoutTerminal()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(QString, warning);
    start(NoTerminal);
    // Created after start(), so a warning found in it comes from the request and not from the
    // opening of the devices.
    LogCapture log;
    // All rows send the same body. For the refund it lacks the RRN, yet 100 is expected and not
    // 402: the missing terminal is reported before the fields are checked.
    const RawReply reply = ask(request(method, path, R"({"amount":10})"));
    QCOMPARE(reply.status, status);
    const QJsonObject body = reply.json();
    // The default of -1 makes an answer without "error" fail; with the usual default of 0 it would
    // pass for success.
    QCOMPARE(body.value("error").toInt(-1), error);
    // The default is the opposite of the expected value, so a missing flag fails the check too.
    QCOMPARE(body.value("is_offline").toBool(true), false);
    QVERIFY(!body.contains("acquiring"));
    // Only the information row expects error 0, and only its answer is asked for "enabled".
    if (error == 0)
        QCOMPARE(body.value("enabled").toBool(true), false);
    if (!warning.isEmpty())
        QVERIFY(log.contains(QtWarningMsg, warning));
    QCOMPARE(reply.values("Content-Type"), QList<QByteArray>{"application/json; charset=UTF-8"});
    QCOMPARE(reply.values("Access-Control-Allow-Origin"), QList<QByteArray>{"*"});
    // value(0) gives an empty array when the header is missing, so the check fails instead of
    // reading past the end of the list. Only the beginning is compared; further header names may
    // follow.
    QVERIFY(reply.values("Access-Control-Allow-Headers").value(0).startsWith("Origin, X-Requested-With, Content-Type, Accept"));
}

// The rows follow the order in which a request is refused: unknown command (400), a body that is
// not a JSON object (401), a missing or unusable field (402), then for payments an amount below
// (403) or above (404) the limits. All but the first group answer with HTTP status 500.
void TestPaycardHandler::requestErrors_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("warning");
    const QString unknown = QStringLiteral("Неизвестная команда обработчику платежных карт");
    const QString notJson = QStringLiteral("Не могу распарсить JSON");
    QTest::newRow("GET pay") << QByteArray("GET") << QByteArray("/api/paycard/pay") << QByteArray() << 400 << 400 << unknown;
    // The body is empty, yet the answer is 400 and not 401: the command is judged before the body
    // is parsed.
    QTest::newRow("POST information") << QByteArray("POST") << QByteArray("/api/paycard") << QByteArray() << 400 << 400 << unknown;
    QTest::newRow("pay/ and more") << QByteArray("POST") << QByteArray("/api/paycard/pay/now") << QByteArray(R"({"amount":1})")
                                   << 400 << 400 << unknown;
    QTest::newRow("another command") << QByteArray("POST") << QByteArray("/api/paycard/balance") << QByteArray("{}") << 400
                                     << 400 << unknown;
    // Valid JSON, but an array; it gets the same 401 as text that cannot be parsed.
    QTest::newRow("pay, not an object") << QByteArray("POST") << QByteArray("/api/paycard/pay") << QByteArray("[1]") << 500
                                        << 401 << notJson;
    // An amount in quotes is not converted to a number but treated as if it were absent.
    QTest::newRow("pay, amount a string") << QByteArray("POST") << QByteArray("/api/paycard/pay")
                                          << QByteArray(R"({"amount":"100"})") << 500 << 402 << "Не указана сумма оплаты";
    // The trailing slash still means "pay": the error is the missing amount, not an unknown
    // command. Compare "pay/now" above, which is refused as unknown.
    QTest::newRow("pay, no amount") << QByteArray("POST") << QByteArray("/api/paycard/pay/") << QByteArray("{}") << 500
                                    << 402 << "Не указана сумма оплаты";
    QTest::newRow("cancel, garbage") << QByteArray("POST") << QByteArray("/api/paycard/cancel") << QByteArray("cancel!")
                                     << 500 << 401 << notJson;
    QTest::newRow("refund, not an object") << QByteArray("POST") << QByteArray("/api/paycard/refund") << QByteArray()
                                           << 500 << 401 << notJson;
    QTest::newRow("refund, no RRN") << QByteArray("POST") << QByteArray("/api/paycard/refund")
                                    << QByteArray(R"({"amount":5})") << 500 << 402 << "Не передан RRN транзакции.";
    QTest::newRow("refund, RRN a number") << QByteArray("POST") << QByteArray("/api/paycard/refund")
                                          << QByteArray(R"({"transaction_rrn":412})") << 500 << 402
                                          << "Не передан RRN транзакции.";
    // A negative refund is a bad field, 402, while the negative payment below falls under the
    // limits, 403.
    QTest::newRow("refund, negative") << QByteArray("POST") << QByteArray("/api/paycard/refund")
                                      << QByteArray(R"({"transaction_rrn":"412","amount":-5})") << 500 << 402
                                      << "Неверная сумма возврата: -5";
    // In kopecks this would be 1e302, far past the largest 64-bit integer of about 9.2e18, so the
    // amount has to be refused while it is still a floating-point number. The expected text stops
    // before the amount, whose printed form is not tested.
    QTest::newRow("refund, past any payment") << QByteArray("POST") << QByteArray("/api/paycard/refund")
                                              << QByteArray(R"({"transaction_rrn":"412","amount":1e300})") << 500
                                              << 402 << "Неверная сумма возврата";
    QTest::newRow("pay, past any payment") << QByteArray("POST") << QByteArray("/api/paycard/pay")
                                           << QByteArray(R"({"amount":1e300})") << 500 << 404
                                           << "Сумма оплаты больше, чем возможно данным способом";
    QTest::newRow("pay, negative") << QByteArray("POST") << QByteArray("/api/paycard/pay")
                                   << QByteArray(R"({"amount":-1})") << 500 << 403
                                   << "Сумма оплаты меньше, чем возможно данным способом";
}

void TestPaycardHandler::requestErrors()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, error);
    QFETCH(QString, warning);
    // The Ingenico driver is used because the Arcus folder records the calls, which lets the test
    // prove that the terminal was left alone.
    start(Ingenico);
    LogCapture log;
    const RawReply reply = ask(request(method, path, body));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.json().value("error").toInt(-1), error);
    // Refusals name the terminal too, unlike the answers in withoutTerminal(), which have no such
    // key.
    QCOMPARE(reply.json().value("acquiring").toString(), QStringLiteral("ingenico_arccomlib"));
    QVERIFY2(log.contains(QtWarningMsg, warning), qPrintable(warning));
    // A refused request never reached the terminal, nor printed a slip.
    QVERIFY(m_arcus->calls().isEmpty());
    QVERIFY(m_register->slips().isEmpty());
}

void TestPaycardHandler::information()
{
    start(Payme);
    // Asked without the trailing slash here and with it in offlineFlag(); both forms reach the
    // information.
    const RawReply reply = ask(request("GET", "/api/paycard"));
    QCOMPARE(reply.status, 200);
    const QJsonObject body = reply.json();
    QCOMPARE(body.value("enabled").toBool(), true);
    QCOMPARE(body.value("error").toInt(-1), 0);
    QCOMPARE(body.value("acquiring").toString(), QStringLiteral("payme"));
    // The same limits that limits() tries from both sides.
    QCOMPARE(body.value("min_payment_amount").toDouble(), 1.0);
    QCOMPARE(body.value("max_payment_amount").toDouble(), 100000.0);
    QCOMPARE(body.value("additional").toObject().value("device_id").toString(), QStringLiteral("reader-7"));
    QVERIFY(body.contains("test_enviroment"));
}

// Follows one payment through all its stages: the JSON answer, the call to the library, and the
// slip handed to the register. The amount goes in as 123.45 and is 12345 kopecks both in the call
// and in the slip.
void TestPaycardHandler::ingenicoPayment()
{
    start(Ingenico);
    LogCapture log;
    const RawReply reply =
        ask(request("POST", "/api/paycard/pay", R"({"amount":123.45,"description":"Заказ 7","email":"a@b.ru"})"));
    QCOMPARE(reply.status, 200);
    const QJsonObject body = reply.json();
    QCOMPARE(body.value("error").toInt(-1), 0);
    QCOMPARE(body.value("transaction_id").toString(), QStringLiteral("0"));
    QCOMPARE(body.value("pan").toString(), QStringLiteral("220015******1234"));
    QCOMPARE(body.value("terminal").toString(), QStringLiteral("10012345"));
    QCOMPARE(body.value("transaction_rrn").toString(), QStringLiteral("100000000001"));
    QCOMPARE(body.value("auth_code").toString(), QStringLiteral("A00001"));
    // The slip twice, with the blank lines and the cut mark between.
    const QJsonArray lines = body.value("lines").toArray();
    // Two copies of a seven-line slip with five separator lines between them, 19 in all: indices 0
    // to 6, 7 to 11 and 12 to 18. The checks below take the first and last separator and the first
    // line of the second copy.
    QCOMPARE(lines.size(), 7 + 5 + 7);
    QCOMPARE(lines.at(7).toString(), QStringLiteral("\r\n"));
    QCOMPARE(lines.at(11).toString(), QString(QChar(0x01)));
    QCOMPARE(lines.at(12), lines.at(0));
    QCOMPARE(m_arcus->calls().size(), 1);
    const QJsonObject call = m_arcus->calls().first();
    // The operation codes seen in these tests are 1 for a payment, 2 for a cancellation, 3 for a
    // refund and 12 for the reconciliation.
    QCOMPARE(call.value("op").toInt(), 1);
    QCOMPARE(call.value("amount").toString(), QStringLiteral("12345"));
    QCOMPARE(call.value("currency").toString(), QStringLiteral("643"));
    // The slip on the register, as the terminal wrote it.
    QTRY_COMPARE(m_register->slips().size(), 1);
    const PaycardSlipData slip = m_register->slips().first();
    // Whole kopecks, not roubles.
    QCOMPARE(slip.amount, 12345);
    QCOMPARE(slip.rrn, QStringLiteral("100000000001"));
    QCOMPARE(slip.lines.size(), lines.size());
    QVERIFY(slip.lines.contains(QStringLiteral("Сумма (коп.): 12345")));
    // Waited for, because the message may be logged only after the slip has been recorded.
    QTRY_VERIFY(log.contains(QtInfoMsg, "Печать слип-чека платежного терминала прошла успешно."));
}

void TestPaycardHandler::declineStillPrintsTheSlip()
{
    start(Ingenico);
    // Tells the library how to answer from now on; it has to be set before the request is sent.
    m_arcus->control({{"decline", true}});
    LogCapture log;
    const RawReply reply = ask(request("POST", "/api/paycard/pay", R"({"amount":10})"));
    QCOMPARE(reply.status, 500);
    // 101 is a refusal by the terminal, as opposed to 100 for no terminal and 102 for a library
    // that is not loaded.
    QCOMPARE(reply.json().value("error").toInt(), 101);
    QVERIFY(reply.json().contains("additional"));
    // A client must not find an id here that it could take for a completed payment.
    QVERIFY(!reply.json().contains("transaction_id"));
    QVERIFY(log.contains(QtWarningMsg, "Ошибка проведения платежа картой"));
    QTRY_COMPARE(m_register->slips().size(), 1);
    QVERIFY(m_register->slips().first().lines.contains(QStringLiteral("ОТКАЗ")));
}

void TestPaycardHandler::cancelRefundReconciliation()
{
    start(Ingenico);
    // A number where the id's text belongs reads as 0: the terminal cancels
    // its last operation whatever the id.
    RawReply reply = ask(request("POST", "/api/paycard/cancel/last", R"({"transaction_id":42})"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value("error").toInt(-1), 0);
    // No amount is given, which is allowed for a refund: the call carries "0", checked below. A
    // negative amount is refused in requestErrors().
    reply = ask(request("POST", "/api/paycard/refund", R"({"transaction_rrn":"100000000001"})"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value("error").toInt(-1), 0);
    QVERIFY(!reply.json().value("lines").toArray().isEmpty());
    reply = ask(request("POST", "/api/paycard/reconciliationReport", "{}"));
    QCOMPARE(reply.status, 200);
    // The reconciliation answers with an empty body; its result shows only in the recorded call
    // and the slip.
    QVERIFY(reply.body.isEmpty());

    const QList<QJsonObject> calls = m_arcus->calls();
    // Checked before the list is indexed, and it also proves that each request made exactly one
    // call.
    QCOMPARE(calls.size(), 3);
    QCOMPARE(calls.at(0).value("op").toInt(), 2);
    QCOMPARE(calls.at(1).value("op").toInt(), 3);
    QCOMPARE(calls.at(1).value("amount").toString(), QStringLiteral("0"));
    QCOMPARE(calls.at(1).value("rrn").toString(), QStringLiteral("100000000001"));
    QCOMPARE(calls.at(2).value("op").toInt(), 12);
    QTRY_COMPARE(m_register->slips().size(), 3);

    // Declined, each says so in its own way; the slips still print.
    m_arcus->control({{"decline", true}});
    // Started after the successful requests, so the warnings can come only from the declined ones.
    LogCapture log;
    reply = ask(request("POST", "/api/paycard/cancel", R"({"transaction_id":"42"})"));
    QCOMPARE(reply.status, 500);
    // The client gets a plain 1 for a declined cancellation or refund; the terminal's own 101
    // appears only in the log line. A declined payment, by contrast, passes 101 to the client.
    QCOMPARE(reply.json().value("error").toInt(), 1);
    QVERIFY(log.contains(QtWarningMsg, "Ошибка отмены платежа картой:  101"));
    reply = ask(request("POST", "/api/paycard/refund", R"({"transaction_rrn":"1","amount":5})"));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json().value("error").toInt(), 1);
    QVERIFY(log.contains(QtWarningMsg, "Ошибка возврата на карту:  101"));
    // Three slips from the successful requests and two from the declined ones.
    QTRY_COMPARE(m_register->slips().size(), 5);
}

// Success and failure look the same to the client: status 200 and nothing in the body. The request
// also comes without a body, which this command accepts.
void TestPaycardHandler::reconciliationFailureAnswersEmpty()
{
    start(Ingenico);
    m_arcus->control({{"decline", true}, {"slip", false}});
    const RawReply reply = ask(request("POST", "/api/paycard/reconciliationReport"));
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body.isEmpty());
    // No slip file: the separators alone still go to the register.
    QTRY_COMPARE(m_register->slips().size(), 1);
    // With no slip text both copies are empty, so 0 + 5 + 0 lines remain.
    QCOMPARE(m_register->slips().first().lines.size(), 5);
}

void TestPaycardHandler::libraryNotLoaded()
{
    // A driver whose library was never loaded (its init not run or failed).
    m_terminal = new IngenicoPaycard(m_arcus->path(), QStringLiteral("dll/none.so"), QStringLiteral("643"));
    // Wired by hand because start() runs init() on the driver and requires it to succeed. Here
    // init() is never submitted.
    DeviceWorker *worker = startOnWorker(m_terminal, m_server);
    // An empty link: this endpoint has no register, so no slip is checked.
    m_handler = new PaycardHandler(m_terminal, worker, DeviceLink(), DeviceDatabases::share(m_dbs->set), m_server);
    m_server->addHandler(m_handler);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    LogCapture log;
    const RawReply reply = ask(request("POST", "/api/paycard/pay", R"({"amount":10})"));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.json().value("error").toInt(), 102);
    QVERIFY(log.contains(QtWarningMsg, "IngenicoPaycard::pay вызван без инициализированной библиотеки"));
    // The driver refuses by itself, before any call could reach the library.
    QVERIFY(m_arcus->calls().isEmpty());
}

// Both limits are inclusive: 1 and 100000 pass, while one kopeck less or more gives 403 or 404.
void TestPaycardHandler::limits_data()
{
    // Kept as text and pasted into the JSON, so the request carries exactly the digits of the row,
    // such as 100000.01.
    QTest::addColumn<QByteArray>("amount");
    QTest::addColumn<int>("error");
    // The PayMe account's limits: 1 to 100000.
    QTest::newRow("below the minimum") << QByteArray("0.99") << 403;
    QTest::newRow("the minimum") << QByteArray("1") << 0;
    QTest::newRow("the maximum") << QByteArray("100000") << 0;
    QTest::newRow("above the maximum") << QByteArray("100000.01") << 404;
}

void TestPaycardHandler::limits()
{
    QFETCH(QByteArray, amount);
    QFETCH(int, error);
    start(Payme);
    const RawReply reply = ask(request("POST", "/api/paycard/pay", R"({"amount":)" + amount + "}"));
    QCOMPARE(reply.json().value("error").toInt(-1), error);
    // A refused amount is a 500 in HTTP as well, not a 200 with an error inside.
    QCOMPARE(reply.status, error == 0 ? 200 : 500);
}

void TestPaycardHandler::sberPayment()
{
    start(Sber);
    const RawReply reply = ask(request("POST", "/api/paycard/pay", R"({"amount":250.5})"));
    QCOMPARE(reply.status, 200);
    const QJsonObject body = reply.json();
    QCOMPARE(body.value("acquiring").toString(), QStringLiteral("ingenico_sbrflib"));
    // The id is not a fixed value, so only its presence is checked. This has to stand next to the
    // comparison below, which two empty strings would satisfy.
    QVERIFY(!body.value("transaction_id").toString().isEmpty());
    QCOMPARE(body.value("pan").toString(), body.value("transaction_id").toString());
    QTRY_COMPARE(m_register->slips().size(), 1);
    // 250.5 roubles are 25050 kopecks.
    QCOMPARE(m_register->slips().first().amount, 25050);
}

void TestPaycardHandler::paymePaymentAndUnsupported()
{
    // The option makes the simulated reader report a signature as the cardholder check, which
    // comes back as "cvm".
    start(Payme, {{"signature", true}});
    const RawReply reply = ask(request("POST", "/api/paycard/pay", R"({"amount":99.99,"phone":"+79990001122"})"));
    QCOMPARE(reply.status, 200);
    const QJsonObject body = reply.json();
    QCOMPARE(body.value("cvm").toString(), QStringLiteral("signature"));
    QCOMPARE(body.value("additional").toObject().value("device_id").toString(), QStringLiteral("reader-7"));
    // A missing "lines" key also reads as an empty array, so this accepts either form; what
    // matters is that no slip text is sent.
    QCOMPARE(body.value("lines").toArray(), QJsonArray());
    // No slip text: the register composes the slip from the fields.
    QTRY_COMPARE(m_register->slips().size(), 1);
    QCOMPARE(m_register->slips().first().amount, 9999);
    QVERIFY(m_register->slips().first().additional.contains(QStringLiteral("reader-7")));

    // What PayMe does not do at the till fails at once, with its slip.
    QCOMPARE(ask(request("POST", "/api/paycard/refund", R"({"transaction_rrn":"1"})")).json().value("error").toInt(), 1);
    QCOMPARE(ask(request("POST", "/api/paycard/cancel", "{}")).json().value("error").toInt(), 1);
    // The reconciliation keeps its status of 200 even where the terminal does not support it.
    QCOMPARE(ask(request("POST", "/api/paycard/reconciliationReport")).status, 200);
    // The slip of the payment and one for each of the three unsupported operations.
    QTRY_COMPARE(m_register->slips().size(), 4);
}

// The key may travel in the Idempotency-Key header or as "request_id" in the body; inBody says
// which, so that the test does not add the header as well.
void TestPaycardHandler::repeatWithKeyChargesOnce_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("inBody");
    QTest::newRow("payment, header") << QByteArray("/api/paycard/pay") << QByteArray(R"({"amount":10})") << false;
    QTest::newRow("payment, request_id") << QByteArray("/api/paycard/pay")
                                         << QByteArray(R"({"amount":10,"request_id":"pay-1"})") << true;
    QTest::newRow("refund") << QByteArray("/api/paycard/refund") << QByteArray(R"({"transaction_rrn":"7","amount":10})")
                            << false;
    QTest::newRow("cancellation") << QByteArray("/api/paycard/cancel") << QByteArray(R"({"transaction_id":"7"})")
                                  << false;
}

void TestPaycardHandler::repeatWithKeyChargesOnce()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, inBody);
    start(Ingenico);
    // The same bytes are sent twice, as a client does when the first reply was lost.
    const QByteArray raw = request("POST", path, body, inBody ? QByteArray() : "pay-1");
    const RawReply first = ask(raw);
    QCOMPARE(first.status, 200);
    const RawReply again = ask(raw);
    QCOMPARE(again.status, 200);
    // The stored answer comes back byte for byte, with the transaction id of the first payment;
    // the replay is marked only by the header checked next.
    QCOMPARE(again.body, first.body);
    QCOMPARE(again.values("Idempotent-Replayed"), QList<QByteArray>{"true"});
    QCOMPARE(m_arcus->calls().size(), 1);
    // The repeat prints no second slip.
    QTRY_COMPARE(m_register->slips().size(), 1);
    // Anything the repeat had sent the register would be ahead of this.
    QCOMPARE(ask(request("POST", "/api/printer/status")).status, 200);
    // Compared at once, without waiting: the status request before it went through the same
    // register worker, so an extra slip would already be in the list.
    QCOMPARE(m_register->slips().size(), 1);
    // The key for another amount is refused, the terminal untouched.
    const QByteArray other = request("POST", "/api/paycard/pay", R"({"amount":11,"request_id":"pay-1"})", "pay-1");
    // The request carries "pay-1" in both places, so it meets the stored key whichever way the row
    // sent it. For the refund and cancellation rows the command differs as well as the amount.
    QCOMPARE(ask(other).status, 409);
    QCOMPARE(m_arcus->calls().size(), 1);
}

void TestPaycardHandler::repeatWhileAtTheTerminal()
{
    start(Ingenico);
    // Half a second at the terminal gives the second request time to arrive while the first is
    // still being worked on.
    m_arcus->control({{"delay_ms", 500}});
    const QByteArray raw = request("POST", "/api/paycard/pay", R"({"amount":10})", "double-tap");
    RawClient first(m_server->serverPort());
    RawClient second(m_server->serverPort());
    // Both connections are open before anything is sent, so the time to connect does not pull the
    // two requests apart.
    QVERIFY(first.socket().waitForConnected(5000) && second.socket().waitForConnected(5000));
    first.send(raw);
    second.send(raw);
    const RawReply a = parseReply(first.readReply(20000));
    const RawReply b = parseReply(second.readReply(20000));
    QCOMPARE(a.status, 200);
    // The second request waits for the result of the first and receives the same answer, not an
    // error about a payment in progress.
    QCOMPARE(b.body, a.body);
    QCOMPARE(m_arcus->calls().size(), 1);
    // Either request may be taken first, as they come over separate connections, so the test asks
    // only that exactly one of the replies is a replay.
    QCOMPARE(a.values("Idempotent-Replayed").size() + b.values("Idempotent-Replayed").size(), 1);
}

void TestPaycardHandler::twoPaymentsOneAfterTheOther()
{
    start(Ingenico);
    // One second for each payment, about two for both, leaves room for the status request to be
    // answered in between.
    m_arcus->control({{"delay_ms", 1000}});
    LogCapture log;
    RawClient first(m_server->serverPort());
    RawClient second(m_server->serverPort());
    QVERIFY(first.socket().waitForConnected(5000) && second.socket().waitForConnected(5000));
    // Without keys these are two separate payments, and both have to be charged.
    first.send(request("POST", "/api/paycard/pay", R"({"amount":10})"));
    second.send(request("POST", "/api/paycard/pay", R"({"amount":20})"));
    // The till goes on meanwhile: the register answers while the terminal
    // holds both payments.
    const RawReply status = ask(request("POST", "/api/printer/status"));
    QCOMPARE(status.status, 200);
    // Fewer than two completed payments in the log shows that the register answered before the
    // terminal had finished its queue. One may be done already, so the check does not ask for
    // zero.
    QVERIFY(log.count("Платеж проведен. Status:") < 2);
    const RawReply a = parseReply(first.readReply(20000));
    const RawReply b = parseReply(second.readReply(20000));
    QCOMPARE(a.status, 200);
    QCOMPARE(b.status, 200);
    // One after the other at the terminal, never at once.
    const QList<QJsonObject> calls = m_arcus->calls();
    // Needed before the loop, which would pass without a single check on an empty list.
    QCOMPARE(calls.size(), 2);
    // The library notes with each call how many were running at that moment, itself included, so 1
    // means that it was alone.
    for (const QJsonObject &call : calls)
        QCOMPARE(call.value("concurrent").toInt(), 1);
}

void TestPaycardHandler::offlineFlag()
{
    start(Sber);
    // The handler is told directly, so the test needs no real loss of connection.
    m_handler->inetDisconnected();
    QCOMPARE(ask(request("GET", "/api/paycard/")).json().value("is_offline").toBool(), true);
    // The payment has no amount and is refused, but the refusal carries the flag too.
    QCOMPARE(ask(request("POST", "/api/paycard/pay", "{}")).json().value("is_offline").toBool(), true);
    m_handler->inetConnected();
    QCOMPARE(ask(request("GET", "/api/paycard/")).json().value("is_offline").toBool(), false);
}

QB_REGISTER_TEST(TestPaycardHandler)
#include "tst_paycardhandler.moc"
