#pragma once

#include <QString>
#include <functional>

class ThreadDb;

// What one table (or index) of a database is and how it is created when it
// is missing: its statement, the lines its creation writes to the log, and
// what has to happen around it. Each table class gives its own; the schema
// step of each database runs them in order at start.
struct TableSchema
{
    QString name;
    QString createSql;
    // The lock its creation runs under (empty: the schema step's).
    QString lockName;
    QString creatingMessage; // info, before it is created
    QString failedMessage;   // critical, when it cannot be created
    bool failedWithError = true; // the failed message is followed by the SQL error
    QString foundMessage;        // info when it exists already (empty: nothing)
    QString thenFailedMessage;   // a second critical line after a failure (empty: none)
    std::function<void()> beforeCreate;
    std::function<bool(ThreadDb *)> afterCreate;
    // Instead of one statement: a table that sets itself up at every start
    // with statements of its own (each harmless when already done).
    std::function<bool(ThreadDb *)> setUp;

    TableSchema &before(std::function<void()> step)
    {
        beforeCreate = std::move(step);
        return *this;
    }
};
