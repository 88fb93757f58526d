// Uploading one stored sale: new sale versus change, the body, the session
// rule and the success rule, against the fake backend.
#include "settings/settings.h"
#include "await.h"
#include "backendsettings.h"
#include "fakebackend.h"
#include "logcapture.h"
#include "sync/eventqueue.h"
#include "sync/outcomespusher.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>

// Uploads sales by way of the event queue, so what is checked is the answer the queue gets. The
// fake backend and the queue share this thread; waiting goes through the event loop.
class TestOutcomesPusher : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void modes_data();
    void modes();
    void noActiveSessionSendsNothing();
    void onlyStatus200Counts_data();
    void onlyStatus200Counts();
    void missingRow();
    void queuePassUploadsSales();

private:
    // One upload, waited for; false also when no answer came.
    // The sale's event pushed by the queue the way a pass pushes it.
    bool push(const QString &uid, const QString &eventUid = QString())
    {
        // A new queue for each call, so no state is left over from an earlier upload.
        EventQueue queue(m_dbs->set);
        const Event event(eventUid, uid, Event::OUTCOME, QStringLiteral("s"), QStringLiteral("5"), QJsonDocument());
        // A refusal and a missing answer both give false. The tests for the missing session and
        // the missing row also read the log to tell the two apart.
        return awaitAnswer<bool>([&](auto done) { queue.push(event, done); }).value_or(false);
    }
    void storeSale(const QString &uid, const QJsonObject &outcome);

    Settings *m_settings = nullptr;
    TestDatabases *m_dbs = nullptr;
    FakeBackend *m_fake = nullptr;
};

void TestOutcomesPusher::init()
{
    testEnv().clearSettings();
    m_fake = new FakeBackend;
    QVERIFY(m_fake->start());
    m_settings = new Settings;
    useBackend(m_settings, *m_fake);
    // Differs from the session stored with the sale, so that the body and the cookie can be told
    // apart.
    m_settings->pos()->setLastSession("fresh-session");
    m_dbs = new TestDatabases;
}

void TestOutcomesPusher::cleanup()
{
    delete m_dbs;
    delete m_settings;
    delete m_fake;
}

// Stores a sale whose columns hold different values, so a mixed-up column shows in the body. The
// uid and the outcome vary; outcome_id is 17 in all rows. A failed QVERIFY here leaves just this
// helper: the test is marked as failed but runs on.
void TestOutcomesPusher::storeSale(const QString &uid, const QJsonObject &outcome)
{
    QSqlQuery insert = m_dbs->reference().query();
    insert.prepare("INSERT INTO outcomes (session, client_id, outcome_id, uid, outcome, payments, price, is_retail, "
                   "pay_type, common_extra_data, goods, doc_num, date) VALUES ('session-of-the-sale', '5', 17, :uid, "
                   ":outcome, '[]', 2, 1, 3, '{\"k\":1}', '[{\"good_id\":7}]', '17', '1700000000000000');");
    // The values are bound because the JSON is full of quotes and would otherwise need escaping.
    insert.bindValue(":uid", uid);
    insert.bindValue(":outcome", QString::fromUtf8(QJsonDocument(outcome).toJson()));
    QVERIFY(m_dbs->reference().exec(insert, "test"));
}

void TestOutcomesPusher::modes_data()
{
    QTest::addColumn<QJsonObject>("outcome");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("sentId");

    // An id stored as text, with no action, belongs to a sale the backend has not numbered. It
    // goes to the "null" address and its id is sent as null.
    QTest::newRow("made offline") << QJsonObject{{"id", "17"}, {"doc_num", "17"}} << "/id5/store/outcomeeditnull.php"
                                  << QJsonValue(QJsonValue::Null);
    // With a numeric id and the action "update", the id appears in the address and stays in the
    // body.
    QTest::newRow("change of a backend sale") << QJsonObject{{"id", 345}, {"action", "update"}}
                                              << "/id5/store/outcomeedit345.php" << QJsonValue(345);
}

void TestOutcomesPusher::modes()
{
    QFETCH(QJsonObject, outcome);
    QFETCH(QString, path);
    QFETCH(QJsonValue, sentId);

    storeSale("3.1", outcome);
    m_fake->route("POST", path, {200, {}, R"({"id":900})"});
    LogCapture log;
    QVERIFY(push("3.1", "3.555"));

    // One upload is one request, with nothing sent ahead or repeated.
    QCOMPARE(m_fake->requests().size(), 1);
    const FakeBackend::Request sent = m_fake->requests().first();
    QCOMPARE(sent.path, path);
    // The cookie carries the session active now, while the session inside the body is the one the
    // sale was made under.
    QCOMPARE(sent.header("Cookie"), QByteArray("session=fresh-session"));
    // The event's uid is sent as the key, so a repeat of the same event carries the same key.
    QCOMPARE(sent.header("Idempotency-Key"), QByteArray("3.555"));
    const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
    // A missing id would read as undefined, which is not equal to null. The member must therefore
    // be there and hold null for a new sale.
    QCOMPARE(body.value("outcome").toObject().value("id"), sentId);
    QCOMPARE(body.value("is_app").toBool(), true);
    QCOMPARE(body.value("app_mode").toString(), QStringLiteral("transaction"));
    QCOMPARE(body.value("is_offline").toBool(), true);
    // The column holds the number 1, but toBool() gives false for a number, so this passes just
    // when a real JSON boolean was sent.
    QCOMPARE(body.value("is_retail").toBool(), true);
    QCOMPARE(body.value("pay_type").toInt(), 3);
    QCOMPARE(body.value("price").toInt(), 2);
    QCOMPARE(body.value("session").toString(), QStringLiteral("session-of-the-sale"));
    QCOMPARE(body.value("common_extra_data").toObject().value("k").toInt(), 1);
    QCOMPARE(body.value("goods").toArray().size(), 1);
    // The row does have a payments column, with an empty list in it, yet it must stay out of the
    // body.
    QVERIFY(!body.contains("payments"));
    QVERIFY(log.contains("Продажа 3.1 выгружена"));
    for (const QString &m : log.messages()) {
        QVERIFY(!m.contains("fresh-session"));
        QVERIFY(!m.contains("session-of-the-sale"));
    }
}

void TestOutcomesPusher::noActiveSessionSendsNothing()
{
    storeSale("3.1", {{"id", "1"}});
    // The session text is still set; its last update is a day old, and that is enough for it to
    // count as none. The log then calls it empty.
    m_settings->pos()->setLastSessionUpdate(uint(QDateTime::currentSecsSinceEpoch() - 86400));
    LogCapture log;
    QVERIFY(!push("3.1"));
    QVERIFY(log.contains("Невозможно выгрузить продажу! Пустая сессия!"));
    QVERIFY(m_fake->requests().isEmpty());
}

void TestOutcomesPusher::onlyStatus200Counts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("200") << 200 << true;
    // Even another success code is a refusal: the sale counts as uploaded on 200 alone.
    QTest::newRow("201") << 201 << false;
    QTest::newRow("500") << 500 << false;
    QTest::newRow("302") << 302 << false;
}

void TestOutcomesPusher::onlyStatus200Counts()
{
    QFETCH(int, status);
    QFETCH(bool, accepted);
    storeSale("3.1", {{"id", "1"}});
    // All rows send the Location header, but it matters for the 302 one: a redirect must end as a
    // failure.
    m_fake->route("POST", "/id5/store/outcomeeditnull.php", {status, {{"Location", "/elsewhere"}}, "{}"});
    QCOMPARE(push("3.1"), accepted);
}

void TestOutcomesPusher::missingRow()
{
    LogCapture log;
    QVERIFY(!push("3.none"));
    QVERIFY(log.contains("Ошибка получения продажи 3.none"));
}

void TestOutcomesPusher::queuePassUploadsSales()
{
    storeSale("3.1", {{"id", "1"}});
    storeSale("3.2", {{"id", "2"}});
    EventQueue queue(m_dbs->set);
    queue.setPauseBetweenEvents(10);
    // A delay of an hour in milliseconds keeps any delayed upload out of the test, so the pass
    // seen below is the one started by upload().
    queue.setUploadDelay(3600000);
    // Both events are in the queue before the pass starts, so a single pass has to deal with both.
    QVERIFY(queue.addOne(Event(QString(), "3.1", Event::OUTCOME, "s", "5", QJsonDocument())));
    QVERIFY(queue.addOne(Event(QString(), "3.2", Event::OUTCOME, "s", "5", QJsonDocument())));
    m_fake->route("POST", "/id5/store/outcomeeditnull.php", {200, {}, "{}"});
    QSignalSpy finished(&queue, &EventQueue::passFinished);
    queue.upload();
    // The spy's wait() sees just the signals that arrive while it waits. That works here because
    // the pass needs this thread's event loop to get its replies.
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_fake->requests().size(), 2);
    // Accepted events no longer count as waiting.
    QCOMPARE(queue.count(), 0);
    // Nothing goes to the error column on this path.
    QCOMPARE(m_dbs->count(m_dbs->queue(), "events_queue", "error IS NOT NULL"), 0);
}

QB_REGISTER_TEST(TestOutcomesPusher)
#include "tst_outcomespusher.moc"
