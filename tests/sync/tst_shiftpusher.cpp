// Shift closes in the upload pass: a close that names its shift goes as it
// is, one that does not gets the backend's current shift, and one whose
// shift the backend cannot tell (an error, silence, nonsense) waits for a
// later pass instead of closing shift 0 — holding back what was made after it.
#include "settings/settings.h"
#include "backendsettings.h"
#include "fakebackend.h"
#include "logcapture.h"
#include "store/event.h"
#include "sync/eventqueue.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QString StatusPath = QStringLiteral("/id5/retail/shift_status.php");
const QString ClosePath = QStringLiteral("/id5/addons/rorero_varori/close.php");
const QString CostPath = QStringLiteral("/id5/fin/editnull.php");

// The "17" argument stays the same whatever the JSON holds. An unnamed close must still go up with
// 18, so this argument must not serve as the missing sid.
Event closeEvent(const QJsonObject &json)
{
    return Event(QString(), QStringLiteral("17"), Event::SHIFT_CLOSE, QStringLiteral("s"), QStringLiteral("5"),
                 QJsonDocument(json));
}

Event costEvent(const QString &id)
{
    return Event(QString(), id, Event::COST, QStringLiteral("s"), QStringLiteral("5"),
                 QJsonDocument(QJsonObject{{"summ", 100}}));
}
} // namespace

// Each test queues events, runs one upload pass by hand and compares the requests the fake backend
// recorded with those expected. The sid in a sent close shows where it came from: 17 is the number
// the events name, 18 the one the backend's status reports. Qt Test calls init() and cleanup()
// around every test function and every data row, so no queue, database or recorded request carries
// over.
class TestShiftPusher : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void namedShiftGoesWithoutAsking();
    void unnamedShiftTakesTheBackendsShift_data();
    void unnamedShiftTakesTheBackendsShift();
    void unknownShiftWaits_data();
    void unknownShiftWaits();
    void refusedCloseEndsThePass();

private:
    // The spy is attached before upload(), because a pass may finish inside that call. The signal
    // is then already counted, and wait() alone would sit out its 10 seconds for a second one.
    void runPass()
    {
        QSignalSpy finished(m_queue, &EventQueue::passFinished);
        m_queue->upload();
        QVERIFY(!finished.isEmpty() || finished.wait(10000));
    }
    // Lists every recorded request in order of arrival, so comparing the whole list also proves
    // that nothing else was sent.
    QStringList paths() const
    {
        QStringList out;
        for (const FakeBackend::Request &r : m_fake->requests())
            out << r.path;
        return out;
    }
    // value(0) gives a default request when no close arrived. Its body parses to an empty object,
    // so sid reads as 0 and the comparison fails instead of the test crashing.
    QJsonObject sentClose() const
    {
        return QJsonDocument::fromJson(m_fake->requestsTo(ClosePath).value(0).body).object();
    }

    // Raw pointers owned by the fixture: init() creates the objects and cleanup() deletes them.
    TestDatabases *m_dbs = nullptr;
    EventQueue *m_queue = nullptr;
    FakeBackend *m_fake = nullptr;
    Settings *m_settings = nullptr;
};

void TestShiftPusher::init()
{
    testEnv().clearSettings();
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    m_settings = new Settings;
    // Needs the fake already started, since the shop is bound to that running backend.
    bindShop(m_settings, *m_fake, "active-session");
    m_dbs = new TestDatabases;
    m_queue = new EventQueue(m_dbs->set);
    m_queue->setPauseBetweenEvents(10);
    // Far longer than any wait in these tests, so that passes start from runPass() and not from
    // the delay running out.
    m_queue->setUploadDelay(3600000);
    m_queue->setPushTimeout(5000);
    // Default answers for a healthy backend. A test that needs another answer routes the same path
    // again before its pass.
    m_fake->route("GET", StatusPath, {200, {}, R"({"id":18,"opened_date":1700000000})"});
    m_fake->route("POST", ClosePath, {200, {}, "{}"});
    m_fake->route("POST", CostPath, {200, {}, "{}"});
}

void TestShiftPusher::cleanup()
{
    // The queue goes first because it was built on the database set that m_dbs holds.
    delete m_queue;
    delete m_dbs;
    delete m_settings;
    delete m_fake;
}

void TestShiftPusher::namedShiftGoesWithoutAsking()
{
    QVERIFY(m_queue->addOne(closeEvent({{"sid", 17}, {"id", 3}})));
    runPass();
    // The backend reports shift 18, but this close is of shift 17 and is
    // not even asked about.
    QCOMPARE(paths(), QStringList{ClosePath});
    QCOMPARE(sentClose().value("sid").toInt(), 17);
    QCOMPARE(m_queue->count(), 0);
}

void TestShiftPusher::unnamedShiftTakesTheBackendsShift_data()
{
    // A missing sid, a null one and 0 all read as 0 through toInt(), and all three must count as
    // no shift named.
    QTest::addColumn<QJsonObject>("close");
    QTest::newRow("no sid") << QJsonObject{{"id", 3}};
    QTest::newRow("sid null") << QJsonObject{{"sid", QJsonValue::Null}, {"id", 3}};
    QTest::newRow("sid 0") << QJsonObject{{"sid", 0}, {"id", 3}};
}

void TestShiftPusher::unnamedShiftTakesTheBackendsShift()
{
    QFETCH(QJsonObject, close);
    // One cost goes before the close and one after it, so the expected path list also shows that
    // the status request falls between them.
    const Event before = costEvent("1");
    const Event shift = closeEvent(close);
    const Event after = costEvent("2");
    for (const Event &e : {before, shift, after})
        QVERIFY(m_queue->addOne(e));
    runPass();
    // In creation order, the status asked right before the close.
    QCOMPARE(paths(), (QStringList{CostPath, StatusPath, ClosePath, CostPath}));
    const FakeBackend::Request status = m_fake->requestsTo(StatusPath).first();
    // The 3 is the id from the close's own JSON.
    QCOMPARE(status.query, QStringLiteral("id=3"));
    QCOMPARE(status.header("Cookie"), QByteArray("session=active-session"));
    const FakeBackend::Request posted = m_fake->requestsTo(ClosePath).first();
    // The key must be the uid of the event built above, so the queue has to keep that uid from
    // addOne() to the request.
    QCOMPARE(posted.header("Idempotency-Key"), shift.event_uid.toUtf8());
    QCOMPARE(sentClose().value("sid").toInt(), 18);
    QCOMPARE(sentClose().value("id").toInt(), 3);
    // is_app is not in the queued JSON, so it is added on the way to the backend.
    QCOMPARE(sentClose().value("is_app").toBool(), true);
    QCOMPARE(m_queue->count(), 0);
}

void TestShiftPusher::unknownShiftWaits_data()
{
    QTest::addColumn<FakeBackend::Reply>("status");
    QTest::addColumn<QString>("logged");
    QTest::newRow("server error") << FakeBackend::Reply{500, {}, "oops"}
                                  << "Ошибка обновления информации о смене. Error: InternalServerError, status code: 500";
    // This reply never completes. The pass gets past it only through the push timeout, which is
    // why the log shows a timeout with status code 0.
    QTest::newRow("no answer") << FakeBackend::Reply{200, {}, {}, 0, false, true}
                               << "Ошибка обновления информации о смене. Error: timeout, status code: 0";
    // The transfer succeeds with 200, so only the unreadable body tells that the shift is unknown.
    QTest::newRow("not JSON") << FakeBackend::Reply{200, {}, "<html>maintenance</html>"}
                              << "Ошибка обновления информации о смене. Error: NoError, status code: 200";
}

void TestShiftPusher::unknownShiftWaits()
{
    QFETCH(FakeBackend::Reply, status);
    QFETCH(QString, logged);
    // Shortened from the 5000 set in init() so that the unanswered row ends quickly, well within
    // the 10 seconds runPass() waits.
    m_queue->setPushTimeout(300);
    m_fake->route("GET", StatusPath, status);
    const Event shift = closeEvent({{"id", 3}});
    const Event after = costEvent("2");
    QVERIFY(m_queue->addOne(shift));
    QVERIFY(m_queue->addOne(after));
    {
        LogCapture log;
        runPass();
        QVERIFY2(log.contains(logged), qPrintable(logged));
    }
    // Nothing closed as shift 0, nothing made later went ahead of it.
    QCOMPARE(paths(), QStringList{StatusPath});
    QCOMPARE(m_queue->count(), 2);

    // The backend answers again: the close goes up with the real shift.
    m_fake->clearRequests();
    // Without opened_date this time: the id alone is enough to name the shift. The earlier
    // requests were cleared, so paths() now shows the second pass only.
    m_fake->route("GET", StatusPath, {200, {}, R"({"id":18})"});
    runPass();
    QCOMPARE(paths(), (QStringList{StatusPath, ClosePath, CostPath}));
    QCOMPARE(sentClose().value("sid").toInt(), 18);
    QCOMPARE(m_queue->count(), 0);
}

void TestShiftPusher::refusedCloseEndsThePass()
{
    // The close names its shift, so no status is asked and the refusal comes from the close
    // request itself.
    m_fake->route("POST", ClosePath, {409, {}, R"({"error":"shift already closed"})"});
    QVERIFY(m_queue->addOne(closeEvent({{"sid", 17}, {"id", 3}})));
    QVERIFY(m_queue->addOne(costEvent("2")));
    runPass();
    QCOMPARE(paths(), QStringList{ClosePath});
    // Both events stay queued: the refused close, and the cost after it that was never sent.
    QCOMPARE(m_queue->count(), 2);
    // The error kept is the backend's reply body, word for word.
    QCOMPARE(m_queue->currentError(), QStringLiteral(R"({"error":"shift already closed"})"));
}

QB_REGISTER_TEST(TestShiftPusher)
#include "tst_shiftpusher.moc"
