/*
 * Stores offline expenses in cost and the shop's expense categories in finoptypes, each through
 * its own class. ExpensesTable::replace() writes one row inside a transaction that the caller owns
 * and commits. ExpenseTypesTable::replaceShop() opens and commits its own to swap a shop's whole
 * list, which ofShop() then reads back.
 */
#include "expensestable.h"

#include "statement.h"
#include "transaction.h"

#include <QSqlRecord>

TableSchema ExpensesTable::schema()
{
    return TableSchema::created(
        QStringLiteral("cost"),
        QStringLiteral("CREATE TABLE cost ("
                       "session TEXT NOT NULL, client_id TEXT NOT NULL, cost_id INTEGER NOT NULL, "
                       "cost TEXT NOT NULL, uid TEXT NOT NULL, PRIMARY KEY (client_id, cost_id));"),
        QStringLiteral("Создаётся таблица для затрат"),
        QStringLiteral("Ошибка создания таблицы для затрат"));
}

// The key is client_id with cost_id, so storing cost_id 3 twice for one shop leaves only the
// second row. The write lasts only if the caller commits the transaction.
bool ExpensesTable::replace(const Expense &expense, const QString &lockName, const Transaction &within)
{
    return Statement(m_db, lockName,
                     QStringLiteral("INSERT OR REPLACE INTO 'cost' (session, client_id, cost_id, cost, uid) "
                                    "VALUES (:session, :client_id, :cost_id, :cost, :uid);"))
        .within(within)
        .bind(QStringLiteral(":session"), expense.session)
        .bind(QStringLiteral(":client_id"), expense.clientId)
        .bind(QStringLiteral(":cost_id"), expense.costId)
        .bind(QStringLiteral(":cost"), expense.cost)
        .bind(QStringLiteral(":uid"), expense.uid)
        .write();
}

TableSchema ExpenseTypesTable::schema()
{
    return TableSchema::created(
        QStringLiteral("finoptypes"),
        QStringLiteral("CREATE TABLE finoptypes ("
                       "session TEXT, client_id TEXT, id INTEGER, name TEXT, PRIMARY KEY (client_id, id));"),
        QStringLiteral("Создана таблица для типов операций"),
        QStringLiteral("Ошибка создания таблицы для типов операций"));
}

// Rows are matched by shop alone, whatever session stored them. They are appended in no fixed
// order, and a failed read leaves types as it was.
bool ExpenseTypesTable::ofShop(const QString &clientId, const QString &lockName, QList<ExpenseType> *types)
{
    Statement select(m_db, lockName, QStringLiteral("SELECT id, name FROM finoptypes WHERE client_id = :client_id;"));
    QList<QSqlRecord> rows;
    if (!select.bind(QStringLiteral(":client_id"), clientId).all(&rows))
        return false;
    for (const QSqlRecord &row : std::as_const(rows))
        types->append({row.value(0).toInt(), row.value(1).toString()});
    return true;
}

// With ids 1, 2 and 3 stored and 2 and 4 passed in, the shop ends with 2 and 4. An empty list is
// accepted and leaves the shop with no categories.
bool ExpenseTypesTable::replaceShop(const QString &session, const QString &clientId, const QList<ExpenseType> &types,
                                   const QString &lockName)
{
    Transaction transaction(m_db, lockName);
    // Without an open transaction the DELETE would take effect by itself, and a failed insert
    // would then leave the shop with a partial list.
    if (!transaction.inTransaction())
        return false;
    if (!Statement(m_db, lockName, QStringLiteral("DELETE FROM 'finoptypes' WHERE client_id = :client_id;"))
             .within(transaction)
             .bind(QStringLiteral(":client_id"), clientId)
             .write())
        return false;
    for (const ExpenseType &type : types) {
        // A category listed twice keeps its last name.
        if (!Statement(m_db, lockName,
                       QStringLiteral("INSERT OR REPLACE INTO 'finoptypes' ('session', 'client_id', 'id', 'name') "
                                      "VALUES (:session, :client_id, :id, :name);"))
                 .within(transaction)
                 .bind(QStringLiteral(":session"), session)
                 .bind(QStringLiteral(":client_id"), clientId)
                 .bind(QStringLiteral(":id"), type.id)
                 .bind(QStringLiteral(":name"), type.name)
                 .write())
            return false; // rolled back: the old list stays whole
    }
    return transaction.commit();
}
