// Sales made at the agent: numbering, what is stored, what is queued, the
// reply the front end gets, malformed bodies, the failed-save file and its
// replay.
#include "app/databasegate.h"
#include "settings/settings.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "offline/ordersgethandler.h"
#include "offline/outcomehandler.h"
#include "rawclient.h"
#include "sync/eventqueue.h"
#include "store/generatereferencesid.h"
#include "offlinetill.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QtTest>

namespace {
// Content-Length is taken from the size of the UTF-8 bytes, so Cyrillic text in a body still gives
// the right length. The default cookie names the session sess-1, which the tests later look for in
// the stored row and in the event.
QByteArray post(const QString &path, const QByteArray &body, const QByteArray &cookie = "session=sess-1")
{
    return "POST " + path.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\nCookie: " + cookie
           + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
           + body;
}

// Builds a complete sale that a test varies through its arguments. There are two ways to send no
// number: QJsonValue::Undefined leaves doc_num out of the JSON, while QString() sends it as an
// empty string. An empty uid is left out altogether.
QByteArray saleBody(const QJsonValue &docNum, const QString &uid = QString(), const QJsonObject &extra = {})
{
    QJsonObject outcome{{"summ", "150.00"}};
    if (!docNum.isUndefined())
        outcome.insert("doc_num", docNum);
    if (!uid.isEmpty())
        outcome.insert("uid", uid);
    QJsonObject body{{"outcome", outcome},
                     {"is_retail", true},
                     {"price", 2},
                     {"pay_type", 1},
                     {"app", QJsonObject{{"outcome", QJsonObject{{"payments", QJsonArray{QJsonObject{{"summ", 150}}}}}}}},
                     {"common_extra_data", QJsonObject{{"note", "x"}}},
                     {"goods", QJsonArray{QJsonObject{{"good_id", 7}, {"count", 2}}}}};
    // This runs last because insert() replaces a key that is already there: an extra of {"price",
    // 5} turns the default price 2 into 5, and an unknown key such as check_carryout is simply
    // added at the top level.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body.insert(it.key(), it.value());
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace

// Drives the sale handler over a real socket and then looks into the databases and the folder of
// failed saves. Qt Test calls init() and cleanup() around each test function and around each data
// row of a _data() table, so a count over a whole table speaks for one test only, and numbers
// begin at 1 again.
class TestOutcomeHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void numbering();
    void changeReplacesTheRowOfTheUid();
    void twoSalesWithOneNumber();
    void retriedSaleKeepsItsNumberAndOneUpload();
    void storedRowAndReply();
    void carryoutOnlyAsBoolean_data();
    void carryoutOnlyAsBoolean();
    void readRequests();
    void malformedBodies_data();
    void malformedBodies();
    void failedStoreWritesAFileThatReplays();
    void storedButNotQueuedWritesAFile();
    void failedSaveFileOfAnyNumber_data();
    void failedSaveFileOfAnyNumber();
    void saleWhileAnotherConnectionWrites();
    void saleWithoutPayments();
    void offlineFlag();
    void offlineLookup();

private:
    // The port is read on each call because init() builds a new server for each test.
    RawReply send(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw)); }

    // The till is the one object deleted in cleanup(). The pointers to settings, databases, queue
    // and server are borrowed from its smart pointers, so they are valid only between init() and
    // cleanup() and must not be deleted here.
    OfflineTill *m_till = nullptr;
    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    EventQueue *m_queue = nullptr;
    HttpServer *m_server = nullptr;
    OutcomeHandler *m_handler = nullptr;
};

void TestOutcomeHandler::init()
{
    m_till = new OfflineTill;
    m_settings = m_till->settings.get();
    m_dbs = m_till->dbs.get();
    m_queue = m_till->queue.get();
    m_server = m_till->server.get();
    m_handler = new OutcomeHandler(m_queue, m_dbs->set, m_server);
    // The handler is in place before the server starts to listen, so the first request of a test
    // already finds it.
    m_server->addHandler(m_handler);
    QVERIFY(m_till->listen());
    // The folder lies outside the databases and may hold files of an earlier test. Without this
    // the tests that expect exactly one file, or none, would count leftovers.
    QDir(OutcomeHandler::failedRequestsDirectory()).removeRecursively();
}

void TestOutcomeHandler::cleanup()
{
    delete m_till;
}

void TestOutcomeHandler::numbering()
{
    // Without a number: the next value of the counter, on a fresh database 1.
    RawReply first = send(post("/id5/store/outcomeeditnull.php", saleBody(QJsonValue::Undefined)));
    QCOMPARE(first.status, 200);
    QCOMPARE(first.json().value("id").toString(), QStringLiteral("1"));
    QCOMPARE(first.json().value("outcome").toObject().value("doc_num").toString(), QStringLiteral("1"));
    // Here doc_num is present but empty. It has to count as no number, so the counter moves from 1
    // to 2.
    RawReply second = send(post("/id5/store/outcomeeditnull.php", saleBody(QString())));
    QCOMPARE(second.json().value("id").toString(), QStringLiteral("2"));

    // With a number: that number, and the counter stays where it was.
    RawReply given = send(post("/id5/store/outcomeeditnull.php", saleBody(QStringLiteral("57"))));
    QCOMPARE(given.status, 200);
    QCOMPARE(given.json().value("id").toString(), QStringLiteral("57"));
    // getId() is used here to look at the counter, not to advance it: two sales took 1 and 2, and
    // the sale numbered 57 left it at 2.
    QCOMPARE(GenerateReferencesId::getId(&m_dbs->sys()), 2);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "outcome_id = 57 AND doc_num = '57'"), 1);
    // One event for each of the three sales, whether the number came from the counter or from the
    // request.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "event_type = 111"), 3);
}

void TestOutcomeHandler::changeReplacesTheRowOfTheUid()
{
    QCOMPARE(send(post("/id5/store/outcomeeditnull.php", saleBody(QStringLiteral("11"), "3.100"))).status, 200);
    // The path says 12 while the body still says 11. The number in the path wins: the reply
    // carries 12, and the row with uid 3.100 moves from 11 to 12 instead of getting a second row
    // beside it.
    const RawReply changed = send(post("/id5/store/outcomeedit12.php", saleBody(QStringLiteral("11"), "3.100")));
    QCOMPARE(changed.status, 200);
    QCOMPARE(changed.json().value("id").toString(), QStringLiteral("12"));
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.100'"), 1);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.100' AND outcome_id = 12"), 1);

    // A change without a number takes one from the counter, as a new sale does.
    const RawReply numbered = send(post("/id5/store/outcomeedit40.php", saleBody(QString(), "3.200")));
    // The path number 40 is not used when doc_num is empty. The counter gives 1, since the sale
    // before it brought its own number 11 and took nothing from the counter.
    QCOMPARE(numbered.json().value("id").toString(), QStringLiteral("1"));
}

void TestOutcomeHandler::twoSalesWithOneNumber()
{
    // The front end numbers both 70: each reply and each upload is the
    // sale that was sent, not the other one with the same number.
    const RawReply first = send(post("/id5/store/outcomeeditnull.php", saleBody(QStringLiteral("70"), "3.701")));
    const RawReply second = send(post("/id5/store/outcomeeditnull.php", saleBody(QStringLiteral("70"), "3.702")));
    // The uid is compared, not the number, because both sales answer to 70. A reply read back by
    // number alone could show the wrong sale.
    QCOMPARE(first.json().value("uid").toString(), QStringLiteral("3.701"));
    QCOMPARE(second.json().value("uid").toString(), QStringLiteral("3.702"));
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "event_type = 111 AND object_uid = '3.701'"), 1);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "event_type = 111 AND object_uid = '3.702'"), 1);
}

void TestOutcomeHandler::retriedSaleKeepsItsNumberAndOneUpload()
{
    // A browser's retry of the same new sale: the number it got first, the
    // latest content, and one upload waiting for it.
    const RawReply first = send(post("/id5/store/outcomeeditnull.php", saleBody(QJsonValue::Undefined, "3.800")));
    QCOMPARE(first.json().value("id").toString(), QStringLiteral("1"));
    // Same uid, no number again, but price 5 instead of 2. The uid is what marks this as the same
    // sale.
    const RawReply retried = send(post("/id5/store/outcomeeditnull.php",
                                       saleBody(QJsonValue::Undefined, "3.800", {{"price", 5}})));
    QCOMPARE(retried.status, 200);
    QCOMPARE(retried.json().value("id").toString(), QStringLiteral("1"));
    QCOMPARE(retried.json().value("price_id").toInt(), 5);
    // The counter is still 1: the retry reused the number of the stored row and did not take 2.
    QCOMPARE(GenerateReferencesId::getId(&m_dbs->sys()), 1);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.800'"), 1);
    // The first event had not been uploaded yet, so the retry must not add another one for the
    // same uid.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "event_type = 111 AND object_uid = '3.800'"), 1);

    // Once that upload went, a later change is uploaded again.
    QVERIFY(TestDatabases::run(m_dbs->queue(), "UPDATE events_queue SET uploaded = 1;"));
    QCOMPARE(send(post("/id5/store/outcomeedit1.php", saleBody(QStringLiteral("1"), "3.800"))).status, 200);
    // The filter on uploaded = 0 leaves out the event marked as sent above, so the count of 1
    // means that the change is waiting for upload.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "event_type = 111 AND object_uid = '3.800' AND uploaded = 0"), 1);
}

void TestOutcomeHandler::storedRowAndReply()
{
    const RawReply r = send(post("/id5/store/outcomeeditnull.php", saleBody(QStringLiteral("9"), "3.900")));
    QCOMPARE(r.status, 200);
    const QJsonObject reply = r.json();
    QCOMPARE(reply.value("action").toString(), QString());
    QCOMPARE(reply.value("is_offline").toBool(), false);
    // The default true passed to toBool() makes a missing key fail the check. With the usual
    // default of false, a reply without "enabled" would pass unnoticed.
    QCOMPARE(reply.value("ext_module_services").toObject().value("enabled").toBool(true), false);
    for (const char *empty : {"payments", "history", "partners", "poses", "stores"})
        QCOMPARE(reply.value(empty).toArray(), QJsonArray());
    QCOMPARE(reply.value("uid").toString(), QStringLiteral("3.900"));
    QCOMPARE(reply.value("price_id").toInt(), 2);
    QCOMPARE(reply.value("cur_name").toString(), QStringLiteral("руб."));
    QCOMPARE(reply.value("goods").toArray().first().toObject().value("good_id").toInt(), 7);
    const QJsonObject outcome = reply.value("outcome").toObject();
    QCOMPARE(outcome.value("id").toString(), QStringLiteral("9"));
    QCOMPARE(outcome.value("doc_date").toString(), QDate::currentDate().toString("yyyy-MM-dd"));
    // doc_time is in microseconds, so dividing by 1000 gives the milliseconds of the clock:
    // 1765000000000000 becomes 1765000000000. The tolerance of 60000 is one minute, enough for a
    // slow run.
    QVERIFY(qAbs(outcome.value("doc_time").toDouble() / 1000.0 - double(QDateTime::currentMSecsSinceEpoch())) < 60000);

    // Reads the row back from the database, since the reply alone would not prove what was stored.
    QSqlQuery row = m_dbs->reference().query();
    row.prepare("SELECT * FROM outcomes WHERE uid = '3.900';");
    QVERIFY(m_dbs->reference().exec(row, "test") && m_dbs->reference().first(row, "test"));
    QCOMPARE(row.value("session").toString(), QStringLiteral("sess-1"));
    // The shop comes from the path, /id5/ giving "5". The body does not name it.
    QCOMPARE(row.value("client_id").toString(), QStringLiteral("5"));
    QCOMPARE(row.value("is_retail").toInt(), 1);
    QCOMPARE(row.value("pay_type").toInt(), 1);
    // The payments are taken from app.outcome.payments of the request and kept as JSON text in one
    // column, so they are parsed again before the compare.
    QCOMPARE(QJsonDocument::fromJson(row.value("payments").toByteArray()).array().first().toObject().value("summ").toInt(), 150);
    QCOMPARE(QJsonDocument::fromJson(row.value("common_extra_data").toByteArray()).object().value("note").toString(),
             QStringLiteral("x"));
    // Only the tail is checked, as the rest depends on the clock: the stored date is a multiple of
    // 1000000.
    QVERIFY(row.value("date").toString().endsWith("000000"));
    // The request lists a payment of 150 but has no pay_summ, and the column then holds the text
    // 0. It is not summed up from the payments.
    QCOMPARE(row.value("pay_summ").toString(), QStringLiteral("0"));

    QSqlQuery event = m_dbs->queue().query();
    // No condition on the uid is needed: the databases are fresh and this test sends one sale, so
    // the first row is its event.
    event.prepare("SELECT object_uid, session, client_id FROM events_queue WHERE event_type = 111;");
    QVERIFY(m_dbs->queue().exec(event, "test") && m_dbs->queue().first(event, "test"));
    QCOMPARE(event.value(0).toString(), QStringLiteral("3.900"));
    QCOMPARE(event.value(1).toString(), QStringLiteral("sess-1"));
    QCOMPARE(event.value(2).toString(), QStringLiteral("5"));
}

// The second column is the number of events expected. Only the JSON value true holds the sale back
// from the queue; the text "true" and the number 1 are not booleans and the sale is queued as
// usual.
void TestOutcomeHandler::carryoutOnlyAsBoolean_data()
{
    QTest::addColumn<QJsonValue>("carryout");
    QTest::addColumn<int>("events");
    QTest::newRow("true") << QJsonValue(true) << 0;
    QTest::newRow("false") << QJsonValue(false) << 1;
    QTest::newRow("string true") << QJsonValue("true") << 1;
    QTest::newRow("number 1") << QJsonValue(1) << 1;
}

void TestOutcomeHandler::carryoutOnlyAsBoolean()
{
    QFETCH(QJsonValue, carryout);
    QFETCH(int, events);
    const RawReply r = send(post("/id5/store/outcomeeditnull.php",
                              saleBody(QStringLiteral("3"), QString(), QJsonObject{{"check_carryout", carryout}})));
    QCOMPARE(r.status, 200);
    // The sale is stored in all four cases; check_carryout decides only about the event.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes"), 1);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue"), events);
}

void TestOutcomeHandler::readRequests()
{
    // The reply is not looked at here. The sale is sent so that the reads below have number 21 of
    // shop 5 to find.
    send(post("/id5/store/outcomeeditnull.php", saleBody(QStringLiteral("21"), "3.21")));
    const RawReply found = send("GET /id5/store/outcomeedit21.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(found.status, 200);
    QCOMPARE(found.json().value("uid").toString(), QStringLiteral("3.21"));
    // The same number under another shop must not be found, so a lookup needs both the shop and
    // the number.
    const RawReply otherShop = send("GET /id6/store/outcomeedit21.php HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(otherShop.status, 500);
    QCOMPARE(otherShop.body, QByteArray("db error"));
    QCOMPARE(send("GET /id5/store/outcomeedit99.php HTTP/1.1\r\n\r\n").body, QByteArray("db error"));
    // Not this handler's: other methods and paths.
    QCOMPARE(send("PUT /id5/store/outcomeedit21.php HTTP/1.1\r\n\r\n").body, QByteArray());
    QCOMPARE(send("GET /id5/store/outcomeedit21.phpx HTTP/1.1\r\n\r\n").status, 500);
    // The one event is that of the POST at the top. None of the reads added another.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue"), 1);
}

void TestOutcomeHandler::malformedBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not JSON") << QByteArray("this is not json");
    QTest::newRow("JSON array") << QByteArray("[1,2]");
    QTest::newRow("no outcome") << QByteArray(R"({"goods":[]})");
    QTest::newRow("outcome not an object") << QByteArray(R"({"outcome":"sale"})");
    // The number has to be text: "57" is accepted in numbering(), while the JSON number 57 is
    // refused with the same answer as a missing outcome.
    QTest::newRow("doc_num a number") << QByteArray(R"({"outcome":{"doc_num":57}})");
    // post() sends this one with Content-Length: 0, so the request is complete and gets its answer
    // without waiting for more bytes.
    QTest::newRow("empty body") << QByteArray();
}

void TestOutcomeHandler::malformedBodies()
{
    QFETCH(QByteArray, body);
    // The capture has to exist before the request is sent, or the message checked below would be
    // missed.
    LogCapture log;
    const RawReply r = send(post("/id5/store/outcomeeditnull.php", body));
    QCOMPARE(r.status, 500);
    QCOMPARE(r.body, QByteArray("outcome object not found"));
    QVERIFY(log.contains("JSON-запрос не содержит объект outcome"));
    // Nothing half stored: no row, no event, no number used, no file.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes"), 0);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue"), 0);
    // A fresh counter stands at 0, so 0 here means that the body was refused before a number was
    // taken.
    QCOMPARE(GenerateReferencesId::getId(&m_dbs->sys()), 0);
    QVERIFY(QDir(OutcomeHandler::failedRequestsDirectory()).entryList(QDir::Files).isEmpty());
}

void TestOutcomeHandler::failedStoreWritesAFileThatReplays()
{
    QSqlQuery rename = m_dbs->reference().query();
    // With the table renamed, storing the sale fails while its columns and the other databases
    // stay intact, so the fault can be undone later in the test.
    rename.prepare("ALTER TABLE outcomes RENAME TO outcomes_away;");
    QVERIFY(m_dbs->reference().exec(rename, "test"));

    LogCapture log;
    const RawReply r = send(post("/id5/store/outcomeeditnull.php", saleBody(QString(), "3.777")));
    QCOMPARE(r.status, 500);
    QCOMPARE(r.body, QByteArray("error"));
    QVERIFY(log.contains("Ошибка создания продажи:"));
    const QStringList files = QDir(OutcomeHandler::failedRequestsDirectory()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // The name is made of fields joined by underscores: 32 hexadecimal digits, 1, the shop 5, and
    // last the document number, here 1. QVERIFY2 prints the actual name when the pattern does not
    // match.
    QVERIFY2(QRegularExpression("^[0-9a-f]{32}_1_5_1\\.json$").match(files.first()).hasMatch(), qPrintable(files.first()));
    // The sale was not stored, so it must not be queued either.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue"), 0);

    // While the table is still missing the replay keeps the file.
    const QString path = OutcomeHandler::failedRequestsDirectory() + "/" + files.first();
    // Retry means the file stays for another attempt. If it were removed while the table is
    // missing, the sale would be lost, because nothing else holds it.
    QCOMPARE(m_handler->replay(path, "sess-replay"), OutcomeHandler::Replay::Retry);
    QVERIFY(QFile::exists(path));

    QSqlQuery back = m_dbs->reference().query();
    back.prepare("ALTER TABLE outcomes_away RENAME TO outcomes;");
    QVERIFY(m_dbs->reference().exec(back, "test"));
    // The same file is replayed again, now with the table back. Done goes together with the
    // removal of the file.
    QCOMPARE(m_handler->replay(path, "sess-replay"), OutcomeHandler::Replay::Done);
    QVERIFY(!QFile::exists(path));
    // The session is the one handed to replay(), not the sess-1 of the cookie in the first
    // request.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.777' AND session = 'sess-replay'"), 1);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "object_uid = '3.777'"), 1);
}

void TestOutcomeHandler::storedButNotQueuedWritesAFile()
{
    // Breaks the queue and leaves reference.db working, the reverse of the test above: the sale is
    // stored first and the failure comes with the event.
    QVERIFY(TestDatabases::run(m_dbs->queue(), "ALTER TABLE events_queue RENAME TO events_away;"));
    const RawReply r = send(post("/id5/store/outcomeeditnull.php", saleBody(QString(), "3.778")));
    QCOMPARE(r.status, 500);
    QCOMPARE(r.body, QByteArray("Event insert error"));
    // The sale is stored; the file is what brings it to the queue later.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.778'"), 1);
    const QStringList files = QDir(OutcomeHandler::failedRequestsDirectory()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);

    QVERIFY(TestDatabases::run(m_dbs->queue(), "ALTER TABLE events_away RENAME TO events_queue;"));
    // The replay meets a sale that is already stored. It goes by the uid, so the row is not
    // doubled and only the missing event is added.
    QCOMPARE(m_handler->replay(OutcomeHandler::failedRequestsDirectory() + "/" + files.first(), "sess-1"),
             OutcomeHandler::Replay::Done);
    // Stored once, queued once.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.778'"), 1);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "object_uid = '3.778'"), 1);
    QVERIFY(QDir(OutcomeHandler::failedRequestsDirectory()).entryList(QDir::Files).isEmpty());
}

// Document numbers that could not stand in a file name as they are. The limits they try are those
// of the pattern below: letters, digits and hyphens only, at least 1 and at most 64 characters.
void TestOutcomeHandler::failedSaveFileOfAnyNumber_data()
{
    QTest::addColumn<QString>("docNum");
    QTest::newRow("slash") << QStringLiteral("15/2");
    QTest::newRow("path") << QStringLiteral("../../x");
    // The underscore separates the fields of the name, so one inside the number would shift the
    // fields if it were kept.
    QTest::newRow("underscore and spaces") << QStringLiteral("A_1 b");
    QTest::newRow("300 characters") << QString(300, QLatin1Char('7'));
    // Not one of these characters is allowed in the name, yet the last field must not end up
    // empty.
    QTest::newRow("300 of a kind the name cannot hold") << QString(300, QChar(u'ж'));
}

void TestOutcomeHandler::failedSaveFileOfAnyNumber()
{
    QFETCH(QString, docNum);
    QVERIFY(TestDatabases::run(m_dbs->reference(), "ALTER TABLE outcomes RENAME TO outcomes_away;"));
    const RawReply r = send(post("/id5/store/outcomeeditnull.php", saleBody(docNum, "3.901")));
    QCOMPARE(r.status, 500);
    // The file is where the sale is kept: in the folder itself, under a name
    // with the shop in its field, whatever the number holds.
    const QDir dir(OutcomeHandler::failedRequestsDirectory());
    const QStringList files = dir.entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // A slash taken over from "15/2" would make a folder of the part before it, so the absence of
    // subfolders is checked as well.
    QCOMPARE(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    QVERIFY2(QRegularExpression("^[0-9a-f]{32}_1_5_[0-9A-Za-z-]{1,64}\\.json$").match(files.first()).hasMatch(),
             qPrintable(files.first()));

    QVERIFY(TestDatabases::run(m_dbs->reference(), "ALTER TABLE outcomes_away RENAME TO outcomes;"));
    const QString path = dir.filePath(files.first());
    QCOMPARE(m_handler->replay(path, "sess-1"), OutcomeHandler::Replay::Done);
    QVERIFY(!QFile::exists(path));
    QSqlQuery q = m_dbs->reference().query();
    q.prepare("SELECT doc_num FROM outcomes WHERE uid = '3.901';");
    QVERIFY(m_dbs->reference().exec(q, "test") && m_dbs->reference().first(q, "test"));
    // The whole number comes back, even with 300 characters where the name has room for 64. The
    // replay therefore takes it from the content of the file, not from its name.
    QCOMPARE(q.value(0).toString(), docNum);
    // Ends the active SELECT, so that its statement does not keep a read open on the database
    // during the counts that follow.
    q.finish();
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.901'"), 1);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "object_uid = '3.901'"), 1);
}

void TestOutcomeHandler::saleWhileAnotherConnectionWrites()
{
    // The server's gate in front of the handler, as in the agent, with a
    // short bound; a connection of its own (as another program would have)
    // holds a write on reference.db.
    DatabaseGate gate(m_dbs->set);
    gate.stopWaiting();
    m_server->setEntryGate(&gate);
    // The first argument is the bound in milliseconds, the same 300 that appears in the log
    // message checked below.
    m_server->setEntryWait(300, 10);
    // SQLite locks work between connections, so the lock has to be held by a separate one. The
    // name keeps it apart from the connections of the agent's own databases.
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other-program");
    other.setDatabaseName(m_dbs->path() + "/reference.db");
    QVERIFY(other.open());
    QSqlQuery hold(other);
    // IMMEDIATE takes the write lock at once. A plain BEGIN would take none until the first write,
    // and the sale would not have to wait.
    QVERIFY(hold.exec("BEGIN IMMEDIATE"));

    // Freed while the sale waits: stored once, queued once.
    QTimer::singleShot(100, [&hold] { hold.exec("COMMIT"); });
    const RawReply waited = send(post("/id5/store/outcomeeditnull.php", saleBody(QString(), "3.801")));
    QCOMPARE(waited.status, 200);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.801'"), 1);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "object_uid = '3.801'"), 1);

    // Held past the bound: refused, nothing half stored, the request kept
    // in its file, and stored once when replayed.
    QVERIFY(hold.exec("BEGIN IMMEDIATE"));
    // Created only now, so the log holds the messages of the refused sale and not those of the
    // sale that waited.
    LogCapture log;
    const RawReply refused = send(post("/id5/store/outcomeeditnull.php", saleBody(QString(), "3.802")));
    QCOMPARE(refused.status, 500);
    QCOMPARE(refused.body, QByteArray("error"));
    QVERIFY(log.contains("БД не освободилась за 300 мс"));
    // The lock has to go before the replay below, which writes to the same database.
    QVERIFY(hold.exec("COMMIT"));
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.802'"), 0);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "object_uid = '3.802'"), 0);
    // The 1 belongs to sale 3.801. The refused sale gave up before taking a number, so no gap is
    // left.
    QCOMPARE(GenerateReferencesId::getId(&m_dbs->sys()), 1);
    const QStringList files = QDir(OutcomeHandler::failedRequestsDirectory()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QCOMPARE(m_handler->replay(OutcomeHandler::failedRequestsDirectory() + "/" + files.first(), "sess-1"),
             OutcomeHandler::Replay::Done);
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.802'"), 1);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "object_uid = '3.802'"), 1);

    // A read needs nothing held: answered at once while the write is held.
    QVERIFY(hold.exec("BEGIN IMMEDIATE"));
    // Number 1 is sale 3.801 from the start of this test.
    QCOMPARE(send("GET /id5/store/outcomeedit1.php HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 200);
    QVERIFY(hold.exec("ROLLBACK"));
    // Qt wants no query or database object to be using a connection when it is removed, so the
    // query is emptied first, then the connection is closed and its handle dropped, and only then
    // is the name removed.
    hold = QSqlQuery();
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("other-program");
    m_server->setEntryGate(nullptr);
}

void TestOutcomeHandler::saleWithoutPayments()
{
    const RawReply r = send(post("/id5/store/outcomeeditnull.php", R"({"outcome":{"uid":"3.5"}})"));
    QCOMPARE(r.status, 200);
    // The body has no app object at all. The payments column still gets a value instead of NULL.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.5' AND payments IS NOT NULL"), 1);

    // Nor does a sale need a session cookie.
    const QByteArray body = R"({"outcome":{"uid":"3.6"}})";
    // Written by hand because post() adds a Cookie header. This request has neither a cookie nor a
    // Content-Type.
    const RawReply anonymous = send("POST /id5/store/outcomeeditnull.php HTTP/1.1\r\nContent-Length: "
                                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QCOMPARE(anonymous.status, 200);
    // The session is stored as an empty string. A NULL would not match the comparison with '' and
    // the count would be 0.
    QCOMPARE(m_dbs->count(m_dbs->reference(), "outcomes", "uid = '3.6' AND session = ''"), 1);
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "object_uid = '3.6' AND session = ''"), 1);
}

void TestOutcomeHandler::offlineFlag()
{
    // The handler is told of the connection directly, so no real network is involved. Both sales
    // go through the same path and only the flag in the reply differs.
    m_handler->inetDisconnected();
    QCOMPARE(send(post("/id5/store/outcomeeditnull.php", saleBody(QString()))).json().value("is_offline").toBool(), true);
    m_handler->inetConnected();
    QCOMPARE(send(post("/id5/store/outcomeeditnull.php", saleBody(QString()))).json().value("is_offline").toBool(), false);
}

void TestOutcomeHandler::offlineLookup()
{
    // A second handler on the same server, reading the same reference database into which the sale
    // handler writes.
    auto *lookup = new OrdersGetHandler(m_queue, &m_dbs->reference(), m_server);
    m_server->addHandler(lookup);
    // Takes number 1 from the fresh counter; the lookups below ask for that number.
    QCOMPARE(send(post("/id5/store/outcomeeditnull.php", saleBody(QJsonValue::Undefined, "3.700"))).status, 200);
    // Another shop's sale with the same number, its payments damaged.
    QSqlQuery other = m_dbs->reference().query();
    other.prepare("INSERT INTO outcomes (session, client_id, outcome_id, uid, outcome, payments, goods, date) "
                  "VALUES ('s', '6', 1, 'x.1', '{\"uid\":\"x.1\"}', 'not json', '[]', 1);");
    QVERIFY(m_dbs->reference().exec(other, "test"));
    const QByteArray get = "GET /id5/webapi/stock/outcomes/1 HTTP/1.1\r\nHost: localhost\r\n\r\n";

    // Online the backend answers (nobody here).
    QCOMPARE(send(get).status, 500);
    QVERIFY(send(get).body.isEmpty());

    // Only the lookup is told that the connection is gone. The sale handler keeps its own state.
    lookup->inetDisconnected();
    const RawReply found = send(get);
    QCOMPARE(found.status, 200);
    QCOMPARE(found.json().value("is_offline").toBool(), true);
    QCOMPARE(found.json().value("outcome").toObject().value("uid").toString(), QStringLiteral("3.700"));
    QCOMPARE(found.json().value("goods").toArray().first().toObject().value("good_id").toInt(), 7);
    // The single payment is the one saleBody() puts under app.outcome.payments.
    QCOMPARE(found.json().value("payments").toArray().size(), 1);
    // Each shop opens its own sale; damaged payments read as none.
    const RawReply theirs = send("GET /id6/webapi/stock/outcomes/1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(theirs.json().value("outcome").toObject().value("uid").toString(), QStringLiteral("x.1"));
    QCOMPARE(theirs.json().value("payments").toArray(), QJsonArray());
    // No such sale: a clear answer.
    const RawReply missing = send("GET /id5/webapi/stock/outcomes/99 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QCOMPARE(missing.status, 500);
    QCOMPARE(QString::fromUtf8(missing.body), QStringLiteral("Продажа 99 не найдена"));
    // A POST is not a lookup.
    QVERIFY(send(post("/id5/webapi/stock/outcomes/1", "{}")).body.isEmpty());
}

// Registers the class with the shared test main. The moc include after it is needed because a
// class with Q_OBJECT is defined in this .cpp and not in a header.
QB_REGISTER_TEST(TestOutcomeHandler)
#include "tst_outcomehandler.moc"
