/*
 * Hands out rising numbers from the single row of id_seq and takes back ones that were not used.
 * The generate functions go through increment(), which reads, raises and stores the counters in
 * one transaction; the release functions go through decrement(), which lowers them only if no
 * later number has been taken. From a generate function 0 means failure, which is unambiguous
 * because the counters start at 0 and the first number is 1.
 */
#include "generatereferencesid.h"

#include "statement.h"
#include "threaddb.h"
#include "transaction.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

namespace {

// How each counter reports its failures; kept as they have always read in
// the log so support can grep for them.
struct CounterLog
{
    void (*begin)(); // on a failed BEGIN
    void (*step)(const char *stage, const QString &error);
};

// Empty hooks let increment() call its log without testing for null.
void silentBegin() {}
void silentStep(const char *, const QString &) {}

// Reads the counter columns, adds one to each, writes them back and commits.
int increment(ThreadDb *db, const QString &lockName, const QStringList &columns, const CounterLog &log)
{
    if (!db)
        return 0;
    Transaction transaction(db, lockName);
    if (!transaction.isHeld()) {
        log.begin();
        return 0;
    }
    Statement select(db, lockName, QStringLiteral("SELECT %1 FROM id_seq;").arg(columns.join(QStringLiteral(", "))));
    QSqlRecord row;
    if (select.within(transaction).one(&row) != ThreadDb::Found::Row) {
        log.step("SELECT", select.error());
        return 0;
    }
    // The first column supplies the number returned, and any others rise with it. With id at 41
    // and id_cont at 12 this returns 42 and runs UPDATE id_seq SET id = 42, id_cont = 13; no WHERE
    // is needed, as the table has one row.
    const int value = row.value(0).toInt() + 1;
    QStringList assignments;
    for (int i = 0; i < columns.size(); ++i)
        assignments << QStringLiteral("%1 = %2").arg(columns.at(i)).arg(row.value(i).toInt() + 1);
    Statement update(db, lockName, QStringLiteral("UPDATE id_seq SET %1;").arg(assignments.join(QStringLiteral(", "))));
    if (!update.within(transaction).write()) {
        log.step("UPDATE", update.error());
        return 0;
    }
    // The number is given out only once the commit has succeeded; otherwise the stored counter
    // would stay behind and the same number would be issued again.
    if (!transaction.commit()) {
        log.step("COMMIT", db->database().lastError().text());
        return 0;
    }
    return value;
}
// Lowers the counters by one, but only while the first still holds `value`:
// one statement, so nothing taken in between can be handed out twice.
bool decrement(ThreadDb *db, const QString &lockName, const QStringList &columns, int value)
{
    // Rejects the 0 that a failed generate call returns, which would otherwise take a fresh
    // counter from 0 to -1.
    if (!db || value <= 0)
        return false;
    QStringList assignments;
    for (const QString &column : columns)
        assignments << QStringLiteral("%1 = %1 - 1").arg(column);
    // For value 42, a counter at 42 drops to 41 and the next call issues 42 again. At 43 no row
    // matches, so nothing changes and 42 stays a gap.
    Statement update(db, lockName,
                     QStringLiteral("UPDATE id_seq SET %1 WHERE %2 = :value;")
                         .arg(assignments.join(QStringLiteral(", ")), columns.first()));
    if (!update.bind(QStringLiteral(":value"), value).write()) {
        qWarning().noquote() << lockName << update.error();
        return false;
    }
    const bool released = update.affected() == 1;
    if (released)
        qDebug().noquote() << QStringLiteral("Номер %1 не использован и возвращён").arg(value);
    else
        qDebug().noquote() << QStringLiteral("Номер %1 не использован, но следующий уже выдан: пропуск").arg(value);
    return released;
}
} // namespace

TableSchema GenerateReferencesId::schema()
{
    TableSchema schema;
    schema.name = QStringLiteral("id_seq");
    schema.createSql = QStringLiteral("CREATE TABLE id_seq ("
                                      "id INTEGER NOT NULL PRIMARY KEY, id_cont INTEGER NOT NULL, "
                                      "id_cost INTEGER NOT NULL, id_return INTEGER NOT NULL);");
    schema.creatingMessage = QStringLiteral("Создана таблица для идентификаторов");
    schema.failedMessage = QStringLiteral("Ошибка создания таблицы для идентификаторов");
    // increment() needs a row to read and update, so the new table gets one with its counters at
    // 0. Without it each generate call would return 0.
    schema.afterCreate = [](ThreadDb *db) {
        Statement insert(db, QStringLiteral("Quillbox::initDbSchema"),
                         QStringLiteral("INSERT INTO id_seq (id, id_cont, id_cost, id_return) VALUES (0, 0, 0, 0);"));
        if (insert.write())
            return true;
        qCritical().noquote() << "Ошибка вставки первого идетификатора в таблицу для идентификаторов" << insert.error();
        return false;
    };
    return schema;
}

// id and id_cont rise together, and releaseId() has to name the same columns or the two would
// drift apart.
int GenerateReferencesId::generateId(ThreadDb *sys)
{
    static const CounterLog log{
        [] { qWarning().noquote() << "Error on generateId::BEGIN"; },
        [](const char *stage, const QString &error) {
            qWarning().noquote() << QStringLiteral("Error on generateId::%1: ").arg(QLatin1String(stage)) + error;
        }};
    return increment(sys, QStringLiteral("GenerateReferencesId::generateId"),
                     {QStringLiteral("id"), QStringLiteral("id_cont")}, log);
}

// The hooks are silent here, so the caller has to check for the returned 0.
int GenerateReferencesId::generateCostId(ThreadDb *sys)
{
    static const CounterLog log{silentBegin, silentStep};
    return increment(sys, QStringLiteral("GenerateReferencesId::generateCostId"), {QStringLiteral("id_cost")},
                     log);
}

int GenerateReferencesId::generateReturnId(ThreadDb *sys)
{
    static const CounterLog log{
        [] { qDebug().noquote() << "Error on generateReturnId begin"; },
        [](const char *stage, const QString &error) {
            // SELECT and UPDATE failures are logged with the stage in lower case; a failed commit
            // is told only by the returned 0.
            if (qstrcmp(stage, "COMMIT") != 0)
                qDebug().noquote() << QStringLiteral("generateReturnId %1 ").arg(QLatin1String(stage).toString().toLower()) + error;
        }};
    return increment(sys, QStringLiteral("GenerateReferencesId::generateReturnId"),
                     {QStringLiteral("id_return")}, log);
}

// Reads the current counter without taking a number. 0 means either that none is in use or that
// the read failed.
int GenerateReferencesId::getId(ThreadDb *sys)
{
    ThreadDb *db = sys;
    if (!db)
        return 0;
    Statement select(db, QStringLiteral("GenerateReferencesId::getId"), QStringLiteral("SELECT id FROM 'id_seq';"));
    QSqlRecord row;
    return select.one(&row) == ThreadDb::Found::Row ? row.value(0).toInt() : 0;
}

// The match is made on id alone, the first column; id_cont is lowered along with it, whatever its
// value.
bool GenerateReferencesId::releaseId(int value, ThreadDb *sys)
{
    return decrement(sys, QStringLiteral("GenerateReferencesId::releaseId"),
                     {QStringLiteral("id"), QStringLiteral("id_cont")}, value);
}

bool GenerateReferencesId::releaseReturnId(int value, ThreadDb *sys)
{
    return decrement(sys, QStringLiteral("GenerateReferencesId::releaseReturnId"),
                     {QStringLiteral("id_return")}, value);
}
