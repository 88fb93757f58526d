#include "threaddb.h"

#include <QDebug>
#include <QElapsedTimer>
#include <memory>
#include <vector>
#include <QSqlError>
#include <QThread>

namespace {
// Thread ids of the system are reused once a thread ends; a counter is not,
// so a connection is never handed to a thread it was not made in.
quint64 threadNumber()
{
    static std::atomic<quint64> counter{0};
    thread_local const quint64 number = ++counter;
    return number;
}

constexpr int RetryPauseMs = 100;

// Set at start and by tests, read by every take of every file's lock: a
// watch once installed is kept for the process's life, so a reader never
// sees one go away under it.
std::atomic<const ThreadDb::ServingWatch *> g_servingWatch{nullptr};

bool onServingThread()
{
    const ThreadDb::ServingWatch *watch = g_servingWatch.load();
    return watch && watch->isServingThread && watch->isServingThread();
}

// Which journal the files keep, decided once for the whole process:
// QUILLBOX_SQLITE_JOURNAL=delete keeps the rollback journal (and turns a
// file back to it), for a site whose tools cannot open a WAL database and
// as the reference the flush benchmark measures against. Anything else, or
// nothing, means the write-ahead log.
bool rollbackJournalWanted()
{
    static const bool wanted =
        qEnvironmentVariable("QUILLBOX_SQLITE_JOURNAL").compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0;
    return wanted;
}

// Sets the file's journal mode; a file that cannot take the wanted one is
// used with the one it has, with a warning, rather than refused.
void chooseJournal(QSqlQuery &probe, const QString &path)
{
    const QString wanted = rollbackJournalWanted() ? QStringLiteral("delete") : QStringLiteral("wal");
    QString answer;
    if (probe.exec(QStringLiteral("PRAGMA journal_mode = ") + wanted) && probe.next())
        answer = probe.value(0).toString().toLower();
    const QString why = answer.isEmpty() ? probe.lastError().text() : QStringLiteral("файл остаётся в режиме ") + answer;
    probe.finish();
    if (answer == wanted)
        return;
    qWarning().noquote() << QStringLiteral("Журнал БД %1 не переключён в режим %2: %3").arg(path, wanted, why);
}
} // namespace

ThreadDb::ThreadDb(const QString &driver, const QString &path, const QString &spare, QObject *parent)
    : QObject(parent)
    , m_driver(driver)
    , m_path(path)
    , m_spare(spare)
{
}

QString ThreadDb::connectionName() const
{
    return QString::number(threadNumber()) + m_path;
}

QSqlDatabase ThreadDb::database()
{
    const QString name = connectionName();
    {
        QMutexLocker lock(&m_registryMutex);
        if (m_registry.contains(name))
            return QSqlDatabase::database(name);
    }
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                    : QSqlDatabase::addDatabase(m_driver, name);
    db.setDatabaseName(m_path);
    // Several threads of this process share the file; a writer of another
    // process (a second copy on its way out) gets a grace period.
    db.setConnectOptions(waitsOnThisThread() ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000")
                                             : QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (!db.open()) {
        QMutexLocker lock(&m_registryMutex);
        m_lastOpenError = db.lastError().text();
        return db;
    }
    // SQLite opens anything; a file that is not a database shows on the
    // first read.
    QSqlQuery probe(db);
    bool ok = probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (ok) {
        probe.finish();
        // A commit must outlive a power cut, with few flushes: the
        // write-ahead log with FULL synchronous writes is one flush of the
        // log per commit (the rollback journal took four), and the commit
        // is on disk before the caller hears of it. The mode is kept in the
        // file; the last connection to close folds the log back into the
        // file and removes it. For anything else that opens the files:
        // while the agent runs the latest commits may be only in
        // "<name>-wal", so a copy of the .db file alone misses them (use
        // sqlite3's ".backup", or copy once the agent has stopped); a reader
        // needs "<name>-shm" beside the file and creates it when missing, so
        // it needs write access to the folder (before SQLite 3.22 to the
        // side files too); SQLite older than 3.7.0 cannot read the file.
        // Both side files get the database's own permissions (0600).
        chooseJournal(probe, m_path);
        ok = probe.exec(QStringLiteral("PRAGMA synchronous = FULL"));
    }
    if (!ok) {
        const QSqlError error = probe.lastError();
        probe = QSqlQuery();
        db.close();
        QMutexLocker lock(&m_registryMutex);
        m_lastOpenError = error.text();
        return db;
    }
    QMutexLocker lock(&m_registryMutex);
    m_registry.append(name);
    return db;
}

QString ThreadDb::lastOpenError() const
{
    QMutexLocker lock(const_cast<QMutex *>(&m_registryMutex));
    return m_lastOpenError;
}

QSqlQuery ThreadDb::query()
{
    return QSqlQuery(database());
}

bool ThreadDb::isOpen(const QString &lockName)
{
    lock(lockName);
    const bool open = database().isOpen();
    unlock(lockName);
    return open;
}

void ThreadDb::setServingWatch(ServingWatch watch)
{
    // A watch replaced may still be in a reader's hands: every one installed
    // is kept until the process ends.
    static QMutex keptMutex;
    static std::vector<std::unique_ptr<const ServingWatch>> kept;
    QMutexLocker lock(&keptMutex);
    kept.push_back(std::make_unique<const ServingWatch>(std::move(watch)));
    g_servingWatch.store(kept.back().get());
}

void ThreadDb::lock(const QString &name)
{
    const QString connection = connectionName();
    qDebug().noquote() << QStringLiteral("Locking db ") + connection + QStringLiteral(" for ") + name;
    qint64 waitedMs = 0;
    QString heldBy;
    {
        QMutexLocker state(&m_stateMutex);
        const Qt::HANDLE self = QThread::currentThreadId();
        if (m_depth > 0 && m_owner != self) {
            heldBy = holder();
            QElapsedTimer waiting;
            waiting.start();
            ++m_waiting;
            while (m_depth > 0 && m_owner != self)
                m_released.wait(&m_stateMutex);
            --m_waiting;
            waitedMs = waiting.elapsed();
        }
        ++m_depth;
        m_owner = self;
        m_names.append(name);
    }
    qDebug().noquote() << QStringLiteral("DB ") + connection + QStringLiteral(" locked for ") + name;
    if (waitedMs > ServingWaitLimitMs && onServingThread()) {
        const ServingWatch *watch = g_servingWatch.load();
        if (watch->waited)
            watch->waited(name, heldBy, waitedMs);
    }
}

bool ThreadDb::tryLock(const QString &name)
{
    QMutexLocker state(&m_stateMutex);
    const Qt::HANDLE self = QThread::currentThreadId();
    if (m_depth > 0 && m_owner != self)
        return false;
    ++m_depth;
    m_owner = self;
    m_names.append(name);
    return true;
}

void ThreadDb::unlock(const QString &name)
{
    const QString connection = connectionName();
    qDebug().noquote() << QStringLiteral("Unlocking db ") + connection + QStringLiteral(" for ") + name;
    {
        QMutexLocker state(&m_stateMutex);
        if (m_depth == 0) {
            qWarning().noquote() << "Empty lock name on unlock!";
            return;
        }
        const QString latest = holder();
        if (latest != name)
            qWarning().noquote() << QStringLiteral("Release incorrect lock! Found %1 , expected %2").arg(name, latest);
        releaseTake();
    }
    qDebug().noquote() << QStringLiteral("DB ") + connection + QStringLiteral(" unlocked for ") + name;
}

void ThreadDb::stopWaiting()
{
    m_noWaitThread = QThread::currentThreadId();
    QSqlDatabase db = database();
    if (db.isOpen()) {
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("PRAGMA busy_timeout = 0"));
    }
}

bool ThreadDb::tryHold(const QString &name)
{
    if (!tryLock(name))
        return false;
    // Another program's write shows as "busy" on taking the write lock; the
    // probe takes it and gives it back at once (no write, no flush).
    QSqlDatabase db = database();
    QSqlQuery probe(db);
    const bool free = db.isOpen() && probe.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (free)
        probe.exec(QStringLiteral("ROLLBACK"));
    probe.finish();
    if (!free) {
        QMutexLocker state(&m_stateMutex);
        releaseTake();
        return false;
    }
    return true;
}

void ThreadDb::releaseTake()
{
    m_names.removeLast();
    if (--m_depth == 0) {
        m_owner = nullptr;
        m_released.wakeOne();
    }
}

template<typename Step>
bool ThreadDb::withRetry(QSqlQuery &query, Step step)
{
    if (step())
        return true;
    if (!query.lastError().isValid())
        return false; // no rows, no error: nothing to try again
    // The thread that must not wait reports the failure at once: its caller
    // tries again by a timer, or the operation fails and says so.
    if (!waitsOnThisThread() || onServingThread())
        return false;
    ++m_retries;
    QThread::msleep(RetryPauseMs);
    return step();
}

bool ThreadDb::execUnlocked(QSqlQuery &query)
{
    return withRetry(query, [&] { return query.exec(); });
}

bool ThreadDb::exec(QSqlQuery &query, const QString &name)
{
    lock(name);
    const bool ok = execUnlocked(query);
    unlock(name);
    return ok;
}

template<typename Move>
bool ThreadDb::moveRow(QSqlQuery &query, const QString &name, bool takeLock, Move move)
{
    if (takeLock)
        lock(name);
    const bool ok = withRetry(query, move);
    if (takeLock)
        unlock(name);
    return ok;
}

bool ThreadDb::first(QSqlQuery &query, const QString &name, bool takeLock)
{
    return moveRow(query, name, takeLock, [&] { return query.first(); });
}

bool ThreadDb::next(QSqlQuery &query, const QString &name, bool takeLock)
{
    return moveRow(query, name, takeLock, [&] { return query.next(); });
}

ThreadDb::Found ThreadDb::selectOne(QSqlQuery &query, const QString &name, QSqlRecord *row)
{
    lock(name);
    Found found = Found::Error;
    if (execUnlocked(query)) {
        if (withRetry(query, [&] { return query.first(); })) {
            *row = query.record();
            found = Found::Row;
        } else if (!query.lastError().isValid()) {
            found = Found::None;
        }
    }
    query.finish();
    unlock(name);
    return found;
}

bool ThreadDb::selectAll(QSqlQuery &query, const QString &name, QList<QSqlRecord> *rows)
{
    lock(name);
    bool ok = execUnlocked(query);
    if (ok) {
        while (withRetry(query, [&] { return query.next(); }))
            rows->append(query.record());
        ok = !query.lastError().isValid();
    }
    query.finish();
    unlock(name);
    return ok;
}

bool ThreadDb::beginTransaction(const QString &name)
{
    lock(name);
    {
        QMutexLocker state(&m_stateMutex);
        if (holder() != name)
            qWarning().noquote() << QStringLiteral("Transaction start with incorrect lock! Found %1 , expected %2")
                                        .arg(name, holder());
    }
    QSqlDatabase db = database();
    if (!db.transaction()) {
        qWarning().noquote() << QStringLiteral("Start transaction failed on db: ") + db.databaseName()
                                    + QStringLiteral("; error: ") + db.lastError().text();
        qWarning().noquote() << "Query name:" << name;
        unlock(name);
        return false;
    }
    return true;
}

bool ThreadDb::commit(const QString &name, bool rollbackOnFailure)
{
    {
        QMutexLocker state(&m_stateMutex);
        if (holder() != name)
            qWarning().noquote() << QStringLiteral("Commit with incorrect lock! Found %1 , expected %2").arg(name, holder());
    }
    QSqlDatabase db = database();
    const bool ok = db.commit();
    if (!ok) {
        qWarning().noquote() << QStringLiteral("Finish transaction failed on db: ") + db.databaseName()
                                    + QStringLiteral("; error: ") + db.lastError().text();
        qWarning().noquote() << "Query name:" << name;
        if (rollbackOnFailure)
            db.rollback();
    }
    unlock(name);
    return ok;
}

bool ThreadDb::rollback(const QString &name)
{
    {
        QMutexLocker state(&m_stateMutex);
        if (holder() != name)
            qWarning().noquote() << QStringLiteral("Rollback with incorrect lock! Found %1 , expected %2").arg(name, holder());
    }
    QSqlDatabase db = database();
    const bool ok = db.rollback();
    if (!ok) {
        qWarning().noquote() << QStringLiteral("Rollback transaction failed on db: ") + db.databaseName()
                                    + QStringLiteral("; error: ") + db.lastError().text();
        qWarning().noquote() << "Query name:" << name;
    }
    unlock(name);
    return ok;
}

void ThreadDb::closeAll()
{
    QStringList names;
    {
        QMutexLocker lock(&m_registryMutex);
        names.swap(m_registry);
    }
    const QString own = connectionName();
    for (const QString &name : std::as_const(names)) {
        // Connections of other threads cannot be touched from here; removing
        // them from the driver's registry is all that can be done for them.
        if (name == own) {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}
