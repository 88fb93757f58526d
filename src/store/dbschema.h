#pragma once

#include "tableschema.h"

#include <QStringList>

struct DatabaseSet;
class PosSettings;
class ThreadDb;

// Creates the tables missing from the four databases, in the fixed order
// goods, queue, reference, sys, and records this start in startup_log.
// Failures are logged and the start goes on; a missing table then shows as
// SQL errors where it is used.
class DbSchema
{
public:
    static void initialize(const DatabaseSet &set, PosSettings *pos);
    // One table on its own (a test's database).
    static bool ensure(ThreadDb *db, const TableSchema &table);
    // SQLite's quick check of the whole file: what it found wrong (at most
    // a few lines), empty when the file is sound.
    static QStringList quickCheck(ThreadDb *db, const QString &lockName);
};
