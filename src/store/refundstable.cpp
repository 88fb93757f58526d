/*
 * Stores refunds made offline and reads one back, each through a Statement built for the call.
 * insert() runs inside the caller's transaction, while byId() is a single read that takes the
 * database lock for itself. The create statement, the insert and the field-by-field read name the
 * same eight columns by hand, so a column added to one has to be added to the others.
 */
#include "refundstable.h"

#include "statement.h"

#include <QSqlRecord>

TableSchema RefundsTable::schema()
{
    return TableSchema::created(
        QStringLiteral("refunds"),
        QStringLiteral("CREATE TABLE refunds ("
                       "session TEXT NOT NULL, client_id TEXT NOT NULL, id INTEGER NOT NULL, "
                       "refund TEXT NOT NULL, pos TEXT, is_retail INTEGER, goods TEXT, "
                       "uid TEXT NOT NULL PRIMARY KEY);"),
        QStringLiteral("Создана таблица для возвратов"),
        QStringLiteral("Ошибка создания таблицы для возвратов"));
}

bool RefundsTable::insert(const Refund &refund, const QString &lockName, const Transaction &within, QString *error)
{
    // A plain INSERT: uid is the primary key, so a refund whose uid is already stored makes the
    // write fail and leaves the first row as it was.
    Statement insert(m_db, lockName,
                     QStringLiteral("INSERT INTO 'refunds' (session, client_id, id, pos, is_retail, refund, goods, uid) "
                                    "VALUES (:session, :client_id, :id, :pos, :is_retail, :refund, :goods, :uid);"));
    // While the transaction is held its lock covers the write and lockName is not used; otherwise
    // the write takes the lock under lockName.
    insert.within(within)
        .bind(QStringLiteral(":session"), refund.session)
        .bind(QStringLiteral(":client_id"), refund.clientId)
        .bind(QStringLiteral(":id"), refund.id)
        .bind(QStringLiteral(":pos"), refund.pos)
        .bind(QStringLiteral(":is_retail"), refund.isRetail)
        .bind(QStringLiteral(":refund"), refund.refund)
        .bind(QStringLiteral(":goods"), refund.goods)
        .bind(QStringLiteral(":uid"), refund.uid);
    const bool ok = insert.write();
    if (!ok && error)
        *error = insert.error();
    return ok;
}

ThreadDb::Found RefundsTable::byId(qint64 id, const QString &clientId, const QString &lockName, Refund *refund)
{
    Statement select(m_db, lockName, QStringLiteral("SELECT * FROM refunds WHERE id = :id AND client_id = :client_id;"));
    QSqlRecord row;
    const ThreadDb::Found found =
        select.bind(QStringLiteral(":id"), id).bind(QStringLiteral(":client_id"), clientId).one(&row);
    // The caller's refund is filled only when a row was found; None and Error leave it untouched.
    // A NULL is_retail reads as 0.
    if (found == ThreadDb::Found::Row) {
        refund->session = row.value(QStringLiteral("session")).toString();
        refund->clientId = row.value(QStringLiteral("client_id")).toString();
        refund->id = row.value(QStringLiteral("id")).toLongLong();
        refund->pos = row.value(QStringLiteral("pos")).toString();
        refund->isRetail = row.value(QStringLiteral("is_retail")).toInt();
        refund->refund = row.value(QStringLiteral("refund")).toString();
        refund->goods = row.value(QStringLiteral("goods")).toString();
        refund->uid = row.value(QStringLiteral("uid")).toString();
    }
    return found;
}
