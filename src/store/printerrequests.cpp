/*
 * Stores the answer given to a keyed register command and finds it again by that key. A caller
 * looks the key up with find, saves a new answer with record, and clears old ones with
 * purgeBefore.
 */
#include "printerrequests.h"

#include "statement.h"

#include <QSqlRecord>

TableSchema PrinterRequestsTable::schema()
{
    return TableSchema::created(
        QStringLiteral("printer_requests"),
        QStringLiteral("CREATE TABLE printer_requests ("
                       "key TEXT PRIMARY KEY, path TEXT NOT NULL, body_hash TEXT NOT NULL, created INTEGER NOT NULL, "
                       "status INTEGER NOT NULL, reply BLOB NOT NULL);"),
        QStringLiteral("Создаётся таблица ответов ККМ на повторяемые запросы"),
        QStringLiteral("Ошибка создания таблицы ответов ККМ на повторяемые запросы"));
}

// request is filled when a row is found and otherwise left as it was. The stored path and body
// hash come back too, so a caller can tell a true repeat from a key used for something else.
ThreadDb::Found PrinterRequestsTable::find(const QString &key, const QString &lockName, PrinterRequest *request)
{
    Statement select(m_db, lockName,
                     QStringLiteral("SELECT key, path, body_hash, created, status, reply FROM printer_requests "
                                    "WHERE key = :key;"));
    QSqlRecord row;
    const ThreadDb::Found found = select.bind(QStringLiteral(":key"), key).one(&row);
    if (found == ThreadDb::Found::Row) {
        request->key = row.value(0).toString();
        request->path = row.value(1).toString();
        request->bodyHash = row.value(2).toByteArray();
        request->created = row.value(3).toLongLong();
        request->status = row.value(4).toInt();
        request->reply = row.value(5).toByteArray();
    }
    return found;
}

// A plain INSERT on a primary key: a second answer for the same key fails and the first one stays.
bool PrinterRequestsTable::record(const PrinterRequest &request, const QString &lockName)
{
    // The hash is bound as text to suit its TEXT column, while the reply is bound as bytes and
    // comes back unchanged.
    return Statement(m_db, lockName,
                     QStringLiteral("INSERT INTO printer_requests (key, path, body_hash, created, status, reply) "
                                    "VALUES (:key, :path, :body_hash, :created, :status, :reply);"))
        .bind(QStringLiteral(":key"), request.key)
        .bind(QStringLiteral(":path"), request.path)
        .bind(QStringLiteral(":body_hash"), QString::fromLatin1(request.bodyHash))
        .bind(QStringLiteral(":created"), request.created)
        .bind(QStringLiteral(":status"), request.status)
        .bind(QStringLiteral(":reply"), request.reply)
        .write();
}

// An answer created exactly at secs is kept. A result of 0 means nothing was old enough, which
// differs from the -1 of a failed delete.
int PrinterRequestsTable::purgeBefore(qint64 secs, const QString &lockName)
{
    Statement purge(m_db, lockName, QStringLiteral("DELETE FROM printer_requests WHERE created < :before;"));
    return purge.bind(QStringLiteral(":before"), secs).write() ? purge.affected() : -1;
}
