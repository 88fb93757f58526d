// Closing a shift at the agent: what is queued, the redirect the front end
// gets, the close time, bad bodies, a foreign page refused; and the neutral
// shift status answered only while the backend is out of reach.
#include "settings/settings.h"
#include "http/httpserver.h"
#include "offline/shifthandlers.h"
#include "rawclient.h"
#include "sync/eventqueue.h"
#include "offlinetill.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>

namespace {
// Each line in extraHeaders must end with its own CRLF, because the Content-Type line follows it
// directly. The length is counted in bytes, as HTTP wants it. The cookie's sess-1 is the session
// that closeQueuesTheShift() expects in the event.
QByteArray closePost(const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "POST /id5/addons/rorero_varori/close.php HTTP/1.1\r\nHost: localhost\r\nCookie: session=sess-1\r\n"
           + extraHeaders + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}
} // namespace

class TestShiftHandlers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void closeQueuesTheShift_data();
    void closeQueuesTheShift();
    void closeTime_data();
    void closeTime();
    void badCloseRequests_data();
    void badCloseRequests();
    void statusOnlyWhileOffline();

private:
    RawReply send(const QByteArray &raw) { return parseReply(rawExchange(m_server->serverPort(), raw)); }

    // Owns everything the pointers below refer to except the status handler, which is made in
    // init() and handed to the server.
    OfflineTill *m_till = nullptr;
    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    EventQueue *m_queue = nullptr;
    HttpServer *m_server = nullptr;
    // Kept because statusOnlyWhileOffline() has to tell this handler that the connection is gone.
    ShiftStatusHandler *m_status = nullptr;
};

void TestShiftHandlers::init()
{
    m_till = new OfflineTill;
    m_settings = m_till->settings.get();
    m_dbs = m_till->dbs.get();
    m_queue = m_till->queue.get();
    m_server = m_till->server.get();
    // The close handler gets the queue to put its event in. The status handler gets none: it only
    // answers.
    m_server->addHandler(new ShiftCloseHandler(m_queue, m_server));
    m_status = new ShiftStatusHandler(m_server);
    m_server->addHandler(m_status);
    QVERIFY(m_till->listen());
}

void TestShiftHandlers::cleanup()
{
    delete m_till;
}

void TestShiftHandlers::closeQueuesTheShift_data()
{
    // An empty indexUrl leaves the setting as the till has it, which is how the default start page
    // is tested.
    QTest::addColumn<QString>("indexUrl");
    QTest::addColumn<QString>("startPage");
    QTest::newRow("default start page") << QString() << "/addons/rorero_varori/login.php?pos_id=3";
    // The query has to go in before the fragment. Put at the end, as in login.php#main?pos_id=3,
    // it would be part of the fragment, and a browser does not send that to the server.
    QTest::newRow("start page with a fragment") << "/app/login.php#main" << "/app/login.php?pos_id=3#main";
}

void TestShiftHandlers::closeQueuesTheShift()
{
    QFETCH(QString, indexUrl);
    QFETCH(QString, startPage);
    // The handler was already made in init(), so the new address reaches the reply only if the
    // setting is read when the shift is closed.
    if (!indexUrl.isEmpty())
        m_settings->appServer()->setIndexUrl(indexUrl);
    // sid is the shift and id the till: 17 comes back as shift_uid and as the event's object, 3 as
    // pos_id in the redirect. The nested object is there to show that the body is queued whole.
    const QJsonObject body{{"sid", 17}, {"id", 3}, {"auto_collection", QJsonObject{{"check", true}, {"sum", 500}}}};
    const RawReply reply = send(closePost(QJsonDocument(body).toJson(QJsonDocument::Compact)));
    QCOMPARE(reply.status, 200);
    // Comparing the list of values also proves that the header is sent just once.
    QCOMPARE(reply.values("Content-Type"), QList<QByteArray>{"application/json; charset=UTF-8"});
    const QJsonObject answer = reply.json();
    // The shift went in as the number 17 and comes back as text.
    QCOMPARE(answer.value("shift_uid").toString(), QStringLiteral("17"));
    QCOMPARE(answer.value("action").toString(), QStringLiteral("redirect"));
    QCOMPARE(answer.value("url").toString(), startPage);

    // One SHIFT_CLOSE event: the reply's uid, the shift as its object, the
    // cashier's session, the shop, the whole request body.
    const QList<Event> queued = m_queue->notUploadedEventList();
    QCOMPARE(queued.size(), 1);
    const Event &event = queued.first();
    QCOMPARE(event.event_uid, answer.value("uid").toString());
    QCOMPARE(event.event_type, int(Event::SHIFT_CLOSE));
    QCOMPARE(event.object_uid, QStringLiteral("17"));
    QCOMPARE(event.session, QStringLiteral("sess-1"));
    QCOMPARE(event.client_id, QStringLiteral("5"));
    // The body has no close_time and the event equals it exactly, so the time the agent fills in
    // for the reply is not added to the queued document.
    QCOMPARE(event.json.object(), body);
}

void TestShiftHandlers::closeTime_data()
{
    QTest::addColumn<QJsonValue>("sent");
    QTest::addColumn<qint64>("expected"); // -1: now
    QTest::newRow("none: now") << QJsonValue(QJsonValue::Undefined) << qint64(-1);
    // Zero counts as not given; it is not kept as the first moment of 1970.
    QTest::newRow("zero: now") << QJsonValue(0) << qint64(-1);
    // JSON numbers are doubles. A time in milliseconds has 13 digits, far below 2^53, so it passes
    // through without rounding.
    QTest::newRow("given: kept") << QJsonValue(1700000000123.0) << qint64(1700000000123);
}

void TestShiftHandlers::closeTime()
{
    QFETCH(QJsonValue, sent);
    QFETCH(qint64, expected);
    QJsonObject body{{"sid", 4}, {"id", 3}};
    if (!sent.isUndefined())
        body.insert("close_time", sent);
    // The agent's own time must lie between the two readings around the request, so the check
    // needs no tolerance, however slow the exchange is.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const RawReply reply = send(closePost(QJsonDocument(body).toJson(QJsonDocument::Compact)));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(reply.status, 200);
    const QJsonValue answered = reply.json().value("close_time");
    // The time is answered as text, even where it was sent as a number. It needs 64 bits to read:
    // 1700000000123 does not fit an int.
    QVERIFY(answered.isString());
    const qint64 time = answered.toString().toLongLong();
    if (expected < 0)
        QVERIFY2(time >= before && time <= after, qPrintable(answered.toString()));
    else
        QCOMPARE(time, expected);
}

void TestShiftHandlers::badCloseRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // An array is valid JSON but no object, so it gets the same answer as a text that does not
    // parse.
    QTest::newRow("array") << closePost("[1,2]") << 400 << QByteArray("Valid json object not found");
    QTest::newRow("not JSON") << closePost("sid=17") << 400 << QByteArray("Valid json object not found");
    QTest::newRow("empty") << closePost("") << 400 << QByteArray("Valid json object not found");
    // The body alone would be accepted. Only the Origin header, which does not match the Host of
    // localhost, brings the 403.
    QTest::newRow("from a foreign page") << closePost(R"({"sid":17,"id":3})", "Origin: https://evil.example\r\n") << 403
                                         << QByteArray();
}

void TestShiftHandlers::badCloseRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const RawReply reply = send(request);
    QCOMPARE(reply.status, status);
    // An empty expected body means that the text is not compared, only the status; the foreign
    // page's row uses this.
    if (!body.isEmpty())
        QCOMPARE(reply.body, body);
    QCOMPARE(m_queue->count(), 0);
}

void TestShiftHandlers::statusOnlyWhileOffline()
{
    // No cookie is sent: the status is answered without a session.
    const QByteArray request = "GET /id5/retail/shift_status.php?id=3 HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // Online it is the backend's to answer (through the proxy, absent here:
    // the server's "nobody answered").
    QCOMPARE(send(request).status, 500);

    // The same handler, already registered, changes its answer from here on; the request below is
    // byte for byte the one that just got 500.
    m_status->inetDisconnected();
    const RawReply reply = send(request);
    QCOMPARE(reply.status, 200);
    const QJsonObject status = reply.json();
    // Comparing whole objects also rules out extra keys. is_offline is 0 even now, unlike the true
    // in the replies to offline returns.
    QCOMPARE(status, (QJsonObject{{"opened_date", 0}, {"close_date", 0}, {"cash_start", 0}, {"id", 0},
                                  {"cash", "---"}, {"is_offline", 0}}));
    // Integers, not booleans or texts: the front end compares them as numbers.
    QVERIFY(reply.body.contains("\"is_offline\":0"));
    // The match has no space after the colon, so it also relies on the reply being written as
    // compact JSON.
    QVERIFY(reply.body.contains("\"opened_date\":0"));
}

QB_REGISTER_TEST(TestShiftHandlers)
#include "tst_shifthandlers.moc"
