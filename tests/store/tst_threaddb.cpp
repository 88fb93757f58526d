// The database lock and per-thread connections: what holds whom off, the
// warnings on mismatched names, retries only on errors, and the counters
// built on top of them.
#include "logcapture.h"
#include "store/generatereferencesid.h"
#include "store/threaddb.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>

#include <sys/stat.h>

namespace {
// A sys database with its counter row, as the schema step leaves it.
std::unique_ptr<ThreadDb> makeSysDb(const QString &dir)
{
    auto db = std::make_unique<ThreadDb>(QStringLiteral("QSQLITE"), dir + QStringLiteral("/sys.db"));
    QSqlQuery create = db->query();
    create.prepare("CREATE TABLE id_seq (id INTEGER NOT NULL PRIMARY KEY, id_cont INTEGER NOT NULL, "
                   "id_cost INTEGER NOT NULL, id_return INTEGER NOT NULL);");
    db->exec(create, "test");
    QSqlQuery row = db->query();
    row.prepare("INSERT INTO id_seq VALUES (0, 0, 0, 0);");
    db->exec(row, "test");
    return db;
}

// One value read through the store layer on the calling thread's connection.
QVariant readOne(ThreadDb *db, const QString &sql)
{
    QSqlQuery query = db->query();
    query.prepare(sql);
    QSqlRecord row;
    return db->selectOne(query, "Test::read", &row) == ThreadDb::Found::Row ? row.value(0) : QVariant();
}

// What a connection of another thread reads.
QVariant readOnOtherThread(ThreadDb *db, const QString &sql)
{
    QVariant value;
    QThread *other = QThread::create([&] { value = readOne(db, sql); });
    other->start();
    other->wait();
    delete other;
    return value;
}

int modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
} // namespace

class TestThreadDb : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void countersFromOne();
    void countersFromTwoThreadsNeverRepeat();
    void transactionHoldsOffOtherThreads();
    void mismatchedNames();
    void endOfRowsIsNoFailure();
    void readsLeaveNoLockBehind();
    void failingStatementIsRetriedOnce();
    void servingThreadWaitIsReported();
    void connectionPerThreadAndCloseAll();
    void notADatabase();
    void writeAheadLogOnEveryConnection();
    void logFoldedBackOnClose();
    void sideFilesArePrivate_data();
    void sideFilesArePrivate();
    void fileThatCannotSwitchStaysUsable();

private:
    QTemporaryDir *m_dir = nullptr;
};

void TestThreadDb::init()
{
    m_dir = new QTemporaryDir;
}

void TestThreadDb::cleanup()
{
    ThreadDb::setServingWatch({}); // a failed test leaves none behind
    delete m_dir;
}

void TestThreadDb::countersFromOne()
{
    auto sys = makeSysDb(m_dir->path());
    QCOMPARE(GenerateReferencesId::generateId(sys.get()), 1);
    QCOMPARE(GenerateReferencesId::generateId(sys.get()), 2);
    QCOMPARE(GenerateReferencesId::getId(sys.get()), 2);
    QCOMPARE(GenerateReferencesId::getId(sys.get()), 2);
    QCOMPARE(GenerateReferencesId::generateCostId(sys.get()), 1);
    QCOMPARE(GenerateReferencesId::generateReturnId(sys.get()), 1);
    QCOMPARE(GenerateReferencesId::generateReturnId(sys.get()), 2);
    QCOMPARE(GenerateReferencesId::generateCostId(sys.get()), 2);
    QCOMPARE(GenerateReferencesId::getId(sys.get()), 2);

    // id_cont moves with id.
    QSqlQuery q = sys->query();
    q.prepare("SELECT id, id_cont FROM id_seq;");
    QVERIFY(sys->exec(q, "test") && sys->first(q, "test"));
    QCOMPARE(q.value(1).toInt(), q.value(0).toInt());
    q.finish();

    // Without the table there is no id: 0, and the lock is free again.
    QSqlQuery drop = sys->query();
    drop.prepare("DROP TABLE id_seq;");
    QVERIFY(sys->exec(drop, "test"));
    QCOMPARE(GenerateReferencesId::generateId(sys.get()), 0);
    QCOMPARE(GenerateReferencesId::getId(sys.get()), 0);
    QCOMPARE(GenerateReferencesId::generateCostId(sys.get()), 0);
}

void TestThreadDb::countersFromTwoThreadsNeverRepeat()
{
    // Four lock lines per statement: keep them out of the test output.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    auto sys = makeSysDb(m_dir->path());
    constexpr int PerThread = 1500;
    QList<int> a;
    QList<int> b;
    QList<int> c;
    auto run = [&](QList<int> *out) {
        for (int i = 0; i < PerThread; ++i)
            out->append(GenerateReferencesId::generateId(sys.get()));
    };
    QThread *ta = QThread::create(run, &a);
    QThread *tb = QThread::create(run, &b);
    ta->start();
    tb->start();
    run(&c); // and the main thread as a third caller
    QVERIFY(ta->wait(120000));
    QVERIFY(tb->wait(120000));
    delete ta;
    delete tb;
    qInstallMessageHandler(previous);

    QSet<int> seen;
    for (int v : a + b + c) {
        QVERIFY(v > 0);
        QVERIFY2(!seen.contains(v), qPrintable(QString::number(v)));
        seen.insert(v);
    }
    QCOMPARE(GenerateReferencesId::getId(sys.get()), 3 * PerThread);
}

void TestThreadDb::transactionHoldsOffOtherThreads()
{
    auto sys = makeSysDb(m_dir->path());
    QMutex orderMutex;
    QStringList order;
    auto note = [&](const QString &what) {
        QMutexLocker lock(&orderMutex);
        order << what;
    };

    QVERIFY(sys->beginTransaction("Test::transaction"));
    QSqlQuery update = sys->query();
    update.prepare("UPDATE id_seq SET id = 41;");
    QVERIFY(sys->execUnlocked(update));

    std::atomic<bool> started{false};
    int seenByOther = -1;
    QThread *other = QThread::create([&] {
        started = true;
        QSqlQuery read = sys->query();
        read.prepare("SELECT id FROM id_seq;");
        sys->exec(read, "Test::other");
        sys->first(read, "Test::other");
        seenByOther = read.value(0).toInt();
        note("other read");
    });
    other->start();
    QTRY_VERIFY(started.load());
    // The other thread is queued behind the lock before the commit.
    QTRY_COMPARE(sys->waitingForLock(), 1);
    note("commit");
    QVERIFY(sys->commit("Test::transaction", true));
    QVERIFY(other->wait(10000));
    delete other;

    QCOMPARE(order, (QStringList{"commit", "other read"}));
    QCOMPARE(seenByOther, 41);
}

void TestThreadDb::mismatchedNames()
{
    auto sys = makeSysDb(m_dir->path());
    LogCapture log;
    sys->unlock("Nobody::holds");
    QVERIFY(log.contains("Empty lock name on unlock!"));

    sys->lock("A::first");
    sys->unlock("B::second");
    QVERIFY(log.contains("Release incorrect lock! Found B::second , expected A::first"));

    // Freed regardless: another thread can take it.
    std::atomic<bool> taken{false};
    QThread *other = QThread::create([&] {
        sys->lock("C::third");
        taken = true;
        sys->unlock("C::third");
    });
    other->start();
    QVERIFY(other->wait(10000));
    delete other;
    QVERIFY(taken.load());

    sys->lock("D::fourth");
    QVERIFY(sys->rollback("E::fifth") || true);
    QVERIFY(log.contains("Rollback with incorrect lock! Found E::fifth , expected D::fourth"));

    // Every take and release is in the log with its name.
    QVERIFY(log.contains("Locking db "));
    QVERIFY(log.contains(" locked for A::first"));
    QVERIFY(log.contains(" unlocked for C::third"));
}

void TestThreadDb::endOfRowsIsNoFailure()
{
    auto sys = makeSysDb(m_dir->path());
    QSqlQuery none = sys->query();
    none.prepare("SELECT id FROM id_seq WHERE id = :id;");
    none.bindValue(":id", 12345);
    QVERIFY(sys->exec(none, "test"));
    QVERIFY(!sys->first(none, "test"));

    QSqlQuery all = sys->query();
    all.prepare("SELECT id FROM id_seq;");
    QVERIFY(sys->exec(all, "test"));
    int rows = 0;
    while (sys->next(all, "test"))
        ++rows;
    QCOMPARE(rows, 1);
    // Finding nothing and running out of rows are answers: nothing waited
    // and tried again.
    QCOMPARE(sys->retryCount(), 0);
}

void TestThreadDb::readsLeaveNoLockBehind()
{
    auto sys = makeSysDb(m_dir->path());
    QSqlQuery more = sys->query();
    more.prepare("INSERT INTO id_seq VALUES (1, 0, 0, 0), (2, 0, 0, 0);");
    QVERIFY(sys->exec(more, "test"));

    // Reads whose statements are still alive, with rows left unread.
    QSqlQuery one = sys->query();
    one.prepare("SELECT id FROM id_seq ORDER BY id;");
    QSqlRecord row;
    QCOMPARE(sys->selectOne(one, "Test::one", &row), ThreadDb::Found::Row);
    QCOMPARE(row.value(0).toInt(), 0);
    QSqlQuery all = sys->query();
    all.prepare("SELECT id FROM id_seq ORDER BY id;");
    QList<QSqlRecord> rows;
    QVERIFY(sys->selectAll(all, "Test::all", &rows));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.last().value(0).toInt(), 2);

    // Another thread's transaction commits at once: no read of this thread
    // still holds the file.
    bool committed = false;
    QThread *writer = QThread::create([&] {
        if (!sys->beginTransaction("Test::writer"))
            return;
        QSqlQuery insert = sys->query();
        insert.prepare("INSERT INTO id_seq VALUES (3, 0, 0, 0);");
        const bool inserted = sys->execUnlocked(insert);
        insert = QSqlQuery();
        committed = inserted && sys->commit("Test::writer", true);
    });
    writer->start();
    QVERIFY(writer->wait(20000));
    delete writer;
    QVERIFY(committed);

    QSqlQuery none = sys->query();
    none.prepare("SELECT id FROM id_seq WHERE id = 99;");
    QCOMPARE(sys->selectOne(none, "Test::none", &row), ThreadDb::Found::None);
    QSqlQuery broken = sys->query();
    broken.prepare("SELECT id FROM no_such_table;");
    QCOMPARE(sys->selectOne(broken, "Test::broken", &row), ThreadDb::Found::Error);
    QVERIFY(!sys->selectAll(broken, "Test::broken", &rows));
}

void TestThreadDb::failingStatementIsRetriedOnce()
{
    auto sys = makeSysDb(m_dir->path());
    QSqlQuery bad = sys->query();
    bad.prepare("SELECT nothing FROM no_such_table;");
    QVERIFY(!sys->exec(bad, "test"));
    QCOMPARE(sys->retryCount(), 1);
}

void TestThreadDb::servingThreadWaitIsReported()
{
    auto sys = makeSysDb(m_dir->path());
    struct Wait
    {
        QString lockName;
        QString holder;
        qint64 ms;
    };
    QList<Wait> waits;
    QThread *const serving = QThread::currentThread();
    ThreadDb::setServingWatch({[serving] { return QThread::currentThread() == serving; },
                               [&](const QString &lockName, const QString &holder, qint64 ms) {
                                   waits.append({lockName, holder, ms});
                               }});

    // A failed statement on the serving thread is not tried again after a
    // pause: it fails at once.
    QSqlQuery bad = sys->query();
    bad.prepare("SELECT nothing FROM no_such_table;");
    QVERIFY(!sys->exec(bad, "Test::bad"));
    QCOMPARE(sys->retryCount(), 0);

    // Another thread's write holds the lock for a while: the serving
    // thread's read waits for it, and the wait is reported with both names.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    QThread *writer = QThread::create([&] {
        sys->lock("Test::write");
        holding = true;
        while (!release.load())
            QThread::msleep(1);
        // Held on past the limit after the serving thread went for it.
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 3 * ThreadDb::ServingWaitLimitMs)
            QThread::msleep(1);
        sys->unlock("Test::write");
    });
    writer->start();
    QTRY_VERIFY(holding.load());
    release = true;
    QCOMPARE(readOne(sys.get(), "SELECT id FROM id_seq;").toInt(), 0);
    QVERIFY(writer->wait(10000));
    delete writer;
    QCOMPARE(waits.size(), 1);
    QCOMPARE(waits.first().lockName, QStringLiteral("Test::read"));
    QCOMPARE(waits.first().holder, QStringLiteral("Test::write"));
    QVERIFY(waits.first().ms > ThreadDb::ServingWaitLimitMs);
    ThreadDb::setServingWatch({});
}

void TestThreadDb::connectionPerThreadAndCloseAll()
{
    auto sys = makeSysDb(m_dir->path());
    QString mainName = sys->database().connectionName();
    QString otherName;
    QThread *other = QThread::create([&] {
        otherName = sys->database().connectionName();
        QSqlQuery q = sys->query();
        q.prepare("SELECT count(*) FROM id_seq;");
        sys->exec(q, "other");
    });
    other->start();
    QVERIFY(other->wait(10000));
    delete other;

    QVERIFY(mainName != otherName);
    QVERIFY(mainName.endsWith(sys->databasePath()));
    QVERIFY(QSqlDatabase::contains(mainName));
    QVERIFY(QSqlDatabase::contains(otherName));
    sys->closeAll();
    QVERIFY(!QSqlDatabase::contains(mainName));
    QVERIFY(!QSqlDatabase::contains(otherName));
    // And it opens again on the next use.
    QCOMPARE(GenerateReferencesId::getId(sys.get()), 0);
}

void TestThreadDb::notADatabase()
{
    const QString path = m_dir->path() + "/garbage.db";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\x5a'));
    file.close();

    ThreadDb db("QSQLITE", path);
    QVERIFY(!db.isOpen("test.open"));
    QVERIFY(!db.lastOpenError().isEmpty());
}

void TestThreadDb::writeAheadLogOnEveryConnection()
{
    auto sys = makeSysDb(m_dir->path());
    QCOMPARE(readOne(sys.get(), "PRAGMA journal_mode;").toString(), QStringLiteral("wal"));
    QCOMPARE(readOne(sys.get(), "PRAGMA synchronous;").toInt(), 2);
    QVERIFY(QFileInfo::exists(sys->databasePath() + "-wal"));

    // Every thread's connection: the file's mode, and FULL, which is set per
    // connection and would be NORMAL's 1 where it was forgotten.
    QStringList modes;
    QList<int> syncs;
    QMutex seen;
    QList<QThread *> threads;
    for (int i = 0; i < 3; ++i) {
        threads << QThread::create([&] {
            const QString mode = readOne(sys.get(), "PRAGMA journal_mode;").toString();
            const int sync = readOne(sys.get(), "PRAGMA synchronous;").toInt();
            QMutexLocker lock(&seen);
            modes << mode;
            syncs << sync;
        });
        threads.last()->start();
    }
    for (QThread *thread : std::as_const(threads)) {
        QVERIFY(thread->wait(20000));
        delete thread;
    }
    QCOMPARE(modes, QStringList(3, QStringLiteral("wal")));
    QCOMPARE(syncs, QList<int>(3, 2));

    // A commit of one thread's connection is what the others read next,
    // both ways.
    bool committed = false;
    QThread *writer = QThread::create([&] {
        if (!sys->beginTransaction("Test::writer"))
            return;
        QSqlQuery update = sys->query();
        update.prepare("UPDATE id_seq SET id = 77;");
        const bool updated = sys->execUnlocked(update);
        update = QSqlQuery();
        committed = updated && sys->commit("Test::writer", true);
    });
    writer->start();
    QVERIFY(writer->wait(20000));
    delete writer;
    QVERIFY(committed);
    QCOMPARE(readOne(sys.get(), "SELECT id FROM id_seq;").toInt(), 77);

    QSqlQuery update = sys->query();
    update.prepare("UPDATE id_seq SET id = 78;");
    QVERIFY(sys->exec(update, "Test::main"));
    QCOMPARE(readOnOtherThread(sys.get(), "SELECT id FROM id_seq;").toInt(), 78);
}

void TestThreadDb::logFoldedBackOnClose()
{
    auto sys = makeSysDb(m_dir->path());
    QCOMPARE(GenerateReferencesId::generateId(sys.get()), 1);
    const QString path = sys->databasePath();
    // While open, the latest commit may be in the log alone.
    QVERIFY(QFileInfo(path + "-wal").size() > 0);
    sys->closeAll();
    QVERIFY(!QFileInfo::exists(path + "-wal"));
    QVERIFY(!QFileInfo::exists(path + "-shm"));

    // The database file by itself now holds every commit: a copy of it
    // alone, opened by a plain connection, reads the counter.
    const QString copy = m_dir->path() + "/copy.db";
    QVERIFY(QFile::copy(path, copy));
    {
        QSqlDatabase plain = QSqlDatabase::addDatabase("QSQLITE", "Test::copy");
        plain.setDatabaseName(copy);
        QVERIFY(plain.open());
        QSqlQuery read(plain);
        QVERIFY(read.exec("SELECT id FROM id_seq;") && read.next());
        QCOMPARE(read.value(0).toInt(), 1);
    }
    QSqlDatabase::removeDatabase("Test::copy");
}

void TestThreadDb::sideFilesArePrivate_data()
{
    // The agent runs with umask 077; the side files must not depend on it
    // alone: they follow the database file's own mode.
    QTest::addColumn<int>("umaskWhenCreated");
    QTest::addColumn<int>("umaskWhenReopened");
    QTest::newRow("agent's umask throughout") << 077 << 077;
    QTest::newRow("reopened under an open umask") << 077 << 022;
}

void TestThreadDb::sideFilesArePrivate()
{
    QFETCH(int, umaskWhenCreated);
    QFETCH(int, umaskWhenReopened);
    const mode_t previous = ::umask(mode_t(umaskWhenCreated));
    auto sys = makeSysDb(m_dir->path());
    const QString path = sys->databasePath();
    sys->closeAll();
    ::umask(mode_t(umaskWhenReopened));
    QCOMPARE(GenerateReferencesId::generateId(sys.get()), 1);
    ::umask(previous);

    for (const QString &file : {path, path + "-wal", path + "-shm"}) {
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QCOMPARE(modeOf(file), 0600);
    }
}

void TestThreadDb::fileThatCannotSwitchStaysUsable()
{
    // A database in the rollback journal that another program is reading:
    // the switch needs the file to itself and gives up after the busy wait.
    const QString path = m_dir->path() + "/held.db";
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "Test::other");
    other.setDatabaseName(path);
    QVERIFY(other.open());
    {
        QSqlQuery setup(other);
        QVERIFY(setup.exec("CREATE TABLE t (v INTEGER);"));
        QVERIFY(setup.exec("INSERT INTO t VALUES (1);"));
    }
    QVERIFY(other.transaction());
    auto reading = std::make_unique<QSqlQuery>(other);
    QVERIFY(reading->exec("SELECT v FROM t;") && reading->next());

    LogCapture log;
    ThreadDb db("QSQLITE", path);
    QVERIFY(db.isOpen("Test::open"));
    QVERIFY(log.contains("не переключён в режим wal"));
    QCOMPARE(readOne(&db, "PRAGMA journal_mode;").toString(), QStringLiteral("delete"));
    QCOMPARE(readOne(&db, "PRAGMA synchronous;").toInt(), 2);
    QCOMPARE(readOne(&db, "SELECT v FROM t;").toInt(), 1);

    // Once the reader is gone the connection writes as before.
    reading.reset();
    QVERIFY(other.commit());
    other.close();
    QSqlQuery insert = db.query();
    insert.prepare("INSERT INTO t VALUES (2);");
    QVERIFY(db.exec(insert, "Test::insert"));
    QCOMPARE(readOne(&db, "SELECT count(*) FROM t;").toInt(), 2);
    db.closeAll();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("Test::other");
}

QB_REGISTER_TEST(TestThreadDb)
#include "tst_threaddb.moc"
