// What a new version takes over from the previous version's databases: the
// pending events and the sales they upload, the number counters (never
// lowered), the files of sales that could not be saved; twice is once; a
// previous file that is no database stops the carry-over with its name.
#include "settings/settings.h"
#include "store/versioncarryover.h"
#include "testdatabases.h"
#include "testenv.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Each test fills real database files, calls the static carry() on them, then checks both the
// returned Result and the rows left in the current set. The slots build on init() and cleanup(),
// which Qt Test runs around every test function.
class TestVersionCarryOver : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pendingWorkComesAlongOnce();
    void previousFileNotADatabase();

private:
    std::unique_ptr<Settings> m_settings;
};

void TestVersionCarryOver::init()
{
    // Stored values go first, so the new Settings object does not start from what an earlier test
    // left.
    testEnv().clearSettings();
    m_settings = std::make_unique<Settings>();
}

void TestVersionCarryOver::cleanup()
{
    m_settings.reset();
}

void TestVersionCarryOver::pendingWorkComesAlongOnce()
{
    TestDatabases previous;
    // 3.100 and 3.102 are still to upload and 3.101 is done, so two of the three events should
    // come along.
    QVERIFY(TestDatabases::run(previous.queue(),
                               "INSERT INTO events_queue (event_uid, object_uid, session, client_id, event_type, json, "
                               "uploaded) VALUES ('3.100', '3.1', 's', '5', 111, '{}', 0), "
                               "('3.101', '3.2', 's', '5', 111, '{}', 1), ('3.102', '3.9', 's', '5', 125, '{\"x\":1}', 0);"));
    // The two sales differ only in uid, which matches an event's object_uid: 3.1 hangs on a
    // pending event, 3.2 on an uploaded one.
    for (const char *uid : {"3.1", "3.2"})
        QVERIFY(TestDatabases::run(previous.reference(),
                                   QStringLiteral("INSERT INTO outcomes (session, client_id, outcome_id, uid, outcome, "
                                                  "payments, date) VALUES ('s', '5', 1, '%1', '{}', '[]', 0);")
                                       .arg(QLatin1String(uid))));
    QVERIFY(TestDatabases::run(previous.sys(), "UPDATE id_seq SET id = 7, id_cont = 7, id_cost = 3, id_return = 2;"));
    QDir().mkpath(previous.path() + "/fail_requests");
    QFile failed(previous.path() + "/fail_requests/abc_1_5_8.json");
    QVERIFY(failed.open(QIODevice::WriteOnly));
    failed.write("{\"outcome\":{}}");
    // Closing flushes QFile's buffer, so the carry-over finds the whole content on disk.
    failed.close();

    TestDatabases current;
    // Only the return counter is set ahead here: 5 against the previous 2 must stay 5, while sales
    // and expenses end at the previous 7 and 3.
    QVERIFY(TestDatabases::run(current.sys(), "UPDATE id_seq SET id_return = 5;"));
    const VersionCarryOver::Result first = VersionCarryOver::carry(previous.path(), current.path(), current.set);
    QVERIFY2(first.ok, qPrintable(first.error));
    QCOMPARE(first.events, 2);
    // Pending event 3.102 names object 3.9, which has no outcomes row, so it counts as an event
    // but adds no sale.
    QCOMPARE(first.sales, 1);
    QCOMPARE(first.failedSaves, 1);
    QCOMPARE(first.saleNumber, 7);
    QCOMPARE(first.expenseNumber, 3);
    QCOMPARE(first.returnNumber, 5); // never lowered
    QCOMPARE(current.count(current.queue(), "events_queue", "uploaded = 0"), 2);
    QCOMPARE(TestDatabases::scalar(current.queue(), "SELECT json FROM events_queue WHERE event_uid = '3.102';").toString(),
             QStringLiteral("{\"x\":1}"));
    QCOMPARE(current.count(current.reference(), "outcomes", "uid = '3.1'"), 1);
    QCOMPARE(current.count(current.reference(), "outcomes", "uid = '3.2'"), 0); // its upload is done
    QVERIFY(QFile::exists(current.path() + "/fail_requests/abc_1_5_8.json"));
    QCOMPARE(TestDatabases::scalar(current.sys(), "SELECT id_cont FROM id_seq;").toInt(), 7);

    // A carry-over run again (a start cut short) adds nothing.
    const VersionCarryOver::Result second = VersionCarryOver::carry(previous.path(), current.path(), current.set);
    QVERIFY(second.ok);
    QCOMPARE(second.events, 0);
    QCOMPARE(second.sales, 0);
    QCOMPARE(second.failedSaves, 0);
    // Counted without a filter, so a duplicate or a late copy of the uploaded 3.101 would show as
    // well.
    QCOMPARE(current.count(current.queue(), "events_queue"), 2);
    // The numbers report where the counters stand, not what was added, so 7 comes back even when
    // nothing was copied.
    QCOMPARE(second.saleNumber, 7);
}

void TestVersionCarryOver::previousFileNotADatabase()
{
    QTemporaryDir previous;
    QFile garbage(previous.filePath("queue.db"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // The file needs content: SQLite accepts an empty file as a new, empty database, and the
    // failure would not occur.
    garbage.write(QByteArray(8192, '\x7f'));
    garbage.close();
    TestDatabases current;
    const VersionCarryOver::Result result = VersionCarryOver::carry(previous.path(), current.path(), current.set);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.startsWith(previous.filePath("queue.db")), qPrintable(result.error));
    QCOMPARE(current.count(current.queue(), "events_queue"), 0);
    // Nothing is left attached: the connection goes on as before.
    QCOMPARE(TestDatabases::scalar(current.queue(), "SELECT count(*) FROM pragma_database_list;").toInt(), 1);
}

QB_REGISTER_TEST(TestVersionCarryOver)
#include "tst_versioncarryover.moc"
