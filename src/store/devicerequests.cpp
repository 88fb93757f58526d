/*
 * Keeps the answers given to keyed device commands in `device_requests`, so that a repeat can be
 * found by scope and key. setUp() creates the table and moves rows over from `printer_requests` if
 * that table is there. After that find() looks a request up, record() stores its answer and
 * purgeBefore() drops old rows, each under the lock name its caller passes.
 */
#include "devicerequests.h"

#include "statement.h"
#include "transaction.h"

#include <QDebug>
#include <QSqlRecord>

namespace {
const QString SetUpLock = QStringLiteral("DeviceRequestsTable::setUp");

// False has two meanings: no such table when *ok is true, unknown when *ok is false. Check *ok
// first, or a read error would look like a missing table.
bool tableExists(ThreadDb *db, const QString &name, bool *ok)
{
    Statement select(db, SetUpLock, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = :name;"));
    QSqlRecord row;
    const ThreadDb::Found found = select.bind(QStringLiteral(":name"), name).one(&row);
    *ok = found != ThreadDb::Found::Error;
    return found == ThreadDb::Found::Row;
}

bool setUp(ThreadDb *db)
{
    bool ok = false;
    const bool exists = tableExists(db, QStringLiteral("device_requests"), &ok);
    if (!ok)
        return false;
    const bool older = tableExists(db, QStringLiteral("printer_requests"), &ok);
    if (!ok)
        return false;
    // Only the new table: nothing to do. Neither table: create. Only the old one: create, copy,
    // drop. Both: copy and drop.
    if (exists && !older)
        return true;
    QStringList statements;
    if (!exists) {
        qInfo().noquote() << "Создаётся таблица ответов устройств на повторяемые запросы";
        statements << QStringLiteral("CREATE TABLE device_requests ("
                                     "scope TEXT NOT NULL, key TEXT NOT NULL, path TEXT NOT NULL, "
                                     "body_hash TEXT NOT NULL, created INTEGER NOT NULL, status INTEGER NOT NULL, "
                                     "reply BLOB NOT NULL, PRIMARY KEY (scope, key));");
    }
    if (older) {
        // The keys of an earlier version were the register's: a repeat sent
        // across the update still gets its answer instead of a second
        // receipt.
        qInfo().noquote() << "Ключи запросов к ККМ переносятся в таблицу ответов устройств";
        // The order counts: copy before drop, and both after the create above. OR IGNORE keeps the
        // row already in device_requests when the same scope and key exist there.
        statements << QStringLiteral("INSERT OR IGNORE INTO device_requests "
                                     "(scope, key, path, body_hash, created, status, reply) "
                                     "SELECT '%1', key, path, body_hash, created, status, reply FROM printer_requests;")
                          .arg(QLatin1String(DeviceRequestsTable::RegisterScope))
                   << QStringLiteral("DROP TABLE printer_requests;");
    }
    QString error;
    if (Transaction::writeAll(db, SetUpLock, statements, &error))
        return true;
    if (!error.isEmpty())
        qCritical().noquote() << "Ошибка создания таблицы ответов устройств на повторяемые запросы" << error;
    return false;
}
} // namespace

TableSchema DeviceRequestsTable::schema()
{
    TableSchema schema;
    schema.name = QStringLiteral("device_requests");
    schema.failedMessage = QStringLiteral("Ошибка создания таблицы ответов устройств на повторяемые запросы");
    // With setUp set, DbSchema's create() calls it each time and does not use createSql, which is
    // left unset here.
    schema.setUp = &setUp;
    return schema;
}

ThreadDb::Found DeviceRequestsTable::find(const QString &scope, const QString &key, const QString &lockName,
                                          DeviceRequest *request)
{
    Statement select(m_db, lockName,
                     QStringLiteral("SELECT scope, key, path, body_hash, created, status, reply FROM device_requests "
                                    "WHERE scope = :scope AND key = :key;"));
    QSqlRecord row;
    const ThreadDb::Found found = select.bind(QStringLiteral(":scope"), scope).bind(QStringLiteral(":key"), key).one(&row);
    // *request is filled only when a row is found; otherwise it is left as it was. The indexes
    // follow the column order of the SELECT.
    if (found == ThreadDb::Found::Row) {
        request->scope = row.value(0).toString();
        request->key = row.value(1).toString();
        request->path = row.value(2).toString();
        request->bodyHash = row.value(3).toByteArray();
        request->created = row.value(4).toLongLong();
        request->status = row.value(5).toInt();
        request->reply = row.value(6).toByteArray();
    }
    return found;
}

// A plain INSERT: a second answer for the same scope and key breaks the primary key and fails, so
// the first one is not overwritten. The hash is bound as text to suit its TEXT column, the reply
// as bytes.
bool DeviceRequestsTable::record(const DeviceRequest &request, const QString &lockName)
{
    return Statement(m_db, lockName,
                     QStringLiteral("INSERT INTO device_requests (scope, key, path, body_hash, created, status, reply) "
                                    "VALUES (:scope, :key, :path, :body_hash, :created, :status, :reply);"))
        .bind(QStringLiteral(":scope"), request.scope)
        .bind(QStringLiteral(":key"), request.key)
        .bind(QStringLiteral(":path"), request.path)
        .bind(QStringLiteral(":body_hash"), QString::fromLatin1(request.bodyHash))
        .bind(QStringLiteral(":created"), request.created)
        .bind(QStringLiteral(":status"), request.status)
        .bind(QStringLiteral(":reply"), request.reply)
        .write();
}

int DeviceRequestsTable::purgeBefore(qint64 secs, const QString &lockName)
{
    Statement purge(m_db, lockName, QStringLiteral("DELETE FROM device_requests WHERE created < :before;"));
    // Zero means nothing was old enough, -1 that the delete failed. A row created exactly at secs
    // stays.
    return purge.bind(QStringLiteral(":before"), secs).write() ? purge.affected() : -1;
}
