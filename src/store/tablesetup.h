#pragma once

#include <QString>

class ThreadDb;

// Creates one table when it is missing, the way the shift and buyer tables
// set themselves up: look for the table, report it found, or create it.
struct TableSetup
{
    QString table;
    QString lockName;
    QString createSql;
    QString lookupErrorMessage; // critical, followed by the SQL error
    QString foundMessage;       // info
    QString creatingMessage;    // info
    QString createErrorMessage; // critical
    bool createErrorWithSqlText = false;
};

// Returns whether the table exists afterwards. `beforeCreate` runs only when
// the table is about to be created.
bool ensureTable(ThreadDb *db, const TableSetup &setup, void (*beforeCreate)() = nullptr);
