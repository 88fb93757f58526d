#pragma once

#include "threaddb.h"

#include <QList>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <functional>

class Transaction;

// One SQL statement on one database under a lock name: the values bound by
// name (never pasted into the text), the lock taken for the statement alone
// or already held by the caller's transaction, a read finished before the
// lock goes, and a failure logged the same way everywhere (the database's
// error text at debug level; the caller adds the message its operator
// reads).
class Statement
{
public:
    Statement(ThreadDb *db, const QString &lockName, const QString &sql);

    Statement &bind(const QString &placeholder, const QVariant &value);
    // The next "?" of the statement.
    Statement &add(const QVariant &value);
    // Runs inside the caller's transaction on the same database: the lock is
    // the transaction's.
    Statement &within(const Transaction &transaction);

    // A statement that writes; affected() tells how many rows it changed.
    bool write();
    int affected() const { return m_affected; }
    // A read: the first row, or every row.
    ThreadDb::Found one(QSqlRecord *row);
    bool all(QList<QSqlRecord> *rows);
    // A read handed over row by row as SQLite steps (nothing gathered
    // first), inside the caller's transaction only; `row` returns false to
    // stop early, which is no failure.
    bool each(const std::function<bool(const QSqlQuery &)> &row);

    QString error() const { return m_error; }

private:
    bool runQuery();
    void noteFailure();

    ThreadDb *m_db;
    QString m_lockName;
    QSqlQuery m_query;
    bool m_unlocked = false;
    int m_affected = 0;
    QString m_error;
};
