/*
 * Looks for the table in sqlite_master and creates it when it is not there. Each database call
 * takes and releases the lock by itself, so the lock is not held from the lookup through to the
 * creation.
 */
#include "tablesetup.h"

#include "threaddb.h"

#include <QDebug>
#include <QSqlError>

bool ensureTable(ThreadDb *db, const TableSetup &setup, void (*beforeCreate)())
{
    QSqlQuery lookup = db->query();
    lookup.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = :table_name;"));
    lookup.bindValue(QStringLiteral(":table_name"), setup.table);
    if (!db->exec(lookup, setup.lockName)) {
        qCritical().noquote() << setup.lookupErrorMessage << lookup.lastError().text();
        return false;
    }
    if (db->first(lookup, setup.lockName, true)) {
        qInfo().noquote() << setup.foundMessage;
        return true;
    }
    // Ends the lookup's read before the schema is changed.
    lookup.finish();

    // Runs with no lock taken here, and before the creation is logged or attempted, so its effects
    // remain even if the creation fails.
    if (beforeCreate)
        beforeCreate();
    qInfo().noquote() << setup.creatingMessage;
    QSqlQuery create = db->query();
    create.prepare(setup.createSql);
    if (!db->exec(create, setup.lockName)) {
        if (setup.createErrorWithSqlText)
            qCritical().noquote() << setup.createErrorMessage << create.lastError().text();
        else
            qCritical().noquote() << setup.createErrorMessage;
        return false;
    }
    return true;
}
