// The road of a sale through the real agent: made while the backend is down,
// answered offline, queued with a shift close and the next shift's sale, and
// uploaded in that order once the backend is back; the same for a sale's
// payments, a comment, a cash expense and a return with its refund receipt; and a
// power cut in the middle of a burst of sales, after which every sale that
// was answered with 200 is still stored and queued.
#include "agentprocess.h"
#include "fakebackend.h"
#include "rawclient.h"
#include "settings/crmsettings.h"
#include "roadagent.h"
#include "samplelogin.h"
#include "spin.h"
#include "testenv.h"
#include "testmain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>
#include <atomic>


// Each test binds its own agent to a free port, drives it over raw HTTP as the front end would,
// and then checks the result from outside: in the agent's status and log, in its SQLite files, or
// in the requests the fake backend recorded.
class TestSaleRoad : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void offlineSaleReachesTheBackend();
    void cashierLogsInOfflineAndSells();
    void saleThatFailedToSaveIsReplayed();
    void keyedReceiptPrintsOnce();
    void paymentsCommentExpenseAndReturnReachTheBackend();
    void powerCutKeepsEveryAnsweredSale();
    void updateCarriesTheQueue();
};

// QtTest calls this before each test. The tests count from nothing: the first sale is expected to
// get number 1, and the pending count to match just the events of that test.
void TestSaleRoad::init()
{
    testEnv().clearSettings();
    QDir(testEnv().home() + "/.cache").removeRecursively();
}

void TestSaleRoad::offlineSaleReachesTheBackend()
{
    FakeBackend backend;
    QVERIFY(backend.start());
    // The config route is what lets the agent see the backend as connected once it is up.
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    backend.route("POST", "/id5/store/outcomeeditnull.php", {200, {}, R"({"id":777})"});
    backend.route("GET", "/id5/retail/shift_status.php", {200, {}, R"({"id":41})"});
    backend.route("POST", "/id5/addons/rorero_varori/close.php", {200, {}, "{}"});
    // The backend is started first so that its address is known, then taken down before the agent
    // starts, so the agent meets it as unreachable from the beginning.
    backend.down();

    const quint16 port = freeLoopbackPort();
    bindAgent(port, backend.hostAndPort());
    testEnv().setSetting("cash_register_machine/crm_enabled", true);
    testEnv().setSetting("cash_register_machine/driver", int(CRMSettings::Emulator));
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    // Sales are posted only after the agent has noticed the loss, so that the offline path is the
    // one under test.
    QVERIFY(agent.waitForOutput("Связь с сервером потеряна"));
    // One good in the local catalogue, 5 units on stock.
    {
        // The block destroys the handle and the query before removeDatabase() is called; Qt
        // requires that no object still uses a connection that is being removed.
        QSqlDatabase goods = QSqlDatabase::addDatabase("QSQLITE", "road-goods");
        goods.setDatabaseName(agentDataDirectory() + "/goods.db");
        QVERIFY(goods.open());
        QSqlQuery insert(goods);
        // The insert creates no table, so it has to come after the agent has started. The avial
        // column counts thousandths: 5000 here stands for the 5 units in the JSON.
        QVERIFY(insert.exec("INSERT INTO goods (session, client_id, good_id, good, good_name, good_name_lower, is_alcohol, "
                            "is_beer, avial, ignore_good_count) VALUES ('', 'id5', 1, '{\"avial\":5}', 'Хлеб', 'хлеб', 0, 0, "
                            "5000, 0);"));
        insert.finish();
        goods.close();
    }
    QSqlDatabase::removeDatabase("road-goods");

    // The front end posts a sale while the backend is down.
    const QJsonObject sale = jsonOf(rawExchange(port, salePost("3.42")));
    QCOMPARE(sale.value("is_offline").toBool(), true);
    // toString() gives an empty string for a JSON number, so this also checks that the offline
    // number is sent as text.
    QCOMPARE(sale.value("id").toString(), QStringLiteral("1"));
    QCOMPARE(sale.value("uid").toString(), QStringLiteral("3.42"));
    QCOMPARE(agentStatus(port).value("not_uploaded_events").toInt(), 1);

    // The receipt of that sale, printed on the emulated register.
    const QByteArray receipt = QJsonDocument(QJsonObject{
        {"payment", 1000}, {"type", 1}, {"additional", QJsonObject()}, {"messages", QJsonArray{"Продажа {doc_num}"}},
        {"check", QJsonObject{{"doc_num", "1"}}},
        {"items", QJsonArray{QJsonObject{{"description", "Хлеб"}, {"quantity", 2000}, {"unit_price", 500}, {"vat", 20},
                                         {"good_id", 1}}}}}).toJson(QJsonDocument::Compact);
    // The quantity is in thousandths, so 2000 is 2 units, and 2 x 500 makes the payment of 1000.
    // Content-Length is taken from the encoded bytes, as Cyrillic letters take two bytes each in
    // UTF-8.
    const QJsonObject printed = jsonOf(rawExchange(port, "POST /api/printer/sale HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                                                             + QByteArray::number(receipt.size()) + "\r\n\r\n" + receipt, 30000));
    // The default of -1 makes a reply without an error field fail here; a plain toInt() would read
    // it as 0, which means success.
    QCOMPARE(printed.value("error").toInt(-1), 0);
    QCOMPARE(printed.value("message").toString(), QStringLiteral("Продажа проведена успешно"));
    QCOMPARE(printed.value("doc_num").toString(), QStringLiteral("1"));
    QCOMPARE(printed.value("is_offline").toBool(), true);
    {
        QSqlDatabase goods = QSqlDatabase::addDatabase("QSQLITE", "road-goods");
        goods.setDatabaseName(agentDataDirectory() + "/goods.db");
        QVERIFY(goods.open());
        QSqlQuery avial(goods);
        QVERIFY(avial.exec("SELECT avial FROM goods WHERE good_id = 1;") && avial.first());
        // 5000 less the 2000 on the receipt.
        QCOMPARE(avial.value(0).toInt(), 3000); // 2 of 5 sold
        avial.finish();
        QSqlDatabase sys = QSqlDatabase::addDatabase("QSQLITE", "road-sys");
        sys.setDatabaseName(agentDataDirectory() + "/sys.db");
        QVERIFY(sys.open());
        QSqlQuery ids(sys);
        // The sale took number 1; printing it with its own number took no other.
        QVERIFY(ids.exec("SELECT id FROM id_seq;") && ids.first());
        QCOMPARE(ids.value(0).toInt(), 1);
        ids.finish();
        goods.close();
        sys.close();
    }
    QSqlDatabase::removeDatabase("road-goods");
    QSqlDatabase::removeDatabase("road-sys");

    // The cashier closes the shift (the front end, offline, does not know its
    // number) and sells again in the next shift.
    const QByteArray close = R"({"id":3,"close_time":1765000000000})";
    // The close goes to the same path the backend serves, but the agent answers it itself and
    // queues it.
    const QJsonObject closed = jsonOf(rawExchange(port, "POST /id5/addons/rorero_varori/close.php HTTP/1.1\r\n"
                                                        "Host: localhost\r\nCookie: session=road-session\r\n"
                                                        "Content-Length: " + QByteArray::number(close.size())
                                                        + "\r\n\r\n" + close));
    QCOMPARE(closed.value("action").toString(), QStringLiteral("redirect"));
    QCOMPARE(closed.value("close_time").toString(), QStringLiteral("1765000000000"));
    const QJsonObject second = jsonOf(rawExchange(port, salePost("3.43")));
    // The numbering runs on across the shift close.
    QCOMPARE(second.value("id").toString(), QStringLiteral("2"));

    // The passes meanwhile fail quietly and leave everything pending.
    QVERIFY(agent.waitForOutput("[Events upload][ERROR] event("));
    // Sale 3.42, the shift close and sale 3.43.
    QCOMPARE(agentStatus(port).value("not_uploaded_events").toInt(), 3);

    // The backend comes back; the checker sees it and the queue empties.
    QVERIFY(backend.up());
    QVERIFY(agent.waitForOutput("Связь с сервером установлена"));
    // The status count is polled because uploads run in the agent's own time; zero means that all
    // three events have been delivered.
    QVERIFY2(spinUntil([&] { return agentStatus(port).value("not_uploaded_events").toInt() == 0; }, 20000),
             qPrintable(agent.output().right(3000)));
    // In the order they were made: the sale, the close of the shift the
    // backend reports as current, the sale of the next shift.
    QStringList posted;
    for (const FakeBackend::Request &r : backend.requests()) {
        // The agent's GET requests, such as those for config and shift status, are recorded too
        // and play no part in the order.
        if (r.method != "POST")
            continue;
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        // The close is labelled with the sid it was uploaded with. The expected 41 comes from the
        // shift_status reply, not from the id 3 the front end sent.
        posted << (r.path.endsWith("close.php") ? QStringLiteral("close %1").arg(body.value("sid").toInt())
                                                : "sale " + body.value("outcome").toObject().value("uid").toString());
    }
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(posted, (QStringList{"sale 3.42", "close 41", "sale 3.43"}));
    // The agent asked for the shift with the id from the front end's close request.
    QCOMPARE(backend.requestsTo("/id5/retail/shift_status.php").first().query, QStringLiteral("id=3"));
    const QList<FakeBackend::Request> uploads = backend.requestsTo("/id5/store/outcomeeditnull.php");
    // The upload carries the session cookie of the request that made the sale, although it is sent
    // later and by the agent.
    QCOMPARE(uploads.first().header("Cookie"), QByteArray("session=road-session"));
    const QJsonObject body = QJsonDocument::fromJson(uploads.first().body).object();
    // isNull() is false for a missing key, so the id must be present and null. The local number 1
    // is thus not passed to the backend as if it were its own.
    QVERIFY(body.value("outcome").toObject().value("id").isNull());
    QCOMPARE(agentStatus(port).value("is_offline").toBool(), false);
    agent.terminate();
}

void TestSaleRoad::cashierLogsInOfflineAndSells()
{
    FakeBackend backend;
    QVERIFY(backend.start());
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    backend.route("POST", "/id5/store/outcomeeditnull.php", {200, {}, R"({"id":801})"});
    // The login reply depends on the password that was posted, so a function answers it instead of
    // a fixed route.
    backend.setResponder(sampleLoginReply);
    const quint16 port = freeLoopbackPort();
    bindAgent(port, backend.hostAndPort());
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    // Returns the whole parsed reply, since the checks below need the status, the Set-Cookie
    // header and the JSON body.
    auto login = [port](const QString &name, const QString &password) {
        const QByteArray body = QJsonDocument(QJsonObject{{"login", name}, {"password", password}}).toJson(QJsonDocument::Compact);
        return parseReply(rawExchange(port, "POST /webapi/login.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                                                + QByteArray::number(body.size()) + "\r\n\r\n" + body, 20000));
    };

    // Online: the backend decides, the agent remembers the cashier.
    QCOMPARE(login(SampleLogin, "wrong").status, 401);
    const RawReply online = login(SampleLogin, SamplePassword);
    QCOMPARE(online.status, 200);
    // Only the start is compared, as cookie attributes may follow the session value.
    QVERIFY(online.values("Set-Cookie").first().startsWith(QByteArray("session=") + SampleSession));
    // This has to be seen before the backend goes down. The offline login below relies on what was
    // stored at this point.
    QVERIFY(agent.waitForOutput(QStringLiteral("Кассир запомнен для входа без сервера: ") + SampleLogin));

    // The backend goes away; the same cashier comes in without it.
    backend.down();
    QVERIFY(agent.waitForOutput("Связь с сервером потеряна"));
    const RawReply offline = login(SampleLogin, SamplePassword);
    QCOMPARE(offline.status, 200);
    QCOMPARE(offline.json().value("is_offline").toBool(), true);
    QCOMPARE(offline.json().value("last_owner").toString(), QStringLiteral("id5"));
    // Being offline does not loosen the check: a wrong password is refused with 401, both as the
    // HTTP status and in the JSON body.
    const RawReply wrong = login(SampleLogin, "not-the-password");
    QCOMPARE(wrong.status, 401);
    QCOMPARE(wrong.json().value("status").toInt(), 401);
    // The refused attempt has not displaced the cashier who logged in just before it.
    QCOMPARE(agentStatus(port).value("login").toString(), QString::fromLatin1(SampleLogin));

    // A sale under the session the login brought, uploaded once the backend is back.
    const QJsonObject sale = jsonOf(rawExchange(port, salePost("3.90", SampleSession)));
    QCOMPARE(sale.value("is_offline").toBool(), true);
    QVERIFY(backend.up());
    QVERIFY2(spinUntil([&] { return agentStatus(port).value("not_uploaded_events").toInt() == 0; }, 20000),
             qPrintable(agent.output().right(3000)));
    const QList<FakeBackend::Request> uploads = backend.requestsTo("/id5/store/outcomeeditnull.php");
    QCOMPARE(uploads.size(), 1);
    // The session from the login reply has come through the offline sale and its upload unchanged.
    QCOMPARE(uploads.first().header("Cookie"), QByteArray("session=") + SampleSession);
    QCOMPARE(QJsonDocument::fromJson(uploads.first().body).object().value("outcome").toObject().value("uid").toString(),
             QStringLiteral("3.90"));
    // The agent's settings hold the cashier's slow salted hash, not the password.
    QFile settingsFile(testEnv().settingsFile());
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    const QByteArray settings = settingsFile.readAll();
    // Both spellings are accepted because QSettings may put quotes around a value in an INI file.
    QVERIFY(settings.contains("passwd_hash=\"pbkdf2-sha256$") || settings.contains("passwd_hash=pbkdf2-sha256$"));
    QVERIFY(!settings.contains(QByteArray("=") + SamplePassword + "\n"));
    agent.terminate();
}

void TestSaleRoad::saleThatFailedToSaveIsReplayed()
{
    FakeBackend backend;
    QVERIFY(backend.start());
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    backend.route("POST", "/id5/store/outcomeeditnull.php", {200, {}, R"({"id":901})"});
    backend.down();
    const quint16 port = freeLoopbackPort();
    bindAgent(port, backend.hostAndPort());
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    QVERIFY(agent.waitForOutput("Связь с сервером потеряна"));

    // Another program holds the sales' database for writing: the sale
    // cannot be stored, the front end is told so, the request waits in a file.
    const QString failDir = agentDataDirectory() + "/fail_requests";
    {
        // The test takes the part of the other program itself, through a second connection to the
        // agent's file.
        QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "road-holder");
        holder.setDatabaseName(agentDataDirectory() + "/reference.db");
        QVERIFY(holder.open());
        QSqlQuery lock(holder);
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without any change being written. It
        // is held until the ROLLBACK below, across the whole sale request.
        QVERIFY(lock.exec("BEGIN IMMEDIATE;"));
        // The limit is long because the agent may wait for the lock before it gives up and answers
        // 500.
        const RawReply failed = parseReply(rawExchange(port, salePost("3.95"), 60000));
        QCOMPARE(failed.status, 500);
        QCOMPARE(QDir(failDir).entryList(QDir::Files).size(), 1);
        // A sale that was not stored must not be queued either, or the backend could get a sale
        // the agent has no record of.
        QCOMPARE(agentStatus(port).value("not_uploaded_events").toInt(), 0);
        // The lock has to go before the wait below, since the replay writes to the same database.
        QVERIFY(lock.exec("ROLLBACK;"));
        lock.finish();
        holder.close();
    }
    QSqlDatabase::removeDatabase("road-holder");

    // Within a pass of the monitor the sale is stored and queued, the file gone.
    QVERIFY2(spinUntil([&] { return agentStatus(port).value("not_uploaded_events").toInt() == 1; }, 30000),
             qPrintable(agent.output().right(3000)));
    QVERIFY(QDir(failDir).entryList(QDir::Files).isEmpty());
    QVERIFY(backend.up());
    QVERIFY2(spinUntil([&] { return agentStatus(port).value("not_uploaded_events").toInt() == 0; }, 20000),
             qPrintable(agent.output().right(3000)));
    // The backend got the sale once.
    const QList<FakeBackend::Request> uploads = backend.requestsTo("/id5/store/outcomeeditnull.php");
    // One upload shows that the failed attempt and its replay together made a single event.
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(uploads.first().body).object().value("outcome").toObject().value("uid").toString(),
             QStringLiteral("3.95"));
    agent.terminate();
}

void TestSaleRoad::keyedReceiptPrintsOnce()
{
    const quint16 port = freeLoopbackPort();
    // This test is about the register alone, so no fake backend is started.
    bindAgent(port, "127.0.0.1:9", true);
    const QByteArray receipt = R"({"payment":1000,"type":1,"additional":{},"messages":["Чек {doc_num}"],"check":{},)"
                               R"("items":[{"description":"Хлеб","quantity":1000,"unit_price":1000,"vat":20,"good_id":1}]})";
    // The same bytes, and so the same key, are sent three times: twice at once and once more after
    // a restart.
    const QByteArray raw = "POST /api/printer/sale HTTP/1.1\r\nHost: localhost\r\nIdempotency-Key: road-sale-1\r\n"
                           "Content-Length: " + QByteArray::number(receipt.size()) + "\r\n\r\n" + receipt;
    // Reads the emulated register's receipt counter from disk. A missing file counts as 0, so it
    // can be called before anything has been printed.
    auto counter = [] {
        QFile file(agentDataDirectory() + "/emulated_register_counter");
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
    };
    QByteArray firstBody;
    {
        AgentProcess agent(testEnv().processEnvironment());
        agent.start();
        QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
        const int before = counter();
        // The same sale twice at once: a double click, a retried fetch.
        RawClient one(port);
        RawClient two(port);
        // Both connections are open before either request goes out, so the two arrive close
        // together and the second can meet the first still in progress.
        QVERIFY(one.socket().waitForConnected(5000) && two.socket().waitForConnected(5000));
        one.send(raw);
        two.send(raw);
        const RawReply a = parseReply(one.readReply(30000));
        const RawReply b = parseReply(two.readReply(30000));
        QCOMPARE(a.status, 200);
        QCOMPARE(b.status, 200);
        // Both callers get the same answer, so neither can tell which of them caused the print.
        QCOMPARE(a.body, b.body);
        // Two requests raise the counter by one, for example from 0 to 1, and the log must agree
        // with a single sale() call.
        QCOMPARE(counter(), before + 1);
        QCOMPARE(agent.output().count("TestCRM: sale()"), 1);
        firstBody = a.body;
        // The first agent must be gone before the next one starts on the same port and files.
        QVERIFY(agent.terminateAndWait(20000));
    }
    // After a restart the key is still known.
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    const int before = counter();
    const RawReply again = parseReply(rawExchange(port, raw, 30000));
    QCOMPARE(again.status, 200);
    // The body is compared with the one from before the restart, so the stored reply itself must
    // have survived and not just the key.
    QCOMPARE(again.body, firstBody);
    // The list comparison asks for exactly one such header with the value "true".
    QCOMPARE(again.values("Idempotent-Replayed"), QList<QByteArray>{"true"});
    QCOMPARE(counter(), before);
    // This output belongs to the second process alone, so the sale printed by the first cannot
    // show up in it.
    QVERIFY(!agent.output().contains("TestCRM: sale()"));
    agent.terminate();
}

void TestSaleRoad::paymentsCommentExpenseAndReturnReachTheBackend()
{
    FakeBackend backend;
    QVERIFY(backend.start());
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    // The fallback answers the paths without a route of their own: payments, comment, expense and
    // return.
    backend.setFallback({200, {}, "{}"});
    backend.route("POST", "/id5/store/outcomeeditnull.php", {200, {}, R"({"id":1})"});
    backend.down();
    const quint16 port = freeLoopbackPort();
    bindAgent(port, backend.hostAndPort(), true);
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));
    QVERIFY(agent.waitForOutput("Связь с сервером потеряна"));

    // Sends a POST under the cashier's session. The length is counted in bytes, which matters for
    // the Cyrillic texts in the comment and the receipt.
    auto post = [port](const QString &path, const QByteArray &body) {
        return parseReply(rawExchange(port, "POST " + path.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\n"
                                            "Cookie: session=road-session\r\nContent-Length: "
                                            + QByteArray::number(body.size()) + "\r\n\r\n" + body));
    };
    // A sale, paid in two parts, with a comment; then a cash expense.
    QCOMPARE(jsonOf(rawExchange(port, salePost("3.50"))).value("id").toString(), QStringLiteral("1"));
    // Both parts go to the same path, and together they make 1000. The differing sums are what
    // tells them apart in the order check below.
    for (const int part : {600, 400}) {
        const QByteArray pay = QJsonDocument(QJsonObject{
            {"app", QJsonObject{{"outcome", QJsonObject{{"outcome", QJsonObject{{"uid", "3.50"}, {"id", 1}}},
                                                        {"payments", QJsonArray{QJsonObject{{"summ", part}}}}}}}}})
                                   .toJson(QJsonDocument::Compact);
        const RawReply paid = post("/id5/store/outcomepay1.php", pay);
        // On failure the agent's log is shown next to the reply, since the reply alone may not
        // give the reason.
        QVERIFY2(paid.status == 200, qPrintable(paid.body + "\n" + agent.output().right(3000)));
    }
    QCOMPARE(post("/id5/store/outcomecomment1.php", R"({"comment":"оплата частями"})").status, 200);
    const RawReply expense = post("/id5/fin/editnull.php", R"({"finop":{"summ":"250.00"},"uid":"3.77"})");
    QCOMPARE(expense.status, 200);
    // The return below gets the same "off_1_off", so such an id is unique only within one kind of
    // document.
    QCOMPARE(expense.json().value("id").toString(), QStringLiteral("off_1_off"));
    // The sale comes back: the return is made offline and its refund
    // receipt printed on the emulated register.
    const QByteArray ret = R"({"uid":"3.61","outcome":{"summ":"10.00","doc_num":""},"goods":[{"good_id":1,"count":1}]})";
    const RawReply returned = post("/id5/store/returnineditnull.php", ret);
    QCOMPARE(returned.status, 200);
    QCOMPARE(returned.json().value("id").toString(), QStringLiteral("off_1_off"));
    const QByteArray refund = R"({"payment":1000,"type":1,"additional":{},"messages":["Возврат {doc_num}"],)"
                              R"("check":{},"items":[{"description":"Хлеб","quantity":1000,"unit_price":1000,"vat":20,"good_id":1}]})";
    const RawReply printed = post("/api/printer/refund", refund);
    QCOMPARE(jsonOf(printed.raw).value("error").toInt(-1), 0);
    QVERIFY(agent.waitForOutput("TestCRM: refund()"));
    // One sale, two payments, one comment, one expense and one return. Printing the refund receipt
    // adds no event of its own.
    QCOMPARE(agentStatus(port).value("not_uploaded_events").toInt(), 6);

    QVERIFY(backend.up());
    QVERIFY2(spinUntil([&] { return agentStatus(port).value("not_uploaded_events").toInt() == 0; }, 30000),
             qPrintable(agent.output().right(3000)));
    // In the order they were made, each once, each under its own key.
    QStringList posted;
    QSet<QByteArray> keys;
    for (const FakeBackend::Request &r : backend.requests()) {
        if (r.method != "POST")
            continue;
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        QString what = r.path;
        // The sum is added to the payment paths, otherwise swapping the 600 and the 400 would go
        // unnoticed.
        if (r.path.contains("outcomepay"))
            what += QStringLiteral(" %1").arg(body.value("app").toObject().value("outcome").toObject().value("payments")
                                                  .toArray().first().toObject().value("summ").toInt());
        posted << what;
        keys.insert(r.header("Idempotency-Key"));
    }
    QCOMPARE(posted, (QStringList{"/id5/store/outcomeeditnull.php", "/id5/store/outcomepay1.php 600",
                                  "/id5/store/outcomepay1.php 400", "/id5/store/outcomecomment1.php",
                                  "/id5/fin/editnull.php", "/id5/store/returnineditnull.php"}));
    // Six posts with six different keys: the two payments are separate operations to the backend
    // although their path is the same.
    QCOMPARE(keys.size(), 6);
    agent.terminate();
}

void TestSaleRoad::powerCutKeepsEveryAnsweredSale()
{
    const quint16 port = freeLoopbackPort();
    // The backend address is a free port with no server started on it, so every sale stays in the
    // queue and can be counted after the restart.
    bindAgent(port, QStringLiteral("127.0.0.1:%1").arg(freeLoopbackPort()));
    AgentProcess agent(testEnv().processEnvironment());
    agent.start();
    QVERIFY2(agent.waitForPort(port), qPrintable(agent.output().right(2000)));

    // Guards answered, which the cashier thread appends to while the test thread reads its size.
    QMutex mutex;
    QStringList answered;
    std::atomic<bool> stop{false};
    // The sales run in a thread of their own so that the kill can fall anywhere within a request,
    // including between storing a sale and answering it.
    QThread *cashier = QThread::create([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            const QString uid = QStringLiteral("3.%1").arg(100000 + i);
            const QByteArray reply = rawExchange(port, salePost(uid), 5000);
            // A uid is noted only after its 200 has arrived. That is the promise under test: a
            // sale cut off before its answer may be stored or lost. Another non-empty reply is
            // passed over and the next sale tried.
            if (reply.startsWith("HTTP/1.1 200 ")) {
                QMutexLocker lock(&mutex);
                answered << uid;
            } else if (reply.isEmpty()) {
                break; // the agent is gone
            }
        }
    });
    cashier->start();
    // At least 25 answered sales are needed, so that the checks afterwards cover a real burst.
    QVERIFY(spinUntil([&] { QMutexLocker lock(&mutex); return answered.size() >= 25; }, 60000));
    // Unlike terminate() in the other tests, this gives the agent no orderly exit in which to
    // finish its writes.
    agent.kill();
    stop = true;
    // Once the thread has ended nothing else touches answered, so it is read without the mutex
    // from here on.
    QVERIFY(cashier->wait(30000));
    delete cashier;
    QVERIFY(answered.size() >= 25);

    // After the cut the agent starts again on the same files...
    AgentProcess again(testEnv().processEnvironment());
    again.start();
    QVERIFY2(again.waitForPort(port), qPrintable(again.output().right(2000)));
    // More may be pending than were answered: a sale can be stored and queued when the kill cuts
    // off its reply, giving say 26 events for 25 answers.
    QVERIFY(agentStatus(port).value("not_uploaded_events").toInt() >= answered.size());
    again.terminate();

    // ...and every sale that was answered is stored and queued.
    QSqlDatabase reference = QSqlDatabase::addDatabase("QSQLITE", "road-reference");
    reference.setDatabaseName(agentDataDirectory() + "/reference.db");
    QVERIFY(reference.open());
    QSqlDatabase queue = QSqlDatabase::addDatabase("QSQLITE", "road-queue");
    queue.setDatabaseName(agentDataDirectory() + "/queue.db");
    QVERIFY(queue.open());
    {
        // The queries live in a block of their own so that they are destroyed before the
        // connections are closed and removed.
        QSqlQuery sale(reference);
        // The count must be exactly 1 for each uid: 0 would be a lost sale, 2 one that was stored
        // twice.
        sale.prepare("SELECT count(*) FROM outcomes WHERE uid = :uid;");
        QSqlQuery event(queue);
        event.prepare("SELECT count(*) FROM events_queue WHERE object_uid = :uid AND event_type = 111 AND uploaded = 0;");
        for (const QString &uid : std::as_const(answered)) {
            sale.bindValue(":uid", uid);
            QVERIFY(sale.exec() && sale.first());
            QVERIFY2(sale.value(0).toInt() == 1, qPrintable(uid));
            event.bindValue(":uid", uid);
            QVERIFY(event.exec() && event.first());
            QVERIFY2(event.value(0).toInt() == 1, qPrintable(uid));
        }
    }
    reference.close();
    queue.close();
    // These handles belong to the whole function, so they are replaced by empty ones to let go of
    // the connections before removeDatabase().
    reference = QSqlDatabase();
    queue = QSqlDatabase();
    QSqlDatabase::removeDatabase("road-reference");
    QSqlDatabase::removeDatabase("road-queue");
}

void TestSaleRoad::updateCarriesTheQueue()
{
    // Two sales made offline by the version before; then the new version
    // starts on fresh databases of its own.
    FakeBackend backend;
    QVERIFY(backend.start());
    backend.route("GET", "/quillbox_common/dedovo/off/config", {200, {}, "{}"});
    backend.route("POST", "/id5/store/outcomeeditnull.php", {200, {}, R"({"id":777})"});
    backend.down();
    const quint16 port = freeLoopbackPort();
    bindAgent(port, backend.hostAndPort());
    {
        // The block ends the first agent before its data directory is renamed below.
        AgentProcess before(testEnv().processEnvironment());
        before.start();
        QVERIFY2(before.waitForPort(port), qPrintable(before.output().right(2000)));
        QCOMPARE(jsonOf(rawExchange(port, salePost("3.51"))).value("id").toString(), QStringLiteral("1"));
        QCOMPARE(jsonOf(rawExchange(port, salePost("3.52"))).value("id").toString(), QStringLiteral("2"));
        // An orderly stop is required here: the files must be complete and closed before they are
        // moved.
        QVERIFY(before.terminateAndWait(20000));
    }
    // What that run left is what an older version would have left.
    const QString current = agentDataDirectory();
    // Each version keeps its data in a directory of its own, side by side. absolutePath() gives
    // the parent, so the old data lands next to the place where the new run will create its files.
    const QString older = QFileInfo(current).absolutePath() + "/4.25.2";
    // After the rename the current directory no longer exists, which is what makes the next start
    // begin with fresh databases.
    QVERIFY(QDir().rename(current, older));
    // The settings must name the same version as the renamed directory, so that the next start
    // looks like the first one after an update.
    testEnv().setSetting("quillbox/current_app_version", "4.25.2");
    testEnv().setSetting("quillbox/last_app_version", "4.25.2");
    // The cashier logs in again after the update (quitting ends the session).
    testEnv().setSetting("quillbox/pos_3/last_session", "road-session");
    // The session is stamped with the present time, in seconds, so that it counts as just renewed.
    testEnv().setSetting("quillbox/pos_3/last_session_update", QDateTime::currentSecsSinceEpoch());

    // The backend is up before the new version starts, so the carried events can be uploaded
    // without a further step.
    QVERIFY(backend.up());
    AgentProcess after(testEnv().processEnvironment());
    after.start();
    QVERIFY2(after.waitForPort(port), qPrintable(after.output().right(2000)));
    QVERIFY2(after.waitForOutput("Перенесено из данных версии 4.25.2"), qPrintable(after.output().right(3000)));
    // Events and sales are carried separately, the queue and the sales being in different
    // databases, and both counts must be 2.
    QVERIFY(after.output().contains("событий к выгрузке 2, продаж 2"));
    const bool emptied = spinUntil([&] { return agentStatus(port).value("not_uploaded_events").toInt() == 0; }, 30000);
    QVERIFY2(emptied, qPrintable(after.output().split('\n').filter("3.1", Qt::CaseInsensitive).join('\n').right(3000)));
    QStringList uploaded;
    for (const FakeBackend::Request &r : backend.requestsTo("/id5/store/outcomeeditnull.php"))
        uploaded << QJsonDocument::fromJson(r.body).object().value("outcome").toObject().value("uid").toString();
    // Both sales arrive once and in their original order, although another run of the agent made
    // them.
    QCOMPARE(uploaded, (QStringList{"3.51", "3.52"}));
    // The next sale takes the next number, not one already used.
    QCOMPARE(jsonOf(rawExchange(port, salePost("3.53"))).value("id").toString(), QStringLiteral("3"));
    QVERIFY(after.terminateAndWait(20000));
    // The new run has made its own queue file in the current directory and does not work on in the
    // old one.
    QVERIFY(QFileInfo::exists(current + "/queue.db"));

    // A later start of the same version carries nothing again.
    testEnv().setSetting("quillbox/pos_3/last_session", "road-session");
    testEnv().setSetting("quillbox/pos_3/last_session_update", QDateTime::currentSecsSinceEpoch());
    AgentProcess again(testEnv().processEnvironment());
    again.start();
    QVERIFY(again.waitForPort(port));
    // Sale 3.53 may have been uploaded by the run before or by this one; waiting for an empty
    // queue covers both cases before the total is checked.
    QVERIFY(spinUntil([&] { return agentStatus(port).value("not_uploaded_events").toInt() == 0; }, 30000));
    QVERIFY(!again.output().contains("Перенесено из данных версии"));
    QVERIFY(again.terminateAndWait(20000));
    // 3.51, 3.52 and 3.53, each once. Carrying the old data a second time would have raised this
    // number.
    QCOMPARE(backend.requestsTo("/id5/store/outcomeeditnull.php").size(), 3);
}

QB_REGISTER_TEST(TestSaleRoad)
#include "tst_saleroad.moc"
