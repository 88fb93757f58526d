/*
 * Keeps the sales in the outcomes table and turns rows into Sale values and back. Writes go
 * through replace() for a whole row or pay() for the columns a payment changes. The four lookups
 * differ only in their condition and all run through find(), which hands the found row to
 * saleOf(). Optional fields travel as NULL in both directions through orNull() and fromColumn(),
 * so "not given" stays distinct from zero or an empty text.
 */
#include "salestable.h"

#include "statement.h"

#include <QSqlRecord>

namespace {
// An unset optional becomes an empty QVariant, which Statement binds as NULL. A price of 0 is
// therefore stored as 0 and an unset price as NULL. An optional that holds a null QString is still
// a text and goes in as an empty one.
template<typename T>
QVariant orNull(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// The reverse of orNull(): NULL gives nullopt, anything else is converted to T. Without the check
// a NULL number would come back as 0 and be written as 0 by the next replace().
template<typename T>
std::optional<T> fromColumn(const QSqlRecord &row, const char *column)
{
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull())
        return std::nullopt;
    return value.value<T>();
}

// Reads by column name, so the order in which SELECT * gives the columns does not matter. The NOT
// NULL columns are read directly, those that may be NULL through fromColumn().
Sale saleOf(const QSqlRecord &row)
{
    Sale sale;
    sale.session = row.value(QStringLiteral("session")).toString();
    sale.clientId = row.value(QStringLiteral("client_id")).toString();
    // The column has integer affinity, so the text read back can differ from the text written:
    // "007" is stored as 7 and returns as "7", while "A-7" stays as it is.
    sale.outcomeId = row.value(QStringLiteral("outcome_id")).toString();
    sale.uid = row.value(QStringLiteral("uid")).toString();
    sale.outcome = row.value(QStringLiteral("outcome")).toString();
    sale.payments = row.value(QStringLiteral("payments")).toString();
    sale.price = fromColumn<int>(row, "price");
    sale.isRetail = fromColumn<int>(row, "is_retail");
    sale.payType = fromColumn<int>(row, "pay_type");
    sale.commonExtraData = fromColumn<QString>(row, "common_extra_data");
    sale.goods = fromColumn<QString>(row, "goods");
    sale.paySumm = fromColumn<QString>(row, "pay_summ");
    sale.docNum = fromColumn<QString>(row, "doc_num");
    sale.summ = fromColumn<QString>(row, "summ");
    sale.date = row.value(QStringLiteral("date")).toString();
    sale.docTime = fromColumn<qint64>(row, "doc_time");
    sale.clientType = fromColumn<int>(row, "client_type");
    sale.legalId = fromColumn<int>(row, "legal_id");
    sale.payStatus = fromColumn<int>(row, "pay_status");
    sale.posId = fromColumn<int>(row, "pos_id");
    return sale;
}
} // namespace

const char *const SalesTable::Name = "outcomes";

// Only uid is unique. Nothing stops two rows from sharing an outcome_id, which is why the lookups
// by number have to settle which row they return.
TableSchema SalesTable::schema()
{
    return TableSchema::created(
        QStringLiteral("outcomes"),
        QStringLiteral("CREATE TABLE outcomes ("
                       "session TEXT NOT NULL, client_id TEXT NOT NULL, outcome_id INTEGER NOT NULL, "
                       "uid TEXT NOT NULL PRIMARY KEY, outcome TEXT NOT NULL, payments TEXT NOT NULL, "
                       "price INTEGER, is_retail INTEGER, pay_type INTEGER, common_extra_data TEXT, "
                       "goods TEXT, pay_summ TEXT, doc_num TEXT, summ TEXT, date INTEGER NOT NULL, "
                       "doc_time INTEGER, client_type INTEGER, legal_id INTEGER, pay_status INTEGER, "
                       "pos_id INTEGER);"),
        QStringLiteral("Создаётся таблица для продаж"),
        QStringLiteral("Ошибка создания таблицы для продаж"));
}

// OR REPLACE removes the old row with this uid before inserting, so an optional left unset wipes
// the value stored earlier. To change part of a sale, read it first and write it back complete, or
// use pay().
bool SalesTable::replace(const Sale &sale, const QString &lockName, const Transaction *within, QString *error)
{
    Statement insert(m_db, lockName,
                     QStringLiteral("INSERT OR REPLACE INTO outcomes (session, client_id, outcome_id, uid, outcome, "
                                    "payments, price, is_retail, pay_type, common_extra_data, goods, pay_summ, doc_num, "
                                    "summ, date, doc_time, client_type, legal_id, pay_status, pos_id) VALUES (:session, "
                                    ":client_id, :outcome_id, :uid, :outcome, :payments, :price, :is_retail, :pay_type, "
                                    ":common_extra_data, :goods, :pay_summ, :doc_num, :summ, :date, :doc_time, "
                                    ":client_type, :legal_id, :pay_status, :pos_id);"));
    // Without a transaction the statement takes the lock under lockName for itself.
    if (within)
        insert.within(*within);
    // Plain texts are bound as they are, and bind() turns a null one into an empty text, which
    // satisfies the NOT NULL columns. The optional fields need orNull() to arrive as NULL.
    insert.bind(QStringLiteral(":session"), sale.session)
        .bind(QStringLiteral(":client_id"), sale.clientId)
        .bind(QStringLiteral(":outcome_id"), sale.outcomeId)
        .bind(QStringLiteral(":uid"), sale.uid)
        .bind(QStringLiteral(":outcome"), sale.outcome)
        .bind(QStringLiteral(":payments"), sale.payments)
        .bind(QStringLiteral(":price"), orNull(sale.price))
        .bind(QStringLiteral(":is_retail"), orNull(sale.isRetail))
        .bind(QStringLiteral(":pay_type"), orNull(sale.payType))
        .bind(QStringLiteral(":common_extra_data"), orNull(sale.commonExtraData))
        .bind(QStringLiteral(":goods"), orNull(sale.goods))
        .bind(QStringLiteral(":pay_summ"), orNull(sale.paySumm))
        .bind(QStringLiteral(":doc_num"), orNull(sale.docNum))
        .bind(QStringLiteral(":summ"), orNull(sale.summ))
        .bind(QStringLiteral(":date"), sale.date)
        .bind(QStringLiteral(":doc_time"), orNull(sale.docTime))
        .bind(QStringLiteral(":client_type"), orNull(sale.clientType))
        .bind(QStringLiteral(":legal_id"), orNull(sale.legalId))
        .bind(QStringLiteral(":pay_status"), orNull(sale.payStatus))
        .bind(QStringLiteral(":pos_id"), orNull(sale.posId));
    const bool ok = insert.write();
    if (!ok && error)
        *error = insert.error();
    return ok;
}

// Changes seven columns of the row with this uid and keeps the rest, such as price, doc_num and
// client_id. The result tells whether the statement ran, not whether a row matched: an unknown uid
// also gives true.
bool SalesTable::pay(const SalePayment &payment, const QString &lockName, const Transaction &within)
{
    Statement update(m_db, lockName,
                     QStringLiteral("UPDATE outcomes SET outcome_id = :outcome_id, outcome = :outcome, goods = :goods, "
                                    "payments = :payments, pay_summ = :pay_summ, summ = :summ, date = :date "
                                    "WHERE uid = :uid;"));
    return update.within(within)
        .bind(QStringLiteral(":outcome_id"), payment.outcomeId)
        .bind(QStringLiteral(":outcome"), payment.outcome)
        .bind(QStringLiteral(":goods"), payment.goods)
        .bind(QStringLiteral(":payments"), payment.payments)
        .bind(QStringLiteral(":pay_summ"), payment.paySumm)
        .bind(QStringLiteral(":summ"), payment.summ)
        .bind(QStringLiteral(":date"), payment.date)
        .bind(QStringLiteral(":uid"), payment.uid)
        .write();
}

// Runs one lookup for the public methods. The where text becomes part of the SQL, so it has to be
// fixed text, with any ORDER BY or LIMIT included; what the caller supplies goes into values. Each
// placeholder in the text needs its pair there.
ThreadDb::Found SalesTable::find(const QString &where, const QList<QPair<QString, QVariant>> &values,
                                 const QString &lockName, Sale *sale, QString *error)
{
    Statement select(m_db, lockName, QStringLiteral("SELECT * FROM outcomes WHERE ") + where);
    for (const auto &[placeholder, value] : values)
        select.bind(placeholder, value);
    QSqlRecord row;
    const ThreadDb::Found found = select.one(&row);
    // The sale is written only for Row and the error only for Error, so after None both keep what
    // the caller had in them.
    if (found == ThreadDb::Found::Row)
        *sale = saleOf(row);
    else if (found == ThreadDb::Found::Error && error)
        *error = select.error();
    return found;
}

// A uid stored for another client gives None. No error text is passed back; a failed read shows
// only as Found::Error.
ThreadDb::Found SalesTable::latestByUid(const QString &uid, const QString &clientId, const QString &lockName, Sale *sale)
{
    return find(QStringLiteral("uid = :uid AND client_id = :client_id ORDER BY uid DESC LIMIT 1;"),
                {{QStringLiteral(":uid"), uid}, {QStringLiteral(":client_id"), clientId}}, lockName, sale, nullptr);
}

// Several sales can share the number; uid is a text column, so the greatest is by text order: of
// "a1" and "a3" the row "a3" is returned. The number is bound as text, yet "15" matches a stored
// 15 because SQLite applies the column's numeric affinity to the comparison.
ThreadDb::Found SalesTable::latestByOutcomeId(const QString &outcomeId, const QString &clientId, const QString &lockName,
                                              Sale *sale)
{
    return find(QStringLiteral("outcome_id = :outcome_id AND client_id = :client_id ORDER BY uid DESC LIMIT 1;"),
                {{QStringLiteral(":outcome_id"), outcomeId}, {QStringLiteral(":client_id"), clientId}}, lockName, sale,
                nullptr);
}

// Has no ORDER BY, so with several matches the choice is SQLite's; use latestByOutcomeId() where
// it matters.
ThreadDb::Found SalesTable::byOutcomeId(const QString &outcomeId, const QString &clientId, const QString &lockName, Sale *sale,
                                        QString *error)
{
    return find(QStringLiteral("outcome_id = :outcome_id AND client_id = :client_id;"),
                {{QStringLiteral(":outcome_id"), outcomeId}, {QStringLiteral(":client_id"), clientId}}, lockName, sale,
                error);
}

// Not limited to a client: uid is the primary key, so at most one row can match.
ThreadDb::Found SalesTable::byUid(const QString &uid, const QString &lockName, Sale *sale, QString *error)
{
    return find(QStringLiteral("uid = :uid;"), {{QStringLiteral(":uid"), uid}}, lockName, sale, error);
}
