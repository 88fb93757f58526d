/*
 * Prepares one SQL statement, binds its values and runs it, either under its own lock or under
 * that of a transaction. Values and within() have to be given before write(), one(), all() or
 * each(), because these execute at once. A failure is kept in m_error, and each of the four checks
 * it first, so a statement that could not be prepared is never executed.
 */
#include "statement.h"

#include "transaction.h"

#include <QDebug>
#include <QSqlError>

Statement::Statement(ThreadDb *db, const QString &lockName, const QString &sql)
    : m_db(db)
    , m_lockName(lockName)
    , m_query(db->query())
{
    // A constructor has no result to return, so the failure waits in m_error for the call that
    // runs the statement.
    if (!m_query.prepare(sql))
        noteFailure();
}

namespace {
// A text read from a member the peer left out is a null QString, which the
// driver binds as SQL NULL; the tables' text columns are NOT NULL and the
// system treats a missing member as an empty text, so it goes in as one. A
// caller that means NULL says so with an empty QVariant.
QVariant bindable(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QString && value.toString().isNull())
        return QVariant(QStringLiteral(""));
    return value;
}
} // namespace

Statement &Statement::bind(const QString &placeholder, const QVariant &value)
{
    m_query.bindValue(placeholder, bindable(value));
    return *this;
}

Statement &Statement::add(const QVariant &value)
{
    m_query.addBindValue(bindable(value));
    return *this;
}

Statement &Statement::within(const Transaction &transaction)
{
    // A transaction that is not held leaves the statement taking the lock itself.
    m_unlocked = transaction.isHeld();
    return *this;
}

void Statement::noteFailure()
{
    m_error = m_query.lastError().text();
    qDebug().noquote() << m_error;
}

bool Statement::runQuery()
{
    const bool ok = m_unlocked ? m_db->execUnlocked(m_query) : m_db->exec(m_query, m_lockName);
    if (!ok)
        noteFailure();
    return ok;
}

bool Statement::write()
{
    if (!m_error.isEmpty() || !runQuery())
        return false;
    // Read before finish(): an inactive query reports -1 rows.
    m_affected = m_query.numRowsAffected();
    m_query.finish();
    return true;
}

ThreadDb::Found Statement::one(QSqlRecord *row)
{
    if (!m_error.isEmpty())
        return ThreadDb::Found::Error;
    ThreadDb::Found found = ThreadDb::Found::Error;
    if (m_unlocked) {
        if (m_db->execUnlocked(m_query)) {
            // first() is false both for an empty result and for a failed read; only a missing
            // error makes it None.
            if (m_query.first()) {
                *row = m_query.record();
                found = ThreadDb::Found::Row;
            } else if (!m_query.lastError().isValid()) {
                found = ThreadDb::Found::None;
            }
        }
        m_query.finish();
    } else {
        found = m_db->selectOne(m_query, m_lockName, row);
    }
    if (found == ThreadDb::Found::Error)
        noteFailure();
    return found;
}

bool Statement::all(QList<QSqlRecord> *rows)
{
    if (!m_error.isEmpty())
        return false;
    bool ok = false;
    if (m_unlocked) {
        ok = m_db->execUnlocked(m_query);
        // Rows are appended to what the list already holds, and those read before a failure stay
        // in it, so use the list only when the result is true.
        while (ok && m_query.next())
            rows->append(m_query.record());
        ok = ok && !m_query.lastError().isValid();
        m_query.finish();
    } else {
        ok = m_db->selectAll(m_query, m_lockName, rows);
    }
    if (!ok)
        noteFailure();
    return ok;
}

bool Statement::each(const std::function<bool(const QSqlQuery &)> &row)
{
    if (!m_error.isEmpty())
        return false;
    Q_ASSERT_X(m_unlocked, "Statement::each", "a row-by-row read runs inside a transaction");
    // Where asserts are compiled out, the call still fails here before anything is executed.
    if (!m_unlocked) {
        m_error = QStringLiteral("row-by-row read outside a transaction");
        return false;
    }
    // Has to be set before execution; it spares Qt from caching the rows already passed.
    m_query.setForwardOnly(true);
    bool ok = m_db->execUnlocked(m_query);
    while (ok && m_query.next()) {
        // Stopping early sets no error, so the result stays true.
        if (!row(m_query))
            break;
    }
    ok = ok && !m_query.lastError().isValid();
    m_query.finish();
    if (!ok)
        noteFailure();
    return ok;
}
