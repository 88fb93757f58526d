// Printing commands sent with a request key: a repeat gets the first answer
// (same status and body, marked as a repeat) without a second document, also
// when it arrives while the first still prints; a failed document is not
// done and prints on the repeat; the key in the body works like the header;
// one key for two documents is refused; old keys go at start.
#include "crm/crmhandler.h"
#include "crm/emulator/testcrm.h"
#include "http/httpserver.h"
#include "rawclient.h"
#include "registerworker.h"
#include "settings/settings.h"
#include "store/devicerequests.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonObject>
#include <QtTest>
#include <atomic>

namespace {
// The emulator counting the documents it printed, its pauses shortened.
class CountingCRM : public TestCRM
{
public:
    // Pauses run at a thirtieth of their length: 3000 ms becomes 100, and integer division turns
    // anything under 30 ms into 0.
    CountingCRM()
    {
        setPause([](int ms) { DeviceWorker::pause(ms / 30); });
    }
    CrmResult sale(Receipt &receipt) override
    {
        // Counted before the emulator decides, so a refused sale counts too;
        // failedDocumentPrintsOnRepeat() relies on this to see two attempts.
        ++sales;
        return TestCRM::sale(receipt);
    }
    CrmResult xReport(const QString &op) override
    {
        ++reports;
        return TestCRM::xReport(op);
    }
    // Atomic, so the test's thread can read the counts even when the printing calls run on another
    // thread.
    std::atomic<int> sales = 0;
    std::atomic<int> reports = 0;
};

// The text of extra is spliced in raw after the items array, so it must start with its own comma,
// as in ,"request_id":"sale-7f3a"; an empty one still leaves valid JSON.
QByteArray saleBody(int paymentType = 1, const QByteArray &extra = {})
{
    return R"({"payment":1000,"type":)" + QByteArray::number(paymentType) + R"(,"additional":{},"messages":[],"check":{},)"
           R"("items":[{"description":"Хлеб","quantity":1000,"unit_price":1000,"vat":20,"good_id":1}])" + extra + "}";
}

// Builds the whole request by hand, so a repeat can be sent byte for byte. An empty key leaves the
// header out altogether. Content-Length comes from the size of the QByteArray, which counts bytes
// and not letters, as the Cyrillic description needs.
QByteArray post(const QByteArray &path, const QByteArray &body, const QByteArray &key = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n"
           + (key.isEmpty() ? QByteArray() : "Idempotency-Key: " + key + "\r\n")
           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
} // namespace

// Each test talks to a real HttpServer over a local socket and then checks two sides: the reply
// the client got, and the emulator's counters or the device_requests table. init() and cleanup()
// run around every test and every data row, so counts start at zero and keys don't carry over.
class TestPrinterKeys : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void repeatAnswersTheFirstResult_data();
    void repeatAnswersTheFirstResult();
    void repeatWhilePrintingWaitsForTheFirst();
    void failedDocumentPrintsOnRepeat();
    void keyForAnotherDocumentIsRefused();
    void withoutKeyEveryRequestPrints();
    void oldKeysArePurged();

private:
    // Blocks until the exchange ends, so two calls in a row never overlap; the test of
    // simultaneous requests uses RawClient instead.
    RawReply ask(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw, 20000)); }

    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    HttpServer *m_server = nullptr;
    CountingCRM *m_crm = nullptr;
};

void TestPrinterKeys::init()
{
    // Cleared before Settings is constructed, so it can't start with values left by an earlier
    // test.
    testEnv().clearSettings();
    m_settings = new Settings;
    m_dbs = new TestDatabases;
    m_server = new HttpServer;
    m_crm = new CountingCRM;
    DeviceWorker *worker = startOnWorker(m_crm, m_server);
    auto *handler = registerHandler(m_crm, worker, m_dbs->set, nullptr, m_server);
    m_server->addHandler(handler);
    // Port 0 lets the system pick a free port, which the tests read back with serverPort(). The
    // handler is added before listening starts, so no request can arrive ahead of it.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestPrinterKeys::cleanup()
{
    // The server goes first, because the handler added to it was given the databases.
    delete m_server;
    delete m_dbs;
    delete m_settings;
}

void TestPrinterKeys::repeatAnswersTheFirstResult_data()
{
    QTest::addColumn<bool>("inBody");
    QTest::newRow("Idempotency-Key header") << false;
    QTest::newRow("request_id in the body") << true;
}

void TestPrinterKeys::repeatAnswersTheFirstResult()
{
    QFETCH(bool, inBody);
    // The key travels in one place only, either the body or the header, so each data row proves
    // its own way alone.
    const QByteArray body = inBody ? saleBody(1, R"(,"request_id":"sale-7f3a")") : saleBody();
    const QByteArray raw = post("/api/printer/sale", body, inBody ? QByteArray() : "sale-7f3a");
    const RawReply first = ask(raw);
    QCOMPARE(first.status, 200);
    QCOMPARE(first.json().value("message").toString(), QStringLiteral("Продажа проведена успешно"));
    QVERIFY(first.values("Idempotent-Replayed").isEmpty());
    const RawReply again = ask(raw);
    QCOMPARE(again.status, first.status);
    QCOMPARE(again.body, first.body);
    QCOMPARE(again.values("Idempotent-Replayed"), QList<QByteArray>{"true"});
    QCOMPARE(m_crm->sales.load(), 1);
}

void TestPrinterKeys::repeatWhilePrintingWaitsForTheFirst()
{
    const QByteArray raw = post("/api/printer/sale", saleBody(), "double-click");
    RawClient first(m_server->serverPort());
    RawClient second(m_server->serverPort());
    // Both sockets are connected before either sends, so connection time doesn't keep the two
    // requests apart.
    QVERIFY(first.socket().waitForConnected(5000) && second.socket().waitForConnected(5000));
    first.send(raw);
    second.send(raw);
    const RawReply a = parseReply(first.readReply(20000));
    const RawReply b = parseReply(second.readReply(20000));
    // Which request is taken first isn't fixed, so the checks treat both replies alike.
    QCOMPARE(a.status, 200);
    QCOMPARE(b.status, 200);
    QCOMPARE(a.body, b.body);
    QCOMPARE(m_crm->sales.load(), 1);
    // One of the two was the repeat.
    QCOMPARE(a.values("Idempotent-Replayed").size() + b.values("Idempotent-Replayed").size(), 1);
}

void TestPrinterKeys::failedDocumentPrintsOnRepeat()
{
    // A payment type the emulator refuses: the register call fails.
    const QByteArray refused = post("/api/printer/sale", saleBody(9), "paper-out");
    // A replayed failure would also answer 500; only the sales count of 2 below shows that the
    // repeat reached the register again.
    QCOMPARE(ask(refused).status, 500);
    QCOMPARE(ask(refused).status, 500);
    QCOMPARE(m_crm->sales.load(), 2);
    QCOMPARE(m_dbs->count(m_dbs->sys(), "device_requests"), 0);
    // A report with a key is kept like a sale.
    const QByteArray report = post("/api/printer/x-report", "{}", "x-1");
    QCOMPARE(ask(report).status, 200);
    QCOMPARE(ask(report).status, 200);
    QCOMPARE(m_crm->reports.load(), 1);
}

void TestPrinterKeys::keyForAnotherDocumentIsRefused()
{
    QCOMPARE(ask(post("/api/printer/sale", saleBody(), "reused")).status, 200);
    // Same path and key, but one more field in the body: that is enough to make it another
    // document.
    const RawReply other = ask(post("/api/printer/sale", saleBody(1, R"(,"payment_extra":1)"), "reused"));
    QCOMPARE(other.status, 409);
    const RawReply otherCommand = ask(post("/api/printer/x-report", "{}", "reused"));
    QCOMPARE(otherCommand.status, 409);
    // Still 1 and 0: neither refused request reached the emulator.
    QCOMPARE(m_crm->sales.load(), 1);
    QCOMPARE(m_crm->reports.load(), 0);
    // A key past any reason is refused before the register.
    QCOMPARE(ask(post("/api/printer/sale", saleBody(), QByteArray(201, 'k'))).status, 400);
    QCOMPARE(m_crm->sales.load(), 1);
}

void TestPrinterKeys::withoutKeyEveryRequestPrints()
{
    QCOMPARE(ask(post("/api/printer/sale", saleBody())).status, 200);
    QCOMPARE(ask(post("/api/printer/sale", saleBody())).status, 200);
    QCOMPARE(m_crm->sales.load(), 2);
    QCOMPARE(m_dbs->count(m_dbs->sys(), "device_requests"), 0);
}

void TestPrinterKeys::oldKeysArePurged()
{
    // One moment serves both the rows' ages and the purge, so the ages are exact however long the
    // test takes.
    const QDateTime now = QDateTime::currentDateTime();
    DeviceRequestsTable table(&m_dbs->sys());
    // Every device's keys go by the same age.
    for (const auto &[scope, key, age] : QList<std::tuple<QString, QString, int>>{
             {"register", "eight days", 8}, {"terminal", "nine days", 9}, {"register", "six days", 6}, {"terminal", "today", 0}})
        QVERIFY(table.record({scope, key, "/api/printer/sale", "h", now.addDays(-age).toSecsSinceEpoch(), 200, "{}"}, "test"));
    // The rows aged 8 and 9 days go, those aged 6 and 0 stay. The limit therefore lies between 6
    // and 8 days; this test doesn't pin it closer.
    QCOMPARE(DeviceHandler::purgeOldKeys(&m_dbs->sys(), now), 2);
    DeviceRequest kept;
    QCOMPARE(table.find("register", "eight days", "test", &kept), ThreadDb::Found::None);
    QCOMPARE(table.find("terminal", "nine days", "test", &kept), ThreadDb::Found::None);
    QCOMPARE(table.find("register", "six days", "test", &kept), ThreadDb::Found::Row);
    QCOMPARE(table.find("terminal", "today", "test", &kept), ThreadDb::Found::Row);
}

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp file.
QB_REGISTER_TEST(TestPrinterKeys)
#include "tst_printerkeys.moc"
