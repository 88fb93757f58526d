// The persistent upload queue against the fake backend: order, the first
// failure ending a pass, unknown types, the trigger after a new event, the
// status snapshot, hung uploads, re-entry, unique uids, damaged rows, and the
// status endpoint that shows it all.
#include "settings/settings.h"
#include "app/statushandler.h"
#include "backendsettings.h"
#include "fakebackend.h"
#include "http/httpserver.h"
#include "logcapture.h"
#include "rawclient.h"
#include "store/databaseset.h"
#include "store/event.h"
#include "sync/eventqueue.h"
#include "store/threaddb.h"
#include "store/transaction.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QDeadlineTimer>
#include <QtTest>

namespace {
// The empty first argument leaves the uid to Event. The tests look rows up by the event_uid of the
// result, so they depend on each such event getting one of its own. Without a json argument the
// document is {"summ":100}, the 100 that the body checks expect.
Event makeEvent(int type, const QString &object, const QJsonObject &json = {{"summ", 100}})
{
    return Event(QString(), object, type, QStringLiteral("session-x"), QStringLiteral("5"), QJsonDocument(json));
}

// Returns the row's flag, or -1 when the query fails or no row has that uid, so a missing event
// can match neither the 0 of a pending row nor the 1 of an uploaded one.
int uploadedFlag(ThreadDb &db, const QString &uid)
{
    QSqlQuery q = db.query();
    q.prepare("SELECT uploaded FROM events_queue WHERE event_uid = :uid;");
    q.bindValue(":uid", uid);
    return db.exec(q, "test") && db.first(q, "test") ? q.value(0).toInt() : -1;
}

// The pending list as the status reply built it from the table at every
// request: the reference the kept list must equal, byte for byte.
QByteArray listFromTable(EventQueue *queue)
{
    QJsonArray events;
    // QJsonObject keeps its keys sorted, so event_json is written before event_type although it is
    // named second here. The kept list has to use the same key order and the same compact form to
    // be equal byte for byte.
    for (const Event &event : queue->notUploadedEventList())
        events.append(QJsonObject{{"event_type", event.event_type}, {"event_json", event.json.object()}});
    return QJsonDocument(events).toJson(QJsonDocument::Compact);
}

// Each listed event's type and its document's "n" (0 where it has none), in
// list order.
QList<QPair<int, int>> shapeOf(const QByteArray &list)
{
    QList<QPair<int, int>> shape;
    for (const QJsonValue &value : QJsonDocument::fromJson(list).array()) {
        const QJsonObject listed = value.toObject();
        // Missing members fall back quietly: a document without "n" gives 0, and an entry without
        // event_json is read as an empty object. Text that is not a JSON array gives an empty
        // shape, which fails a comparison with a non-empty one.
        shape.append({listed.value("event_type").toInt(), listed.value("event_json").toObject().value("n").toInt()});
    }
    return shape;
}

QString errorOf(ThreadDb &db, const QString &uid)
{
    QSqlQuery q = db.query();
    q.prepare("SELECT error FROM events_queue WHERE event_uid = :uid;");
    q.bindValue(":uid", uid);
    return db.exec(q, "test") && db.first(q, "test") ? q.value(0).toString() : QStringLiteral("<none>");
}
} // namespace

// QtTest calls init() before and cleanup() after every test function and every data row, so each
// starts with its own backend, settings, database file and queue. The members are raw pointers
// that init() fills and cleanup() deletes; a test that replaces one must leave a valid object
// behind for cleanup().
class TestEventQueue : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstFailureEndsThePass();
    void unknownTypeSkipped();
    void newEventStartsAPass();
    void emptyPass();
    void currentErrorIsTheOldest();
    void hungUploadTimesOut();
    void passesNeverOverlap();
    void burstInOneMillisecond();
    void addOneFromAnotherThread();
    void damagedRowUploadedAsEmptyObject();
    void statusReply();
    void statusListFollowsTheQueue();
    void statusListAfterTransactions_data();
    void statusListAfterTransactions();
    void statusReplyAsBuiltFromTheTable();

private:
    // One upload pass, waited for to its end.
    void runPass()
    {
        // The spy has to exist before upload() is called, because a pass may report its end from
        // inside that call. A failed check here returns only from this helper: the failure is
        // recorded, but the calling test goes on with its next line.
        QSignalSpy finished(m_queue, &EventQueue::passFinished);
        m_queue->upload();
        // A pass with nothing to send ends before upload() returns.
        QVERIFY(!finished.isEmpty() || finished.wait(10000));
    }

    // Holds queue.db. It lives as long as the test, so a test can close the database and open the
    // same file again.
    QTemporaryDir *m_dir = nullptr;
    ThreadDb *m_db = nullptr;
    // Only its queue member is set by these tests. It must point at the current m_db before an
    // EventQueue is built from it.
    DatabaseSet m_set;
    EventQueue *m_queue = nullptr;
    FakeBackend *m_fake = nullptr;
    Settings *m_settings = nullptr;
};

void TestEventQueue::init()
{
    // Settings left by the previous test go first, before a Settings object is created. Otherwise
    // its session, user or goods mark could decide the outcome of this one.
    testEnv().clearSettings();
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    m_settings = new Settings;
    // This id comes back in two places: as the part before the dot in every new uid ("3.") and as
    // pos_id in the status reply.
    m_settings->quillbox()->setPosId("3");
    useBackend(m_settings, *m_fake);
    // Differs on purpose from the "session-x" that makeEvent() stores in the event, so the cookie
    // check can tell which of the two an upload uses.
    m_settings->pos()->setLastSession("active-session");

    m_dir = new QTemporaryDir;
    m_db = new ThreadDb("QSQLITE", m_dir->path() + "/queue.db");
    // The table has to exist before the first event is added or listed.
    QVERIFY(EventQueue::initTable(m_db));
    m_set.queue = m_db;
    m_queue = new EventQueue(m_set);
    // The short pause keeps passes over several events quick. The long upload delay holds back the
    // pass that a new event sets off, so that a test can add its events and then start a pass
    // itself; tests about that trigger shorten the delay.
    m_queue->setPauseBetweenEvents(10);
    m_queue->setUploadDelay(3000);
    m_queue->setPushTimeout(5000);
}

// The order follows the dependencies: the queue works on the database, so it goes first; the
// connections are closed before the ThreadDb is deleted; and the file is let go before
// QTemporaryDir removes its directory.
void TestEventQueue::cleanup()
{
    delete m_queue;
    m_db->closeAll();
    delete m_db;
    delete m_dir;
    delete m_settings;
    delete m_fake;
}

void TestEventQueue::firstFailureEndsThePass()
{
    // Three different types, so that each event goes to a path of its own and the requests show
    // which were tried. For OUTCOME_PAY the object uid becomes part of the path: "ord-b" gives
    // outcomepayord-b.php.
    const Event a = makeEvent(Event::COST, "1");
    const Event b = makeEvent(Event::OUTCOME_PAY, "ord-b");
    const Event c = makeEvent(Event::CLIENT_CREATE, "c");
    for (const Event &e : {a, b, c})
        QVERIFY(m_queue->addOne(e));
    // The path of the third event would answer 200. If that event is still pending afterwards, it
    // is because the pass stopped at the second one, not because the backend refused it.
    m_fake->route("POST", "/id5/fin/editnull.php", {200, {}, R"({"ok":true})"});
    m_fake->route("POST", "/id5/store/outcomepayord-b.php", {500, {}, R"({"error":"closed shift"})"});
    m_fake->route("POST", "/id5/partner/editnull.php", {200, {}, "{}"});

    runPass();
    QCOMPARE(uploadedFlag(*m_db, a.event_uid), 1);
    QCOMPARE(uploadedFlag(*m_db, b.event_uid), 0);
    // The body of the failed reply is stored as the error text unchanged, not unpacked from its
    // JSON.
    QCOMPARE(errorOf(*m_db, b.event_uid), QStringLiteral(R"({"error":"closed shift"})"));
    QCOMPARE(uploadedFlag(*m_db, c.event_uid), 0);
    QVERIFY(m_fake->requestsTo("/id5/partner/editnull.php").isEmpty());

    // What went up: the document plus the two markers, the session, the uid.
    const FakeBackend::Request sent = m_fake->requestsTo("/id5/fin/editnull.php").first();
    const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
    QCOMPARE(body.value("summ").toInt(), 100);
    QCOMPARE(body.value("is_app").toBool(), true);
    QCOMPARE(body.value("app_mode").toString(), QStringLiteral("transaction"));
    // The cookie carries the session from the settings, not the one stored in the event. The
    // event's uid goes along as the idempotency key, so a repeated upload of the same event
    // carries the same key.
    QCOMPARE(sent.header("Cookie"), QByteArray("session=active-session"));
    QCOMPARE(sent.header("Idempotency-Key"), a.event_uid.toUtf8());
    // Two of the three are left: the refused event and the one never tried.
    QCOMPARE(m_queue->snapshot().count, 2);

    // The next pass starts again at B.
    m_fake->clearRequests();
    // Replaces the failing answer for the second event. The requests were cleared just before, so
    // the count of 2 below covers this pass alone and shows that the first event is not sent
    // again.
    m_fake->route("POST", "/id5/store/outcomepayord-b.php", {200, {}, "{}"});
    runPass();
    QCOMPARE(m_fake->requests().size(), 2);
    QCOMPARE(m_fake->requests().at(0).path, QStringLiteral("/id5/store/outcomepayord-b.php"));
    QCOMPARE(uploadedFlag(*m_db, c.event_uid), 1);
    QCOMPARE(m_queue->snapshot().count, 0);
}

void TestEventQueue::unknownTypeSkipped()
{
    // No upload path belongs to type 999. Unlike a refused upload, such an event does not end the
    // pass: the one added after it still goes up. Its own row keeps the flag 0, so it stays in the
    // table as pending.
    const Event odd = makeEvent(999, "x");
    const Event cost = makeEvent(Event::COST, "2");
    QVERIFY(m_queue->addOne(odd));
    QVERIFY(m_queue->addOne(cost));
    m_fake->route("POST", "/id5/fin/editnull.php", {200, {}, "{}"});
    // Created before the pass starts, so that the message logged during it is caught.
    LogCapture log;
    runPass();
    QVERIFY(log.contains("[Events upload][ERROR] UNKNOWN event found"));
    QCOMPARE(uploadedFlag(*m_db, odd.event_uid), 0);
    QCOMPARE(uploadedFlag(*m_db, cost.event_uid), 1);
}

void TestEventQueue::newEventStartsAPass()
{
    // Short enough for the test to wait for. No upload() is called here: the only thing that can
    // start the pass is addOne().
    m_queue->setUploadDelay(300);
    m_fake->route("POST", "/id5/fin/editnull.php", {200, {}, "{}"});
    QSignalSpy passes(m_queue, &EventQueue::passFinished);
    QVERIFY(m_queue->addOne(makeEvent(Event::COST, "3")));
    // Adding an event must return before any pass has ended; the upload comes later, from the
    // event loop that the wait below runs.
    QCOMPARE(passes.count(), 0);
    QVERIFY(passes.wait(5000));
    QCOMPARE(m_fake->requests().size(), 1);
}

void TestEventQueue::emptyPass()
{
    // A pass without events still has to emit passFinished, or runPass() would wait out its limit
    // and fail. Nothing may reach the backend.
    LogCapture log;
    runPass();
    QVERIFY(log.contains("No new event!"));
    QVERIFY(log.contains("Skip upload!"));
    QVERIFY(m_fake->requests().isEmpty());
}

void TestEventQueue::currentErrorIsTheOldest()
{
    const Event first = makeEvent(Event::COST, "1");
    const Event second = makeEvent(Event::COST, "2");
    QVERIFY(m_queue->addOne(first));
    QVERIFY(m_queue->addOne(second));
    // The errors are written straight to the table and in reverse: the second event's first.
    // Choosing the error that was recorded earliest would give "newer error", so the test passes
    // only if the order of the events decides.
    EventsTable(m_db).recordError(second.event_uid, "newer error");
    EventsTable(m_db).recordError(first.event_uid, "oldest error");
    QCOMPARE(m_queue->currentError(), QStringLiteral("oldest error"));
    // Recording an error does not take an event off the queue: both still count as pending.
    QCOMPARE(m_queue->count(), 2);
    const QList<Event> list = m_queue->notUploadedEventList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.first().event_uid, first.event_uid);
    QCOMPARE(list.first().json.object().value("summ").toInt(), 100);
}

void TestEventQueue::hungUploadTimesOut()
{
    // The limit from init() equals the 5000 that the test waits below, so it is cut to 300 to let
    // the push give up well within the wait.
    m_queue->setPushTimeout(300);
    // The last value makes the fake backend take the request and never answer, so only the queue's
    // own time limit can end the push.
    m_fake->route("POST", "/id5/fin/editnull.php", {200, {}, {}, 0, false, true});
    const Event e = makeEvent(Event::COST, "1");
    QVERIFY(m_queue->addOne(e));
    QSignalSpy passes(m_queue, &EventQueue::passFinished);
    m_queue->upload();
    // upload() returns while the push is still under way, so the state can be checked here before
    // the event loop runs.
    QVERIFY(m_queue->isUploading());
    QVERIFY(passes.wait(5000));
    // A push that timed out counts as a failure: the event stays pending for a later pass, and the
    // queue is no longer marked as uploading.
    QCOMPARE(uploadedFlag(*m_db, e.event_uid), 0);
    QVERIFY(!m_queue->isUploading());
}

void TestEventQueue::passesNeverOverlap()
{
    // While the first push waits, upload() is called again: no second pass
    // may start over the same events.
    m_fake->route("POST", "/id5/fin/editnull.php", {200, {}, "{}", 300});
    // Each answer is held back for 300, so the two pushes take at least 600 in all. The calls at
    // 50 and 100 therefore both fall while the first push is waiting.
    const Event e1 = makeEvent(Event::COST, "1");
    const Event e2 = makeEvent(Event::COST, "2");
    QVERIFY(m_queue->addOne(e1));
    QVERIFY(m_queue->addOne(e2));
    // The timers fire only once the wait below runs the event loop, after the direct upload() call
    // has started the pass.
    QTimer::singleShot(50, m_queue, &EventQueue::upload);
    QTimer::singleShot(100, m_queue, &EventQueue::upload);
    QSignalSpy passes(m_queue, &EventQueue::passFinished);
    m_queue->upload();
    QVERIFY(passes.wait(5000));
    // Exactly one request for each event, in the order they were added. A second pass started at
    // 50 or 100 would have sent the first event again.
    QCOMPARE(m_fake->requests().size(), 2);
    QCOMPARE(m_fake->requests().at(0).header("Idempotency-Key"), e1.event_uid.toUtf8());
    QCOMPARE(m_fake->requests().at(1).header("Idempotency-Key"), e2.event_uid.toUtf8());
    // The calls during the pass asked for one more look afterwards, which
    // finds nothing left.
    QVERIFY(passes.wait(5000));
    // Two calls came in during the pass, yet at this point there is one pass after it: 2 ends in
    // total, not 3.
    QCOMPARE(passes.count(), 2);
    QCOMPARE(m_fake->requests().size(), 2);
}

void TestEventQueue::burstInOneMillisecond()
{
    // Uids made in a tight loop share clock ticks, so a plain time stamp would repeat. Each has
    // the form "3.N", and N has to grow from one to the next.
    QStringList uids;
    for (int i = 0; i < 200; ++i)
        uids << Event::newUid();
    for (int i = 1; i < uids.size(); ++i) {
        QVERIFY2(uids.at(i) != uids.at(i - 1), qPrintable(uids.at(i)));
        // The parts after the dot are compared as numbers, since as text "9" would sort after
        // "10". Because each is larger than the one before, no two of the 200 can be equal, not
        // just neighbours.
        QVERIFY(uids.at(i - 1).section('.', 1).toLongLong() < uids.at(i).section('.', 1).toLongLong());
        QVERIFY(uids.at(i).startsWith("3."));
    }
    // The same demand through the queue itself: a repeated uid would be refused and addOne() would
    // return false.
    for (int i = 0; i < 50; ++i)
        QVERIFY(m_queue->addOne(makeEvent(Event::COST, QString::number(i))));
    QCOMPARE(m_queue->count(), 50);

    // And an event with a uid already taken is refused, not replacing it.
    const Event original(uids.first(), "orig", Event::COST, "s", "5", QJsonDocument(QJsonObject{{"v", 1}}));
    // The first of the 200 uids was only generated so far, not stored, so this insert succeeds and
    // takes it.
    QVERIFY(m_queue->addOne(original));
    LogCapture log;
    const Event clash(uids.first(), "clash", Event::COST, "s", "5", QJsonDocument(QJsonObject{{"v", 2}}));
    QVERIFY(!m_queue->addOne(clash));
    QVERIFY(log.contains("Event creation ERROR"));
    // Reads the row back to see which event holds the uid. With a replacing insert this would be
    // "clash".
    QSqlQuery q = m_db->query();
    q.prepare("SELECT object_uid FROM events_queue WHERE event_uid = :uid;");
    q.bindValue(":uid", uids.first());
    QVERIFY(m_db->exec(q, "test") && m_db->first(q, "test"));
    QCOMPARE(q.value(0).toString(), QStringLiteral("orig"));
}

void TestEventQueue::addOneFromAnotherThread()
{
    m_queue->setUploadDelay(100);
    m_fake->route("POST", "/id5/fin/editnull.php", {200, {}, "{}"});
    QSignalSpy passes(m_queue, &EventQueue::passFinished);
    // The worker does not check the result of addOne(). A failure shows up below instead, as a
    // pass that never comes or a missing request.
    QThread *worker = QThread::create([this] { m_queue->addOne(makeEvent(Event::COST, "from-thread")); });
    worker->start();
    // This blocks the queue's own thread, so addOne() must not need that thread to finish; if it
    // did, the wait would run out after 10000. Whatever it leaves for this thread is handled in
    // the wait for the pass.
    QVERIFY(worker->wait(10000));
    delete worker;
    // The snapshot and the pass happen on the queue's own (this) thread.
    QVERIFY(passes.wait(5000));
    QCOMPARE(m_fake->requests().size(), 1);
    QCOMPARE(m_queue->snapshot().count, 0);
}

void TestEventQueue::damagedRowUploadedAsEmptyObject()
{
    // The row is written by plain SQL, past addOne(), because an Event holds an already parsed
    // document and could not carry this broken text.
    QSqlQuery insert = m_db->query();
    insert.prepare("INSERT INTO events_queue (event_uid, object_uid, session, client_id, event_type, json, uploaded) "
                   "VALUES ('3.1', 'o', 's', '5', 125, '{not json', 0);");
    QVERIFY(m_db->exec(insert, "test"));
    m_fake->route("POST", "/id5/fin/editnull.php", {200, {}, "{}"});
    LogCapture log;
    // The row is still listed although its text cannot be parsed, so it is not lost from the
    // queue.
    QCOMPARE(m_queue->notUploadedEventList().size(), 1);
    runPass();
    QVERIFY(log.contains("Некорректный JSON события"));
    QCOMPARE(m_fake->requests().size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(m_fake->requests().first().body).object();
    // The damaged text counts as an empty object, and only the two markers are added to it before
    // sending. The extra parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    QCOMPARE(body, (QJsonObject{{"is_app", true}, {"app_mode", "transaction"}}));
}

void TestEventQueue::statusReply()
{
    m_settings->quillbox()->setClientId("id5");
    m_settings->pos()->setLastUser("kassir@shop.ru");
    HttpServer server;
    auto *handler = new StatusHandler(nullptr, m_queue, &server);
    server.addHandler(handler);
    // Port 0 lets the system choose a free port, which serverPort() then reports, so parallel runs
    // do not collide.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy startups(handler, &StatusHandler::startup);

    // Sends a real HTTP request and parses what follows the blank line; 4 is the length of
    // "\r\n\r\n". A reply without that line does not parse and gives an empty object, so the text
    // and list checks on it fail.
    auto status = [&](const QByteArray &target) {
        const QByteArray raw = rawExchange(server.serverPort(), "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        return QJsonDocument::fromJson(raw.mid(raw.indexOf("\r\n\r\n") + 4)).object();
    };

    QJsonObject empty = status("/quillbox_common/dedovo/off/status");
    QCOMPARE(empty.value("is_offline").toBool(), false);
    // The version is the one the shared main sets on the application; both have to change
    // together.
    QCOMPARE(empty.value("app_version").toString(), QStringLiteral("4.25.3"));
    QCOMPARE(empty.value("login").toString(), QStringLiteral("kassir@shop.ru"));
    QCOMPARE(empty.value("owner_id").toString(), QStringLiteral("id5"));
    QCOMPARE(empty.value("pos_id").toString(), QStringLiteral("3"));
    QCOMPARE(empty.value("not_uploaded_events").toInt(), 0);
    QCOMPARE(empty.value("not_uploaded_events_list").toArray(), QJsonArray());
    QCOMPARE(empty.value("references_update_status_code").toInt(), 0);
    QCOMPARE(empty.value("references_update_status_description").toString(), QString());
    // A plain status request must not be taken for a start of the client: the signal needs the
    // startup parameter.
    QCOMPARE(startups.count(), 0);
    // A reply kept from the last request never hides a change.
    m_settings->pos()->setLastUser("second@shop.ru");
    QCOMPARE(status("/quillbox_common/dedovo/off/status").value("login").toString(), QStringLiteral("second@shop.ru"));

    // An error body need not be JSON: this plain text has to appear unchanged as
    // current_upload_error.
    m_fake->route("POST", "/id5/fin/editnull.php", {502, {}, "backend says no"});
    QVERIFY(m_queue->addOne(makeEvent(Event::COST, "7", {{"summ", 700}})));
    runPass();
    // Called directly in place of a real loss of connection; the next reply then has to say
    // is_offline.
    handler->inetDisconnected();
    QJsonObject pending = status("/quillbox_common/dedovo/off/status?startup=1");
    QCOMPARE(pending.value("is_offline").toBool(), true);
    QCOMPARE(pending.value("not_uploaded_events").toInt(), 1);
    QCOMPARE(pending.value("current_upload_error").toString(), QStringLiteral("backend says no"));
    const QJsonObject listed = pending.value("not_uploaded_events_list").toArray().first().toObject();
    QCOMPARE(listed.value("event_type").toInt(), int(Event::COST));
    QCOMPARE(listed.value("event_json").toObject().value("summ").toInt(), 700);
    QCOMPARE(startups.count(), 1);
    // The parameter counts by its presence: "?startup" without a value emits the signal just as
    // "?startup=1" does. The reply itself is not looked at.
    status("/quillbox_common/dedovo/off/status?startup");
    QCOMPARE(startups.count(), 2);

    // A trailing "/" is another path: not this handler's.
    const QByteArray other = rawExchange(server.serverPort(), "GET /quillbox_common/dedovo/off/status/ HTTP/1.1\r\n\r\n");
    QVERIFY(other.startsWith("HTTP/1.1 500 "));
}

void TestEventQueue::statusListFollowsTheQueue()
{
    using Shape = QList<QPair<int, int>>;
    // The list is valid JSON even before the first event, so it can be put into a reply as it is.
    QCOMPARE(m_queue->snapshot().pendingList, QByteArray("[]"));
    // Documents of several shapes: nested, non-Latin text with quotes,
    // fractions, keys out of order, and none at all (a sale's event).
    const QList<Event> events = {
        makeEvent(Event::COST, "1", {{"summ", 100}, {"n", 1}}),
        makeEvent(Event::OUTCOME_PAY, "ord-b",
                  {{"n", 2}, {"payments", QJsonArray{QJsonObject{{"type", "нал"}, {"sum", 12.5}}}}}),
        Event(QString(), "sale-3", Event::OUTCOME, "session-x", "5", QJsonDocument()),
        makeEvent(Event::CLIENT_CREATE, "c", {{"name", "Иванов \"И.\" \\ 1/2"}, {"n", 4}, {"a", QJsonValue()}}),
    };
    for (const Event &event : events)
        QVERIFY(m_queue->addOne(event));
    // The order is that of adding. The sale's event has no document, so its event_json is an empty
    // object and its n reads as 0.
    QCOMPARE(shapeOf(m_queue->snapshot().pendingList),
             (Shape{{Event::COST, 1}, {Event::OUTCOME_PAY, 2}, {Event::OUTCOME, 0}, {Event::CLIENT_CREATE, 4}}));
    // The shape shows order and membership; this comparison adds the exact bytes, with the escaped
    // quotes, the fraction and the sorted keys.
    QCOMPARE(m_queue->snapshot().pendingList, listFromTable(m_queue));
    QCOMPARE(m_queue->snapshot().count, 4);

    // The backend takes the first and refuses the second: the pass ends there.
    m_fake->route("POST", "/id5/fin/editnull.php", {200, {}, "{}"});
    m_fake->route("POST", "/id5/store/outcomepayord-b.php", {500, {}, R"({"error":"closed shift"})"});
    runPass();
    QCOMPARE(uploadedFlag(*m_db, events.at(0).event_uid), 1);
    const QByteArray afterPass = m_queue->snapshot().pendingList;
    // The uploaded event has left the front, and the refused one now leads the list; a failure
    // does not move it to the end.
    QCOMPARE(shapeOf(afterPass), (Shape{{Event::OUTCOME_PAY, 2}, {Event::OUTCOME, 0}, {Event::CLIENT_CREATE, 4}}));
    QCOMPARE(afterPass, listFromTable(m_queue));
    QCOMPARE(m_queue->snapshot().count, 3);

    // A new event after the pass goes to the end.
    QVERIFY(m_queue->addOne(makeEvent(Event::COST, "5", {{"n", 5}})));
    QCOMPARE(shapeOf(m_queue->snapshot().pendingList),
             (Shape{{Event::OUTCOME_PAY, 2}, {Event::OUTCOME, 0}, {Event::CLIENT_CREATE, 4}, {Event::COST, 5}}));
    const QByteArray beforeRestart = m_queue->snapshot().pendingList;
    QCOMPARE(beforeRestart, listFromTable(m_queue));

    // A restart: the same file opened again, a new queue read from it.
    delete m_queue;
    m_db->closeAll();
    delete m_db;
    m_db = new ThreadDb("QSQLITE", m_dir->path() + "/queue.db");
    m_set.queue = m_db;
    m_queue = new EventQueue(m_set);
    // No event is added to the new queue, so it is told to read the table before its snapshot is
    // compared. The list kept up to date event by event must equal the one read afresh.
    m_queue->refreshSnapshot();
    QCOMPARE(m_queue->snapshot().pendingList, beforeRestart);
    QCOMPARE(m_queue->snapshot().count, 4);
}

// Each row is a full run of its own, with init() and cleanup() around it. The column names and
// types have to match the QFETCH lines in the test.
void TestEventQueue::statusListAfterTransactions_data()
{
    QTest::addColumn<bool>("commit");
    QTest::addColumn<bool>("onOtherThread");
    QTest::newRow("committed") << true << false;
    QTest::newRow("rolled back") << false << false;
    // The other thread's transaction is still open while this thread updates
    // the list (and it never announces its event).
    QTest::newRow("committed while updating") << true << true;
    QTest::newRow("rolled back while updating") << false << true;
}

void TestEventQueue::statusListAfterTransactions()
{
    using Shape = QList<QPair<int, int>>;
    QFETCH(bool, commit);
    QFETCH(bool, onOtherThread);
    QVERIFY(m_queue->addOne(makeEvent(Event::COST, "1", {{"n", 1}})));

    // Runs either on this thread or on a worker. Without a commit, leaving the function destroys
    // the open transaction, and its insert is rolled back.
    auto store = [this, commit, onOtherThread](std::atomic<bool> *inserted) {
        Transaction transaction(m_db, "Test::document");
        if (!transaction.isHeld() || !m_queue->addOneInTransaction(makeEvent(Event::RETURN_NULL, "r", {{"n", 2}}), transaction))
            return;
        if (inserted) {
            // Set only after the insert, while the transaction is still open. The main thread
            // waits for it and so starts its update while the lock is held.
            inserted->store(true);
            // Until the update is waiting for the lock.
            const QDeadlineTimer bound(20000);
            // Holding the transaction until somebody waits for the lock forces the overlap instead
            // of hoping for it. The limit of 20000 lets the worker finish even if no one ever
            // waits.
            while (m_db->waitingForLock() == 0 && !bound.hasExpired())
                QThread::msleep(1);
        }
        // On this thread the event is announced only after a successful commit. The worker leaves
        // that out, so its committed event has to reach the list without being announced.
        if (commit && transaction.commit() && !onOtherThread)
            m_queue->announce();
    };
    if (onOtherThread) {
        std::atomic<bool> inserted{false};
        QThread *worker = QThread::create(store, &inserted);
        worker->start();
        QTRY_VERIFY(inserted.load());
        // This update runs into the lock that the worker holds. The worker notices the waiting
        // thread and then commits or rolls back, which lets the update go on.
        m_queue->announce();
        QVERIFY(worker->wait(20000));
        delete worker;
    } else {
        // With null there is no waiting for the lock: on a single thread nobody else could ask for
        // it, and the loop would only run to its limit.
        store(nullptr);
    }
    QCOMPARE(m_queue->count(), commit ? 2 : 1);
    // The third event brings the list up to date once more. A committed second event must then
    // stand between the other two, giving 1, 2, 3; a rolled back one must leave no trace, giving
    // 1, 3.
    QVERIFY(m_queue->addOne(makeEvent(Event::COST, "3", {{"n", 3}})));
    const QByteArray list = m_queue->snapshot().pendingList;
    QCOMPARE(shapeOf(list), commit ? (Shape{{Event::COST, 1}, {Event::RETURN_NULL, 2}, {Event::COST, 3}})
                                   : (Shape{{Event::COST, 1}, {Event::COST, 3}}));
    QCOMPARE(list, listFromTable(m_queue));
}

void TestEventQueue::statusReplyAsBuiltFromTheTable()
{
    // A login that reads like the list's own member must stay a login.
    const QString login = QStringLiteral("\"not_uploaded_events_list\":[]");
    m_settings->quillbox()->setClientId("id5");
    m_settings->pos()->setLastUser(login);
    HttpServer server;
    server.addHandler(new StatusHandler(nullptr, m_queue, &server));
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Events 1 and 3 are COST, event 2 is OUTCOME_PAY. The non-Latin note makes the encoding part
    // of the byte comparison below.
    for (int n = 1; n <= 3; ++n)
        QVERIFY(m_queue->addOne(makeEvent(n == 2 ? Event::OUTCOME_PAY : Event::COST, QString::number(n),
                                          {{"n", n}, {"note", "заметка"}})));

    const QByteArray raw = rawExchange(server.serverPort(),
                                       "GET /quillbox_common/dedovo/off/status HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const qsizetype split = raw.indexOf("\r\n\r\n");
    // Rejects both -1, when the blank line is missing, and 0, when nothing stands before it.
    QVERIFY(split > 0);
    const QByteArray head = raw.left(split);
    const QByteArray body = raw.mid(split + 4);
    QVERIFY(head.startsWith("HTTP/1.1 200 "));
    QVERIFY(head.contains("\r\nContent-Type: application/json; charset=UTF-8"));

    // The reply as it was built before, the list read from the table: the
    // same bytes.
    QJsonObject reply = QJsonDocument::fromJson(body).object();
    QCOMPARE(reply.value("login").toString(), login);
    QCOMPARE(reply.value("not_uploaded_events_list").toArray().size(), 3);
    // Only the list is swapped for the one read from the table. Writing the object out again gives
    // sorted keys and compact text, so the body must already have exactly this form, around the
    // list as well as inside it.
    reply.insert("not_uploaded_events_list", QJsonDocument::fromJson(listFromTable(m_queue)).array());
    QCOMPARE(body, QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

// The registration runs while static objects are initialised, so the class is in the registry
// before main() walks through it.
QB_REGISTER_TEST(TestEventQueue)
#include "tst_eventqueue.moc"
