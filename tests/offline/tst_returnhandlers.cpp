// Returns made at the agent: numbering (the front end's number, the
// counter's, never 0), the stored return and its event, the reply, bad
// input and a failing queue leaving nothing, the form of an offline return
// answered from the stored one and queued at every post.
#include "settings/settings.h"
#include "http/httpserver.h"
#include "offline/returnhandlers.h"
#include "rawclient.h"
#include "sync/eventqueue.h"
#include "store/generatereferencesid.h"
#include "offlinetill.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>

namespace {
// An undefined docNum leaves the doc_num key out altogether, a different case from sending it as
// an empty string. The fixed date of 2020-01-01 lets numbering() tell the day the handler stamps
// from the day that was sent.
QByteArray returnBody(const QJsonValue &docNum, const QString &uid = "3.500")
{
    QJsonObject outcome{{"summ", "60.00"}, {"doc_date", "2020-01-01"}};
    if (!docNum.isUndefined())
        outcome.insert("doc_num", docNum);
    return QJsonDocument(QJsonObject{{"uid", uid},
                                     {"outcome", outcome},
                                     {"goods", QJsonArray{QJsonObject{{"good_id", 7}, {"count", 1}}}},
                                     {"pos", "3"},
                                     {"is_retail", true}})
        .toJson(QJsonDocument::Compact);
}

// The shop is part of the path: id5 here becomes the client_id '5' of the stored row, and the id6
// path in formOfAnOfflineReturn() is another shop's.
const QString CreatePath = QStringLiteral("/id5/store/returnineditnull.php");
} // namespace

class TestReturnHandlers : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs init() before and cleanup() after each test function and each data row, so every
    // row starts with an empty queue and the counter at 0.
    void init();
    void cleanup();

    void numbering_data();
    void numbering();
    void storedReturnAndEvent();
    void badReturns_data();
    void badReturns();
    void sameReturnTwice();
    void returnWithoutItsEventIsNotStored();
    void failingCounterRefusesTheReturn();
    void formOfAnOfflineReturn();

private:
    // The port is read from the running server at each call, so this works only after init() has
    // got through listen().
    RawReply send(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw)); }
    // A failed QVERIFY2 returns from this helper only. The test is marked as failed, but the
    // calling function runs on.
    void exec(ThreadDb &db, const QString &sql) { QVERIFY2(TestDatabases::run(db, sql), qPrintable(sql)); }
    QVariant value(ThreadDb &db, const QString &sql) { return TestDatabases::scalar(db, sql); }
    // The last number taken, not the next one: 0 on a new till, 1 after the first return that the
    // counter numbered.
    int returnCounter() { return value(m_dbs->sys(), "SELECT id_return FROM id_seq;").toInt(); }

    // The one owner here. The four pointers below are borrowed from the till with get() and dangle
    // once cleanup() has deleted it.
    OfflineTill *m_till = nullptr;
    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    EventQueue *m_queue = nullptr;
    HttpServer *m_server = nullptr;
};

void TestReturnHandlers::init()
{
    m_till = new OfflineTill;
    m_settings = m_till->settings.get();
    m_dbs = m_till->dbs.get();
    m_queue = m_till->queue.get();
    m_server = m_till->server.get();
    // Both handlers work on the same queue and databases, which is how a return stored by a
    // creation can be answered later at its form's address.
    m_server->addHandler(new ReturnineditnullHandler(m_queue, m_dbs->set, m_server));
    m_server->addHandler(new ReturnineditHandler(m_queue, m_dbs->set, m_server));
    QVERIFY(m_till->listen());
}

void TestReturnHandlers::cleanup()
{
    delete m_till;
}

void TestReturnHandlers::numbering_data()
{
    // The column holds a QJsonValue rather than a string so that rows can differ in JSON type
    // alone: 15 and "15" are different cases.
    QTest::addColumn<QJsonValue>("docNum");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("counter");
    QTest::newRow("none: the counter") << QJsonValue(QJsonValue::Undefined) << 1 << 1;
    QTest::newRow("empty: the counter") << QJsonValue("") << 1 << 1;
    // Only text counts as the front end's number. A JSON number is treated like a missing one, so
    // the return becomes 1, not 15.
    QTest::newRow("a number as JSON number: the counter") << QJsonValue(15) << 1 << 1;
    // The counter stays at 0: a number from the front end neither takes one from it nor moves it
    // up to 15.
    QTest::newRow("the front end's number") << QJsonValue("15") << 15 << 0;
}

void TestReturnHandlers::numbering()
{
    QFETCH(QJsonValue, docNum);
    QFETCH(int, number);
    QFETCH(int, counter);
    const RawReply reply = send(jsonRequest("POST", CreatePath, returnBody(docNum)));
    QCOMPARE(reply.status, 200);
    // The id carries the number between two markers, so "15" gives off_15_off. The same id later
    // makes up the form's address, as in returnineditoff_7_off.php.
    QCOMPARE(reply.json(), (QJsonObject{{"is_offline", true}, {"action", ""}, {"id", QStringLiteral("off_%1_off").arg(number)}}));
    QCOMPARE(returnCounter(), counter);
    // The database is new for each row, so the table holds just this return and the query needs no
    // condition.
    const QJsonObject stored =
        QJsonDocument::fromJson(value(m_dbs->queue(), "SELECT refund FROM refunds;").toString().toUtf8()).object();
    // The letter after the dash is the Cyrillic one. A Latin B looks the same but would fail the
    // comparison.
    QCOMPARE(stored.value("doc_num").toString(), QStringLiteral("OFF-В%1").arg(number));
    QCOMPARE(stored.value("id").toInt(), number);
    // The body said 2020-01-01; the stored return carries the day it was made at the agent
    // instead.
    QCOMPARE(stored.value("doc_date").toString(), QDate::currentDate().toString("yyyy-MM-dd"));
}

void TestReturnHandlers::storedReturnAndEvent()
{
    // Kept in a variable because the queued event is compared with this very document at the end.
    const QByteArray body = returnBody(QJsonValue::Undefined);
    QCOMPARE(send(jsonRequest("POST", CreatePath, body)).status, 200);
    // One condition over all the columns: a single wrong value makes the count 0. The shop and the
    // session are not in the body; they come with the request itself. The JSON true of is_retail
    // is stored as 1.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "refunds",
                          "id = 1 AND client_id = '5' AND pos = '3' AND is_retail = 1 AND uid = '3.500' AND session = 'sess-1'"),
             1);
    const QList<Event> queued = m_queue->notUploadedEventList();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().event_type, int(Event::RETURN_NULL));
    QCOMPARE(queued.first().object_uid, QStringLiteral("3.500"));
    // The backend gets the front end's own document, not the renumbered one.
    QCOMPARE(queued.first().json, QJsonDocument::fromJson(body));
}

void TestReturnHandlers::badReturns_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    // A body that cannot be read as JSON gets error 2. One that can, but lacks an outcome object
    // or a goods list, gets error 3.
    QTest::newRow("empty") << QByteArray() << 500 << QByteArray("error 2");
    QTest::newRow("not JSON") << QByteArray("return=1") << 500 << QByteArray("error 2");
    QTest::newRow("no goods") << QByteArray(R"({"outcome":{}})") << 500 << QByteArray("error 3");
    QTest::newRow("goods not a list") << QByteArray(R"({"outcome":{},"goods":{}})") << 500 << QByteArray("error 3");
    QTest::newRow("outcome not an object") << QByteArray(R"({"outcome":[],"goods":[]})") << 500 << QByteArray("error 3");
    // A text that is no number is refused with 400. The counter does not step in here, as it does
    // for an empty text or a JSON number in numbering_data().
    QTest::newRow("number that is no number") << QByteArray(R"({"outcome":{"doc_num":"B-7"},"goods":[]})") << 400
                                              << QByteArray("outcome.doc_num is not a return number");
    // "0" is a number by its form and is refused all the same, while "15" in numbering_data() is
    // accepted.
    QTest::newRow("number 0") << QByteArray(R"({"outcome":{"doc_num":"0"},"goods":[]})") << 400
                              << QByteArray("outcome.doc_num is not a return number");
}

void TestReturnHandlers::badReturns()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    const RawReply reply = send(jsonRequest("POST", CreatePath, body));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, answer);
    // The same three checks hold for every row: no stored return, no event and no number used up,
    // whichever check refused the body.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "refunds"), 0);
    QCOMPARE(m_queue->count(), 0);
    QCOMPARE(returnCounter(), 0);
}

void TestReturnHandlers::sameReturnTwice()
{
    QCOMPARE(send(jsonRequest("POST", CreatePath, returnBody(QJsonValue::Undefined))).status, 200);
    // The counter would number this one 2, so the clash is not in the number: both posts carry the
    // uid 3.500.
    const RawReply again = send(jsonRequest("POST", CreatePath, returnBody(QJsonValue::Undefined)));
    QCOMPARE(again.status, 500);
    QCOMPARE(again.body, QByteArray("error 4"));
    // The one event is the first return's; the refused repeat adds none.
    QCOMPARE(m_queue->count(), 1);
    // The number the repeat took is given back: the next return gets 2.
    QCOMPARE(returnCounter(), 1);
}

void TestReturnHandlers::returnWithoutItsEventIsNotStored()
{
    // Only the event's insert fails; the refunds table in the same database can still be written.
    // ABORT undoes just the failing statement, so a return inserted before it in the same
    // transaction stays unless the handler rolls back.
    exec(m_dbs->queue(), "CREATE TRIGGER broken BEFORE INSERT ON events_queue BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    const RawReply reply = send(jsonRequest("POST", CreatePath, returnBody(QJsonValue::Undefined)));
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("error 5"));
    QCOMPARE(m_dbs->count(m_dbs->queue(), "refunds"), 0);
    // The number goes back as well, although the counter is in the other database, which the
    // trigger does not touch.
    QCOMPARE(returnCounter(), 0);
}

void TestReturnHandlers::failingCounterRefusesTheReturn()
{
    // The queue's database still works, so a return or an event could be written. The test shows
    // that neither is when no number can be had.
    exec(m_dbs->sys(), "DROP TABLE id_seq;");
    const RawReply reply = send(jsonRequest("POST", CreatePath, returnBody(QJsonValue::Undefined)));
    QCOMPARE(reply.status, 500);
    QVERIFY(QString::fromUtf8(reply.body).contains("номер возврата"));
    QCOMPARE(m_dbs->count(m_dbs->queue(), "refunds"), 0);
    QCOMPARE(m_queue->count(), 0);
}

void TestReturnHandlers::formOfAnOfflineReturn()
{
    // The front end's own "7" fixes the number, so the form's address below is known without
    // reading the reply.
    QCOMPARE(send(jsonRequest("POST", CreatePath, returnBody("7"))).status, 200);
    const QString form = "/id5/store/returnineditoff_7_off.php";
    // A request without a body is refused and queues nothing: the count of 3 further down is made
    // up of the creation and the two posts.
    QCOMPARE(send(jsonRequest("GET", form, {})).body, QByteArray("Invalid json: not object"));
    const RawReply reply = send(jsonRequest("POST", form, R"({"uid":"3.501","outcome":{"comment":"x"}})"));
    QCOMPARE(reply.status, 200);
    const QJsonObject answer = reply.json();
    QCOMPARE(answer.value("is_offline").toBool(), true);
    // The post sent only a uid and a comment, so this number and the good 7 below can only come
    // from the stored return.
    QCOMPARE(answer.value("outcome").toObject().value("doc_num").toString(), QStringLiteral("OFF-В7"));
    QCOMPARE(answer.value("goods").toArray().first().toObject().value("good_id").toInt(), 7);
    QCOMPARE(answer.value("cur_name").toString(), QStringLiteral("руб."));
    QCOMPARE(answer.value("ext_module_services").toObject(), (QJsonObject{{"enabled", false}}));
    for (const char *empty : {"payments", "history", "partners", "poses", "stores"})
        QCOMPARE(answer.value(empty).toArray(), QJsonArray());
    // A second post queues a second event; the stored return is unchanged.
    QCOMPARE(send(jsonRequest("POST", form, R"({"outcome":{}})")).status, 200);
    const QList<Event> queued = m_queue->notUploadedEventList();
    // The creation's RETURN_NULL comes first, then one RETURN for each post. The event at index 1
    // has the uid 3.501 from its own post, not the stored return's 3.500.
    QCOMPARE(queued.size(), 3);
    QCOMPARE(queued.at(1).event_type, int(Event::RETURN));
    QCOMPARE(queued.at(1).object_uid, QStringLiteral("3.501"));
    QCOMPARE(queued.at(2).event_type, int(Event::RETURN));
    // A return never stored, or another shop's: nothing queued.
    QCOMPARE(send(jsonRequest("POST", "/id5/store/returnineditoff_8_off.php", "{}")).body, QByteArray("error"));
    // Number 7 exists, but for shop 5: the lookup goes by shop as well as by number.
    QCOMPARE(send(jsonRequest("POST", "/id6/store/returnineditoff_7_off.php", "{}")).body, QByteArray("error"));
    QCOMPARE(m_queue->count(), 3);
}

// The class has Q_OBJECT and lives in a .cpp file, so moc's output must be included after it, or
// its meta-object code is not built.
QB_REGISTER_TEST(TestReturnHandlers)
#include "tst_returnhandlers.moc"
