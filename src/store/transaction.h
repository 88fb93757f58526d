#pragma once

#include <QString>
#include <QStringList>

class ThreadDb;

// One transaction on a database under a lock name, ended on every path: a
// transaction not committed when the guard goes is rolled back, and a
// commit that fails is rolled back too (an open transaction would keep the
// file locked for every other connection). With `lockIfNoTransaction`, a
// transaction that cannot be started still takes the lock, so the caller's
// statements run one after another without it.
class Transaction
{
public:
    Transaction(ThreadDb *db, const QString &lockName, bool lockIfNoTransaction = false);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Whether the caller holds the lock (inside a transaction or not).
    bool isHeld() const { return m_state != State::Ended; }
    bool inTransaction() const { return m_state == State::Transaction; }

    bool commit();
    void rollback();

    // Statements without values (a schema's set-up) run in one transaction:
    // all of them or none. False with the failing statement's error (empty
    // when the transaction could not even begin).
    static bool writeAll(ThreadDb *db, const QString &lockName, const QStringList &statements, QString *error);

private:
    enum class State { Transaction, LockOnly, Ended };
    ThreadDb *m_db;
    QString m_name;
    State m_state = State::Ended;
};
