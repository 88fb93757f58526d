/*
 * Holds a ThreadDb's lock for one scope and gives it back once, whichever way the scope ends. The
 * state set in the constructor decides how: a commit or roll-back for a transaction, a plain
 * unlock for a bare lock. Both ending methods set the state to Ended first, so a later rollback()
 * does nothing and a later commit() returns false.
 */
#include "transaction.h"

#include "statement.h"
#include "threaddb.h"

Transaction::Transaction(ThreadDb *db, const QString &lockName, bool lockIfNoTransaction)
    : m_db(db)
    , m_name(lockName)
{
    if (m_db->beginTransaction(m_name)) {
        m_state = State::Transaction;
    } else if (lockIfNoTransaction) {
        m_db->lock(m_name);
        m_state = State::LockOnly;
    }
}

Transaction::~Transaction()
{
    rollback();
}

bool Transaction::commit()
{
    const State state = m_state;
    m_state = State::Ended;
    switch (state) {
    case State::Transaction:
        return m_db->commit(m_name, true);
    case State::LockOnly:
        m_db->unlock(m_name);
        return true;
    case State::Ended:
        break;
    }
    return false;
}

void Transaction::rollback()
{
    const State state = m_state;
    m_state = State::Ended;
    if (state == State::Transaction)
        m_db->rollback(m_name);
    else if (state == State::LockOnly)
        m_db->unlock(m_name);
}

bool Transaction::writeAll(ThreadDb *db, const QString &lockName, const QStringList &statements, QString *error)
{
    Transaction transaction(db, lockName);
    if (!transaction.isHeld())
        return false; // the lock's own line says why
    for (const QString &sql : statements) {
        Statement statement(db, lockName, sql);
        // Returning early leaves the transaction to the guard's destructor, which rolls back the
        // statements already run.
        if (!statement.within(transaction).write()) {
            *error = statement.error();
            return false;
        }
    }
    return transaction.commit();
}
