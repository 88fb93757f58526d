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

    // A table created by one statement, its creation and failure logged.
    static TableSchema created(const QString &name, const QString &createSql, const QString &creatingMessage,
                               const QString &failedMessage)
    {
        TableSchema schema;
        schema.name = name;
        schema.createSql = createSql;
        schema.creatingMessage = creatingMessage;
        schema.failedMessage = failedMessage;
        return schema;
    }
    // The same, under a lock of its own, and saying so when it exists.
    static TableSchema looked(const QString &name, const QString &lockName, const QString &createSql,
                              const QString &foundMessage, const QString &creatingMessage, const QString &failedMessage,
                              bool failedWithError, const QString &thenFailedMessage)
    {
        TableSchema schema = created(name, createSql, creatingMessage, failedMessage);
        schema.lockName = lockName;
        schema.foundMessage = foundMessage;
        schema.failedWithError = failedWithError;
        schema.thenFailedMessage = thenFailedMessage;
        return schema;
    }

    TableSchema &before(std::function<void()> step)
    {
        beforeCreate = std::move(step);
        return *this;
    }
};
