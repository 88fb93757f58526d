#pragma once

#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>

// The one way to one SQLite file. Every thread gets a connection of its own
// (SQLite connections must not cross threads), and every statement of every
// thread runs under the file's single named lock; a transaction keeps the
// lock from begin to commit or roll-back. Each take and release of the lock
// is logged with the operation's name, which is how lock trouble is traced.
// The thread that holds the lock may take it again (an operation run while
// the server holds the file for a request); it is free when every take has
// been released.
//
// The thread that serves every request must never wait for the file: once
// it has called stopWaiting(), SQLite answers "busy" at once there instead
// of waiting for another program's write, and nothing is tried again after
// a pause; whoever serves the request waits by a timer instead (tryHold()).
class ThreadDb : public QObject
{
    Q_OBJECT
public:
    ThreadDb(const QString &driver, const QString &path, const QString &spare = QString(),
             QObject *parent = nullptr);

    QString databasePath() const { return m_path; }

    // The calling thread's connection, opened on first use. A file that is
    // not a database (or cannot be read) leaves the connection closed, with
    // the reason in lastError().
    QSqlDatabase database();
    QSqlQuery query();
    // Whether the calling thread's connection is open, checked under the lock.
    bool isOpen(const QString &lockName);
    // Why the calling thread's connection could not be opened.
    QString lastOpenError() const;

    void lock(const QString &name);
    void unlock(const QString &name);
    // How many threads are waiting for the lock now.
    int waitingForLock() const { return m_waiting.load(); }
    // The lock if it is free (or this thread's already), without waiting.
    bool tryLock(const QString &name);

    // Who watches the thread that serves requests. It must never wait, yet a
    // read there still takes the file's lock, which another thread holds for
    // a few rows of its write at a time: a take that kept it waiting longer
    // than ServingWaitLimitMs is reported with the lock's name and the
    // holder's. Installed at start; without a watch nothing is reported.
    struct ServingWatch
    {
        std::function<bool()> isServingThread;
        std::function<void(const QString &lockName, const QString &holder, qint64 ms)> waited;
    };
    static constexpr int ServingWaitLimitMs = 20;
    static void setServingWatch(ServingWatch watch);

    // From now on the calling thread does not wait for this file.
    void stopWaiting();
    // For the thread that does not wait: the lock, and the file free for a
    // write now (no other program in the middle of one). False, with
    // nothing held, when either is not so; release() gives the hold back.
    bool tryHold(const QString &name);

    // Execute (with the lock, or inside the caller's transaction without it);
    // a statement that fails with an error is tried once more after 100 ms.
    bool exec(QSqlQuery &query, const QString &name);
    bool execUnlocked(QSqlQuery &query);
    // Row moves. Running out of rows is an answer, not a failure: only a move
    // that fails with an error is retried.
    bool first(QSqlQuery &query, const QString &name, bool takeLock = true);
    bool next(QSqlQuery &query, const QString &name, bool takeLock = true);

    // A SELECT run and read under one hold of the lock, the statement
    // finished before the lock goes: no read of this file outlives the
    // hold (an open read would keep another thread's commit waiting while
    // that thread holds the lock this one needs next).
    enum class Found { Row, None, Error };
    Found selectOne(QSqlQuery &query, const QString &name, QSqlRecord *row);
    bool selectAll(QSqlQuery &query, const QString &name, QList<QSqlRecord> *rows);

    bool beginTransaction(const QString &name);
    bool commit(const QString &name, bool rollbackOnFailure);
    bool rollback(const QString &name);

    void closeAll();

    // How many statements or moves had to be tried a second time.
    int retryCount() const { return m_retries.load(); }

private:
    QString connectionName() const;
    // With the state mutex held: one take given back.
    void releaseTake();
    bool waitsOnThisThread() const { return m_noWaitThread.load() != QThread::currentThreadId(); }
    QString holder() const { return m_names.isEmpty() ? QString() : m_names.last(); }
    template<typename Step>
    bool withRetry(QSqlQuery &query, Step step);
    template<typename Move>
    bool moveRow(QSqlQuery &query, const QString &name, bool takeLock, Move move);

    QStringList m_registry;
    QMutex m_registryMutex;
    QString m_driver;
    QString m_path;
    QString m_spare;

    // A binary lock that any thread may release (a commit's roll-back may be
    // asked for by whoever holds the name), with the holder's name.
    QMutex m_stateMutex;
    QWaitCondition m_released;
    int m_depth = 0; // takes not yet released
    Qt::HANDLE m_owner = nullptr;
    QStringList m_names; // the takes' names, the latest last
    std::atomic<Qt::HANDLE> m_noWaitThread{nullptr};
    std::atomic<int> m_retries{0};
    std::atomic<int> m_waiting{0};
    QString m_lastOpenError; // guarded by m_registryMutex
};
