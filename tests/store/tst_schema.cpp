// The schema step on a fresh data directory and on the next start, the
// update marks it clears, a table that cannot be created, and the last
// active session.
#include "settings/settings.h"
#include "logcapture.h"
#include "store/databaseset.h"
#include "store/dbschema.h"
#include "store/devicerequests.h"
#include "store/goodsgeneration.h"
#include "store/lastactivesession.h"
#include "store/threaddb.h"
#include "testenv.h"
#include "testmain.h"

#include <QSqlError>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The schema tests run DbSchema::initialize over four SQLite files in a temporary directory, then
// check the tables, rows, settings and log messages it leaves. Building a second set over the same
// directory, or calling initialize again on the open one, stands for a later start. The session
// test needs no database, only the settings and a given time. The helpers read through ThreadDb
// itself, so the checks use the same connections and locking as the code under test.
struct Databases
{
    explicit Databases(const QString &dir)
        : goods("QSQLITE", dir + "/goods.db")
        , queue("QSQLITE", dir + "/queue.db")
        , reference("QSQLITE", dir + "/reference.db")
        , sys("QSQLITE", dir + "/sys.db")
    {
        // The set holds pointers to this object's own members, so it is valid only while the
        // object lives and stays in place.
        set = {&goods, &queue, &reference, &sys};
    }
    ~Databases()
    {
        // The tests declare the directory before the databases, so these connections close before
        // the directory is removed, and before a second set opens the same files.
        for (ThreadDb *db : {&goods, &queue, &reference, &sys})
            db->closeAll();
    }
    ThreadDb goods;
    ThreadDb queue;
    ThreadDb reference;
    ThreadDb sys;
    DatabaseSet set;
};

QStringList tablesOf(ThreadDb &db)
{
    QSqlQuery q = db.query();
    // Sorting by name makes the result independent of creation order, so tests can compare whole
    // lists. Indexes and triggers are filtered out. A failed query gives an empty list, just like
    // a database without tables.
    q.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;");
    QStringList names;
    if (db.exec(q, "test"))
        while (db.next(q, "test"))
            names << q.value(0).toString();
    return names;
}

int countRows(ThreadDb &db, const QString &table)
{
    QSqlQuery q = db.query();
    // A table name cannot be a bound value, so it is joined into the text. The result is -1 on
    // failure, which keeps an error apart from an empty table's 0.
    q.prepare("SELECT count(*) FROM " + table + ";");
    return db.exec(q, "test") && db.first(q, "test") ? q.value(0).toInt() : -1;
}
} // namespace

// Qt Test finds the private slots through Q_OBJECT. As the class is declared in a .cpp file, its
// moc output has to be included at the end.
class TestSchema : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void freshThenSecondStart();
    void failedTableStopsItsDatabase();
    void registerKeysOfAnEarlierVersionKept();
    // Qt Test pairs this with everyChangeOfGoodsCounted by the _data suffix and runs that test
    // once per row.
    void everyChangeOfGoodsCounted_data();
    void everyChangeOfGoodsCounted();
    void lastActiveSessionWindow_data();
    void lastActiveSessionWindow();
};

// Qt Test calls this before every test function and every data row, so marks or a session saved by
// one case cannot reach the next.
void TestSchema::init()
{
    testEnv().clearSettings();
}

void TestSchema::freshThenSecondStart()
{
    QTemporaryDir dir;
    Settings settings;
    // The marks must be non-empty beforehand, or the checks for empty strings after the first
    // start would prove nothing.
    settings.pos()->setLastUpdateGoods("1700000000");
    settings.pos()->setLastUpdateOutcomes("1700000001");
    settings.pos()->setLastUpdateClients("1700000002");
    {
        // The block ends the first start: its closing brace closes all four databases, so the
        // second start opens the files anew.
        Databases dbs(dir.path());
        LogCapture log;
        DbSchema::initialize(dbs.set, settings.pos());

        QCOMPARE(tablesOf(dbs.goods), (QStringList{"goods", "goods_generation"}));
        QCOMPARE(tablesOf(dbs.queue), (QStringList{"cost", "events_queue", "refunds", "shifts"}));
        QCOMPARE(tablesOf(dbs.reference), (QStringList{"clients", "finoptypes", "outcomes"}));
        QCOMPARE(tablesOf(dbs.sys), (QStringList{"device_requests", "id_seq", "startup_log"}));

        QSqlQuery ids = dbs.sys.query();
        ids.prepare("SELECT id, id_cont, id_cost, id_return FROM id_seq;");
        QVERIFY(dbs.sys.exec(ids, "test") && dbs.sys.first(ids, "test"));
        // All counters start at zero in a single row; the first generated id is then 1.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(ids.value(i).toInt(), 0);
        // Resets the statement so that it does not keep a read open while later statements run.
        ids.finish();
        QCOMPARE(countRows(dbs.sys, "id_seq"), 1);
        QCOMPARE(countRows(dbs.sys, "startup_log"), 1);

        QSqlQuery start = dbs.sys.query();
        start.prepare("SELECT version, sys_info FROM startup_log;");
        QVERIFY(dbs.sys.exec(start, "test") && dbs.sys.first(start, "test"));
        QCOMPARE(start.value(0).toString(), QCoreApplication::applicationVersion());
        QVERIFY(start.value(1).toString().endsWith(" | "));
        start.finish();

        QCOMPARE(settings.pos()->lastUpdateGoods(), QString());
        QCOMPARE(settings.pos()->lastUpdateOutcomes(), QString());
        QCOMPARE(settings.pos()->lastUpdateClients(), QString());
        // The texts are matched as logged, including both spellings of the same verb, so rewording
        // a log message means changing this list.
        for (const char *message : {"Создана таблица для товаров", "Создаётся таблица для затрат",
                                    "Создана таблица для возвратов", "Создается таблица смен",
                                    "Создаётся таблица для продаж", "Создана таблица для типов операций",
                                    "Создается таблица пользователей", "Создается таблица событий", "Создана таблица для идентификаторов",
                                    "Создается таблица для лога запусков", "Инициализация системной базы:"})
            QVERIFY2(log.contains(QString::fromUtf8(message)), message);
    }

    // This time the tables already exist, so initialize has to leave the marks alone. The values
    // differ from the first ones, so a leftover cannot pass for a kept mark.
    settings.pos()->setLastUpdateGoods("1800000000");
    settings.pos()->setLastUpdateClients("1800000002");
    {
        Databases dbs(dir.path());
        LogCapture log;
        // Without the pause both starts could get the same key, and the count of two rows below
        // would not be reached.
        QTest::qWait(2); // the start's time stamp is the row's key
        DbSchema::initialize(dbs.set, settings.pos());
        QVERIFY(!log.contains("Создана таблица"));
        QVERIFY(!log.contains("Создаётся таблица"));
        QVERIFY(log.contains("Обнаружена существующая таблица смен"));
        QVERIFY(log.contains("Обнаружена существующая таблица клиентов"));
        QCOMPARE(settings.pos()->lastUpdateGoods(), QStringLiteral("1800000000"));
        QCOMPARE(settings.pos()->lastUpdateClients(), QStringLiteral("1800000002"));
        // The counter row is not inserted again, while the startup log gains one row per start.
        QCOMPARE(countRows(dbs.sys, "id_seq"), 1);
        QCOMPARE(countRows(dbs.sys, "startup_log"), 2);
    }
}

void TestSchema::failedTableStopsItsDatabase()
{
    QTemporaryDir dir;
    Settings settings;
    Databases dbs(dir.path());
    // An index that takes the name "cost" makes that table impossible.
    QSqlQuery blocker = dbs.queue.query();
    QVERIFY(blocker.exec("CREATE TABLE other (x INTEGER);"));
    // SQLite keeps tables and indexes in one namespace, so the name is taken even though no such
    // table exists.
    QVERIFY(blocker.exec("CREATE INDEX cost ON other (x);"));
    blocker.finish();

    LogCapture log;
    DbSchema::initialize(dbs.set, settings.pos());
    QVERIFY(log.contains("Ошибка создания таблицы для затрат"));
    // None of the four queue tables is there: one failure leaves the database without all of them,
    // not just without cost. The blocking index is not listed because it is no table.
    QCOMPARE(tablesOf(dbs.queue), QStringList{"other"});
    // The other databases are set up regardless.
    QCOMPARE(tablesOf(dbs.sys), (QStringList{"device_requests", "id_seq", "startup_log"}));
    QCOMPARE(tablesOf(dbs.reference).size(), 3);
}

void TestSchema::lastActiveSessionWindow_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("found");
    QTest::newRow("just now") << qint64(0) << true;
    QTest::newRow("86399 s old") << qint64(86399) << true;
    // The window is exclusive at its end: 86399 seconds still counts, exactly 86400 no longer
    // does.
    QTest::newRow("86400 s old") << qint64(86400) << false;
    QTest::newRow("a week old") << qint64(7 * 86400) << false;
}

void TestSchema::lastActiveSessionWindow()
{
    QFETCH(qint64, age);
    QFETCH(bool, found);

    Settings settings;
    const QString session = "sess-0123456789";
    settings.pos()->setLastSession(session);
    // A fixed time passed in makes the edge exact. For an age of 86400 the saved update is
    // 1999913600, which fits an unsigned 32-bit value.
    const qint64 now = 2000000000;
    settings.pos()->setLastSessionUpdate(uint(now - age));

    LogCapture log;
    QCOMPARE(lastActiveSession(settings.pos(), now), found ? session : QString());
    // The 15 is the length of the session string, five characters of "sess-" plus ten digits.
    QVERIFY(log.contains(found ? QStringLiteral("Найдена активная сессия (15)")
                               : QStringLiteral("Активной сессии не найдено")));
    // The log may give the length but never the session itself, whether it was found or not.
    for (const QString &m : log.messages())
        QVERIFY(!m.contains(session));
}

void TestSchema::everyChangeOfGoodsCounted_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("counted");
    QTest::newRow("new good") << "INSERT INTO goods (session, client_id, good_id, good, good_name, good_name_lower, "
                                 "is_alcohol, is_beer) VALUES ('', '5', 2, '{}', 'b', 'b', 0, 0);"
                              << true;
    // The updater's way: the old row goes without a delete trigger.
    QTest::newRow("replaced good") << "INSERT OR REPLACE INTO goods (session, client_id, good_id, good, good_name, "
                                      "good_name_lower, is_alcohol, is_beer) VALUES ('', '5', 1, '{}', 'c', 'c', 0, 0);"
                                   << true;
    QTest::newRow("favourite flag") << "UPDATE goods SET is_favourite = 1 WHERE good_id = 1;" << true;
    QTest::newRow("removed good") << "DELETE FROM goods WHERE good_id = 1;" << true;
    // No row has good_id 99, so the statement succeeds but no row trigger fires and the counter
    // stays.
    QTest::newRow("nothing touched") << "UPDATE goods SET is_favourite = 1 WHERE good_id = 99;" << false;
}

void TestSchema::everyChangeOfGoodsCounted()
{
    QFETCH(QString, change);
    QFETCH(bool, counted);
    QTemporaryDir dir;
    Settings settings;
    Databases dbs(dir.path());
    DbSchema::initialize(dbs.set, settings.pos());
    // The query is local, so its statement is gone before the next step takes the database.
    auto run = [&dbs](const QString &sql) {
        QSqlQuery q = dbs.goods.query();
        q.prepare(sql);
        return dbs.goods.exec(q, "test");
    };
    // Good 1 is the row that the replace, favourite and delete cases act on.
    QVERIFY(run("INSERT INTO goods (session, client_id, good_id, good, good_name, good_name_lower, is_alcohol, is_beer) "
                "VALUES ('', '5', 1, '{}', 'a', 'a', 0, 0);"));
    auto generation = [&dbs] {
        // The transaction holds the database lock around the unlocked read, and the commit frees
        // it for the next statement.
        dbs.goods.beginTransaction("test");
        const qint64 n = GoodsGeneration::readUnlocked(&dbs.goods);
        dbs.goods.commit("test", false);
        return n;
    };
    const qint64 before = generation();
    QVERIFY(before > 0);
    QVERIFY(run(change));
    // Only a difference is checked, not its size, so a change may move the counter by more than
    // one.
    QCOMPARE(generation() != before, counted);
    // A second start keeps the counter, and its triggers still count.
    const qint64 after = generation();
    DbSchema::initialize(dbs.set, settings.pos());
    QCOMPARE(generation(), after);
    // Good 3 is used by none of the data rows, so this is a plain insert in every case.
    QVERIFY(run("INSERT INTO goods (session, client_id, good_id, good, good_name, good_name_lower, is_alcohol, "
                "is_beer) VALUES ('', '5', 3, '{}', 'd', 'd', 0, 0);"));
    QVERIFY(generation() > after);
}

void TestSchema::registerKeysOfAnEarlierVersionKept()
{
    // A sys.db of a version whose keys were the register's alone: a repeat
    // sent across the update still gets its receipt's answer, never a second
    // receipt.
    QTemporaryDir dir;
    Settings settings;
    Databases dbs(dir.path());
    // The statements run one by one because Qt's SQLite driver accepts a single statement per
    // query.
    for (const char *sql :
         {"CREATE TABLE printer_requests (key TEXT PRIMARY KEY, path TEXT NOT NULL, body_hash TEXT NOT NULL, "
          "created INTEGER NOT NULL, status INTEGER NOT NULL, reply BLOB NOT NULL);",
          "INSERT INTO printer_requests VALUES ('sale-1', '/api/printer/sale', 'abc', 1700000000, 200, '{\"error\": 0}');"}) {
        QSqlQuery q = dbs.sys.query();
        q.prepare(sql);
        QVERIFY2(dbs.sys.exec(q, "test"), qPrintable(q.lastError().text()));
    }
    // The old table has no device column, so its rows move to device_requests under "register" and
    // the table is dropped.
    DbSchema::initialize(dbs.set, settings.pos());
    QVERIFY(!tablesOf(dbs.sys).contains("printer_requests"));
    DeviceRequest kept;
    QCOMPARE(DeviceRequestsTable(&dbs.sys).find("register", "sale-1", "test", &kept), ThreadDb::Found::Row);
    QCOMPARE(kept.path, QStringLiteral("/api/printer/sale"));
    QCOMPARE(kept.bodyHash, QByteArray("abc"));
    QCOMPARE(kept.reply, QByteArray(R"({"error": 0})"));
    // The same key for another device is another request.
    QVERIFY(DeviceRequestsTable(&dbs.sys).record({"terminal", "sale-1", "/api/paycard/pay", "def", 1700000001, 200, "{}"},
                                                 "test"));
    // The next start finds nothing to carry over and changes nothing.
    DbSchema::initialize(dbs.set, settings.pos());
    // The two rows are sale-1 for the register and sale-1 for the terminal; a repeated carry-over
    // or a lost row would change the count.
    QCOMPARE(countRows(dbs.sys, "device_requests"), 2);
}

QB_REGISTER_TEST(TestSchema)
#include "tst_schema.moc"
