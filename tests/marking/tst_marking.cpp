// Marking code checks through /api/printer/checkMarkedGoods: permit-mode
// groups online at the (fake) marking operator with the local module as the
// fallback, other groups through the emulated register; the reply fields of
// each path, the module's Basic credentials and time-out, bad input, the CDN
// host discovery, the module's start-up, and the check's identifiers
// reaching a sale's items on the emulated register.
#include "crm/crmhandler.h"
#include "crm/emulator/testcrm.h"
#include "crm/receiptrequests.h"
#include "marking/lmchz.h"
#include "marking/markingcheck.h"
#include "fakemarking.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "rawclient.h"
#include "registerworker.h"
#include "settings/settings.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The literal is split after \x1d because a hex escape takes in every hex digit that follows, so
// the digits of "2403" would be swallowed by it. The separator also ends the short identifier that
// the tests expect: 010460620309891021N4N57RSCBUZTQ.
const QByteArray Code = "010460620309891021N4N57RSCBUZTQ\x1d" "2403004002910161218";

// Builds the body of one check request. With code left Undefined, the bytes of Code go in as a
// number array; another value goes in as it is. Undefined is the marker because null is a value
// JSON can carry, and it must be replaced before the insert, since a QJsonObject drops a key whose
// value is Undefined.
QByteArray checkBody(const QString &group, const QJsonValue &code = QJsonValue::Undefined, int quantity = 1000)
{
    QJsonArray bytes;
    // The casts differ, signed here and unsigned for cis. The bytes of Code are all below 128, so
    // both give the same numbers, such as 48 for '0'; a byte of 200 would go out as -56 here.
    for (const char c : Code)
        bytes.append(int(qint8(c)));
    QJsonArray cis;
    for (const char c : QByteArray("0104606203098910" "21N4N57RSCBUZTQ"))
        cis.append(int(quint8(c)));
    QJsonObject good{{"marking_group", group}, {"marking_code", code.isUndefined() ? QJsonValue(bytes) : code},
                     {"cis", cis}, {"measurement_units", 0}, {"quantity", quantity}};
    return QJsonDocument(QJsonObject{{"refund", false}, {"marked_good", good}}).toJson(QJsonDocument::Compact);
}

// A register that has lost its connection.
class UnpluggedCRM : public TestCRM
{
public:
    bool isConnected() override { return false; }
};

// Content-Length counts bytes, which matters for the sale: toJson gives UTF-8, where each Cyrillic
// letter of the item's name takes two bytes.
QByteArray post(const QByteArray &path, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}
} // namespace

// The check tests talk to a real HttpServer over a loopback socket, while two fakes play the
// operator and the local module and keep the requests they receive. Qt Test runs init() and
// cleanup() around each data row, so settings, fakes and server are fresh every time. A test sets
// the fakes' replies, sends a body with check(), then compares both the reply and what the fakes
// were asked. The discovery, start-up and parsing tests leave the server aside and call
// CdnDiscovery, LMChZ or ReceiptRequests directly.
class TestMarking : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void dispatchByGroup_data();
    void dispatchByGroup();
    void onlineReplies_data();
    void onlineReplies();
    void operatorFailureFallsBackToTheModule_data();
    void operatorFailureFallsBackToTheModule();
    void noTokenNoCheck();
    void noRegisterNoOnlineCheck();
    void noCdnHostAsksTheModule();
    void silentModuleIsNotASuccess();
    void itemParsed();
    void cdnHostChosenByHealth_data();
    void cdnHostChosenByHealth();
    void moduleStartUp_data();
    void moduleStartUp();
    void identifiersReachTheSale();

private:
    RawReply check(const QByteArray &body)
    {
        return parseReply(rawExchange(m_server->serverPort(), post("/api/printer/checkMarkedGoods", body), 20000));
    }
    void makeHandler(bool withModule);

    Settings *m_settings = nullptr;
    FakeMarkingOperator *m_operator = nullptr;
    FakeLocalModule *m_module = nullptr;
    HttpServer *m_server = nullptr;
    // Null when the handler is built without a module. cleanup() does not delete it: it is handed
    // m_server when made, and is made anew with each server.
    LMChZ *m_lmchz = nullptr;
};

// The order matters: settings are cleared before Settings is made, the fakes are started before
// their addresses are written down, and the server comes last, when the settings are complete.
void TestMarking::init()
{
    testEnv().clearSettings();
    m_settings = new Settings;
    m_operator = new FakeMarkingOperator;
    QVERIFY(m_operator->start());
    m_module = new FakeLocalModule("lm-user", "lm-pass");
    QVERIFY(m_module->start());
    ChZSettings *chz = m_settings->chz();
    chz->setXApiKey("token-123");
    chz->setCdnHost(m_operator->hostUrl());
    chz->setCdnDirectory(m_operator->directoryUrl());
    chz->setLmHost("127.0.0.1");
    chz->setLmPort(m_module->port());
    chz->setLmUserName("lm-user");
    chz->setLmPassword("lm-pass");
    makeHandler(true);
}

// Replaces the server, so a test may call it again after init() to change the set-up. On the first
// call m_server is null and the delete does nothing.
void TestMarking::makeHandler(bool withModule)
{
    delete m_server;
    m_server = new HttpServer;
    // Without a module the handler gets a null pointer, though the module's host, port and
    // credentials stay in the settings.
    m_lmchz = withModule ? new LMChZ(m_server) : nullptr;
    auto *crm = new TestCRM;
    crm->setPause([](int) {});
    DeviceWorker *worker = startOnWorker(crm, m_server);
    m_server->addHandler(registerHandler(crm, worker, DatabaseSet(), m_lmchz, m_server));
    // Port 0 lets the system pick a free port, which check() reads back. A failing QVERIFY returns
    // from this helper only: the test is marked failed, but its caller runs on.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

void TestMarking::cleanup()
{
    // The server goes first, while the fakes and the settings it works with still exist.
    delete m_server;
    // The same test object serves the next row, where makeHandler() would otherwise delete the old
    // pointer a second time.
    m_server = nullptr;
    delete m_module;
    delete m_operator;
    delete m_settings;
}

void TestMarking::dispatchByGroup_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("online");
    QTest::newRow("milk: online") << checkBody("milk") << true;
    QTest::newRow("tobacco: online") << checkBody("tobacco") << true;
    QTest::newRow("furs: the register") << checkBody("furs") << false;
    QTest::newRow("Milk: groups are exact") << checkBody("Milk") << false;
    QTest::newRow("group not a string") << QByteArray(R"({"marked_good":{"marking_group":5,"marking_code":[48]}})") << false;
    QTest::newRow("code not an array") << QByteArray(R"({"marked_good":{"marking_group":"furs","marking_code":"0104"}})") << false;
    QTest::newRow("body not JSON") << QByteArray("marking_group=milk") << false;
}

void TestMarking::dispatchByGroup()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, online);
    m_operator->setCheckReply(R"({"code":0,"codes":[{"errorCode":0,"message":"ok"}],"reqId":"r-1","reqTimestamp":1})");
    const RawReply reply = check(body);
    QCOMPARE(m_operator->host.requestsTo("/api/v4/true-api/codes/check").size(), online ? 1 : 0);
    if (online) {
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value("message").toString(), QStringLiteral("Онлайн-проверка КМ."));
    } else {
        // The emulated register does not check codes.
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.json().value("error").toInt(), 2000);
        QCOMPARE(reply.json().value("message").toString(), QStringLiteral("Проверка КМ не поддерживается!"));
    }
}

// The expected error and text come from two levels of the reply. A non-zero top-level code wins,
// with its description: 5 and "bad request". With a top-level 0 the first entry of codes decides:
// errorCode 3 gives 3 and "sold already", errorCode 0 gives 0 and "ok".
void TestMarking::onlineReplies_data()
{
    QTest::addColumn<QByteArray>("operatorReply");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("description");
    QTest::newRow("code accepted") << QByteArray(R"({"code":0,"codes":[{"errorCode":0,"message":"ok"}],)"
                                                 R"("reqId":"a7f-01","reqTimestamp":1765000000123})")
                                   << 0 << "ok";
    QTest::newRow("operator error code") << QByteArray(R"({"code":5,"description":"bad request","codes":[],)"
                                                       R"("reqId":"a7f-02","reqTimestamp":1765000000124})")
                                         << 5 << "bad request";
    QTest::newRow("code rejected") << QByteArray(R"({"code":0,"codes":[{"errorCode":3,"message":"sold already"}],)"
                                                 R"("reqId":"a7f-03","reqTimestamp":1765000000125})")
                                   << 3 << "sold already";
}

void TestMarking::onlineReplies()
{
    QFETCH(QByteArray, operatorReply);
    QFETCH(int, error);
    QFETCH(QString, description);
    m_operator->setCheckReply(operatorReply);
    const RawReply reply = check(checkBody("milk"));
    QCOMPARE(reply.status, error == 0 ? 200 : 500);
    const QJsonObject answer = reply.json();
    QCOMPARE(answer.value("error").toInt(), error);
    QCOMPARE(answer.value("description").toString(), description);
    const QJsonObject sent = QJsonDocument::fromJson(operatorReply).object();
    QCOMPARE(answer.value("doc_fpd").toString(), sent.value("reqId").toString());
    // The timestamp goes through qint64 because 1765000000123 does not fit in an int, and
    // QString::number on the double would print it with an exponent. A double holds whole numbers
    // of this size exactly.
    QCOMPARE(answer.value("doc_num_ccm").toString(), QString::number(qint64(sent.value("reqTimestamp").toDouble())));
    QCOMPARE(answer.value("doc_num").toString().toUtf8(), operatorReply);
    const FakeBackend::Request asked = m_operator->host.requestsTo("/api/v4/true-api/codes/check").first();
    QCOMPARE(asked.header("X-API-KEY"), QByteArray("token-123"));
    // The operator gets the full code, separator and tail included, unlike the module, which is
    // asked by the short identifier.
    QCOMPARE(QJsonDocument::fromJson(asked.body).object().value("codes").toArray().first().toString().toLatin1(), Code);
}

void TestMarking::operatorFailureFallsBackToTheModule_data()
{
    QTest::addColumn<bool>("withModule");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delay");
    QTest::newRow("time-out, local module configured") << true << 200 << 6000; // past the 5 s bound
    QTest::newRow("time-out, no local module") << false << 200 << 6000;
    QTest::newRow("operator error 503, local module configured") << true << 503 << 0;
}

void TestMarking::operatorFailureFallsBackToTheModule()
{
    QFETCH(bool, withModule);
    QFETCH(int, status);
    QFETCH(int, delay);
    makeHandler(withModule);
    // The body alone would read as an accepted code, so the fallback has to come from the delay or
    // the HTTP status, not from the content.
    m_operator->setCheckReply(R"({"code":0})", delay, status);
    m_module->setCheckReply(R"({"code":0,"description":"ok","reqId":"lm-1","reqTimestamp":1765000000999})");
    const RawReply reply = check(checkBody("milk"));
    const QJsonObject answer = reply.json();
    if (withModule) {
        QCOMPARE(reply.status, 200);
        QCOMPARE(answer.value("message").toString(), QStringLiteral("Проверка КИ через ЛМ ЧЗ"));
        QCOMPARE(answer.value("doc_fpd").toString(), QStringLiteral("lm-1"));
        QCOMPARE(answer.value("doc_num_ccm").toString(), QStringLiteral("1765000000999"));
        const FakeBackend::Request asked = m_module->backend.requestsTo("/api/v1/cis/outCheck").first();
        QCOMPARE(asked.query, QStringLiteral("cis=010460620309891021N4N57RSCBUZTQ"));
        QCOMPARE(m_module->unauthorized(), 0);
    } else {
        QCOMPARE(reply.status, 500);
        QCOMPARE(answer.value("error").toInt(), 1100);
        QCOMPARE(answer.value("description").toString(), QStringLiteral("ЛМ ЧЗ не подключен. Проверка КИ невозможна!"));
    }
}

void TestMarking::noTokenNoCheck()
{
    m_settings->chz()->setXApiKey(QString());
    const RawReply reply = check(checkBody("milk"));
    QCOMPARE(reply.json().value("error").toInt(), 1001);
    QCOMPARE(reply.json().value("description").toString(), QStringLiteral("Онлайн проверка КМ невозможна! Не найден токен ЦРПТ"));
    QVERIFY(m_operator->host.requests().isEmpty());
    QVERIFY(m_module->backend.requests().isEmpty());
}

void TestMarking::noRegisterNoOnlineCheck()
{
    // The register is asked first, for permit-mode groups too: nothing goes
    // to the operator or the module for a till that cannot print.
    delete m_server;
    // Built by hand because makeHandler() always uses a TestCRM that has not lost its connection.
    // The module is present, so its absence cannot explain the refusal.
    m_server = new HttpServer;
    m_lmchz = new LMChZ(m_server);
    auto *crm = new UnpluggedCRM;
    crm->setPause([](int) {});
    DeviceWorker *worker = startOnWorker(crm, m_server);
    m_server->addHandler(registerHandler(crm, worker, DatabaseSet(), m_lmchz, m_server));
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    for (const char *group : {"milk", "furs"}) {
        const RawReply reply = check(checkBody(group));
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.json().value("description").toString(), QStringLiteral("ККТ не подключен."));
    }
    // Only the check paths are counted; another kind of request to either fake would not fail this
    // test.
    QCOMPARE(m_operator->host.requestsTo("/api/v4/true-api/codes/check").size(), 0);
    QCOMPARE(m_module->backend.requestsTo("/api/v1/cis/outCheck").size(), 0);
}

void TestMarking::noCdnHostAsksTheModule()
{
    // The handler has no LMChZ here, yet the module answers below, at the address init() left in
    // the settings. This differs from an operator time-out, where a handler without a module ends
    // in error 1100.
    makeHandler(false);
    m_settings->chz()->setCdnHost(QString());
    m_module->setCheckReply(R"({"code":7,"description":"not in the local copy","reqId":"lm-2","reqTimestamp":5})");
    LogCapture log;
    const RawReply reply = check(checkBody("milk"));
    QCOMPARE(reply.json().value("error").toInt(), 7);
    QCOMPARE(reply.json().value("doc_fpd").toString(), QStringLiteral("lm-2"));
    QVERIFY(m_operator->host.requests().isEmpty());
    QVERIFY(log.contains("Онлайн проверка КМ невозможна! Не найден CDN-хост!"));
    // The credentials never reach the log.
    for (const QString &line : log.messages())
        QVERIFY2(!line.contains("lm-pass") && !line.contains("token-123"), qPrintable(line));
}

void TestMarking::silentModuleIsNotASuccess()
{
    m_settings->chz()->setCdnHost(QString());
    // Success if it were waited for: the error 1100 below shows that the late reply is given up.
    m_module->setCheckReply(R"({"code":0})", 6000);
    const RawReply slow = check(checkBody("milk"));
    QCOMPARE(slow.json().value("error").toInt(), 1100);
    // Wrong credentials: the module's refusal is its answer.
    m_settings->chz()->setLmPassword("other");
    const RawReply refused = check(checkBody("milk"));
    QCOMPARE(refused.json().value("error").toInt(), 401);
    // Exactly one: the first request carried the right password. The settings changed between the
    // two checks on a running server, so the credentials are read for each check.
    QCOMPARE(m_module->unauthorized(), 1);
    // Nobody listening at all.
    m_settings->chz()->setLmPort(freeLoopbackPort());
    QCOMPARE(check(checkBody("milk")).json().value("error").toInt(), 1100);
}

void TestMarking::itemParsed()
{
    // 1500 is chosen to show how the quantity is turned into a whole number: it comes out as 1,
    // neither 1500 nor rounded up to 2.
    QJsonObject good = QJsonDocument::fromJson(checkBody("milk", QJsonValue::Undefined, 1500)).object();
    QJsonObject marked = good.value("marked_good").toObject();
    marked.insert("measurement_units", "Kilogram");
    marked.insert("fractional_quantity", "1/2");
    // value() returned a copy, so the changed marked_good has to be put back. insert() replaces
    // the old entry, and "Kilogram" likewise replaced the number 0; it is read as unit 11.
    good.insert("marked_good", marked);
    good.insert("refund", true);
    const MarkingCheckItem item = ReceiptRequests::markingCheckItem(QJsonDocument(good).toJson());
    QCOMPARE(item.quantity, 1);
    QCOMPARE(item.markingCode, Code);
    QCOMPARE(item.cis, QStringLiteral("010460620309891021N4N57RSCBUZTQ"));
    QCOMPARE(int(item.measurementUnit), 11);
    QVERIFY(item.fractional);
    QCOMPARE(item.fractionalQuantity, QStringLiteral("1/2"));
    QVERIFY(item.refund);
}

void TestMarking::cdnHostChosenByHealth_data()
{
    QTest::addColumn<int>("firstMs");
    QTest::addColumn<int>("secondMs");
    QTest::addColumn<bool>("secondWins");
    QTest::newRow("second faster") << 300 << 0 << true;
    QTest::newRow("first faster") << 0 << 300 << false;
}

void TestMarking::cdnHostChosenByHealth()
{
    QFETCH(int, firstMs);
    QFETCH(int, secondMs);
    QFETCH(bool, secondWins);
    // "host" is listed first, "slowHost" second.
    m_operator->listHosts({m_operator->hostUrl(), m_operator->slowHostUrl()});
    m_operator->setHealthDelays(firstMs, secondMs);
    // Emptied so that the host compared below can only come from the discovery. init() had set it
    // to the first host, which would hide a failure in the "first faster" row.
    m_settings->chz()->setCdnHost(QString());
    CdnDiscovery discovery;
    QSignalSpy finished(&discovery, &CdnDiscovery::finished);
    discovery.start();
    QVERIFY(finished.wait(10000));
    const QString chosen = secondWins ? m_operator->slowHostUrl() : m_operator->hostUrl();
    QCOMPARE(finished.first().first().toString(), chosen);
    QCOMPARE(m_settings->chz()->cdnHost(), chosen);
    QCOMPARE(m_operator->directory.requestsTo("/api/v4/true-api/cdn/info").first().header("X-API-KEY"),
             QByteArray("token-123"));

    // A directory that answers with an error code clears the host.
    m_operator->listHosts({m_operator->hostUrl()}, 2);
    // The spy keeps the signals of the first run too, so this run is judged by the setting, which
    // held the chosen host until now. The signal comes on failure as well.
    discovery.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_settings->chz()->cdnHost(), QString());
}

void TestMarking::moduleStartUp_data()
{
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<int>("inits");
    QTest::newRow("ready at once: no initialisation") << QStringList{"ready"} << 0;
    QTest::newRow("initialised, then ready") << QStringList{"initialization", "initialization", "ready"} << 1;
}

void TestMarking::moduleStartUp()
{
    QFETCH(QStringList, statuses);
    QFETCH(int, inits);
    m_module->setStatuses(statuses);
    LMChZ module;
    // Set before start() so that the three statuses of the longer row are asked for quickly.
    module.setStatusPeriod(50);
    QSignalSpy changed(&module, &LMChZ::statusChanged);
    module.start();
    QVERIFY(QTest::qWaitFor([&module] { return module.status() == "ready"; }, 10000));
    QVERIFY(!module.isPolling()); // ready: the status is asked no more
    const QList<FakeBackend::Request> sent = m_module->backend.requestsTo("/api/v1/init");
    QCOMPARE(sent.size(), inits);
    if (inits)
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object().value("token").toString(), QStringLiteral("token-123"));
    // One request for each listed status, 1 or 3: polling stops at the first "ready".
    QCOMPARE(m_module->backend.requestsTo("/api/v1/status").size(), statuses.size());
    // The signal marks a change, not a poll: "initialization", "initialization", "ready" makes
    // three replies but two signals.
    QCOMPARE(changed.count(), inits ? 2 : 1);
}

void TestMarking::identifiersReachTheSale()
{
    m_operator->setCheckReply(R"({"code":0,"codes":[{"errorCode":0,"message":"ok"}],"reqId":"sale-req-9","reqTimestamp":1765000000777})");
    const QJsonObject checked = check(checkBody("milk")).json();
    QJsonArray mark;
    for (const char c : Code)
        mark.append(int(qint8(c)));
    // The check's doc_fpd and doc_num_ccm travel back under the names reqId and reqTimestamp, the
    // timestamp still as text. A quantity of 1000 stands for one piece, so the payment equals the
    // unit price, 9000.
    const QJsonObject item{{"description", "Молоко"}, {"quantity", 1000}, {"unit_price", 9000}, {"vat", 10},
                           {"good_id", 5}, {"marking_code", mark}, {"marking_group", "milk"},
                           {"reqId", checked.value("doc_fpd")}, {"reqTimestamp", checked.value("doc_num_ccm")}};
    const QByteArray sale = QJsonDocument(QJsonObject{{"payment", 9000}, {"type", 1}, {"additional", QJsonObject()},
                                                      {"messages", QJsonArray()}, {"check", QJsonObject{{"doc_num", "1"}}},
                                                      {"items", QJsonArray{item}}})
                                .toJson(QJsonDocument::Compact);
    // Opened after the check, so the line looked for below can only come from the sale.
    LogCapture log;
    const RawReply printed = parseReply(rawExchange(m_server->serverPort(), post("/api/printer/sale", sale), 20000));
    QCOMPARE(printed.status, 200);
    QVERIFY2(log.contains("Проверка КМ: reqId: sale-req-9; reqTimestamp: 1765000000777"),
             qPrintable(log.messages().join('\n')));
}

QB_REGISTER_TEST(TestMarking)
#include "tst_marking.moc"
