/*
 * Brings the four databases up to the tables the program expects and checks a file for damage.
 * initialize() hands each database a list of TableSchema entries; runSchemaStep() reads the
 * existing table names once, then create() handles the entries in list order, through the entry's
 * own setUp or by running its createSql. The first failure ends that database's list, while the
 * next database is still tried. The start is logged only after the sys list succeeds.
 */
#include "dbschema.h"

#include "settings/possettings.h"
#include "client.h"
#include "databaseset.h"
#include "eventstable.h"
#include "expensestable.h"
#include "generatereferencesid.h"
#include "goodsgeneration.h"
#include "goodstable.h"
#include "devicerequests.h"
#include "refundstable.h"
#include "salestable.h"
#include "shift.h"
#include "statement.h"
#include "threaddb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QSqlRecord>
#include <QSysInfo>

namespace {
const QString LockName = QStringLiteral("Quillbox::initDbSchema");

// An empty database gives an empty list with *ok true, so callers must test *ok and not the list.
// The type goes into the SQL as text, not as a bound value: pass literals only.
QStringList namesOf(ThreadDb *db, const QString &type, bool *ok)
{
    Statement select(db, LockName, QStringLiteral("SELECT name FROM sqlite_master WHERE type='%1';").arg(type));
    QList<QSqlRecord> rows;
    QStringList names;
    *ok = select.all(&rows);
    if (!*ok) {
        qCritical().noquote() << select.error();
        return names;
    }
    for (const QSqlRecord &row : std::as_const(rows))
        names << row.value(0).toString();
    return names;
}

bool create(ThreadDb *db, const TableSchema &table, const QStringList &existing)
{
    // A setUp function decides for itself what exists and what to change; the name list, the hooks
    // and createSql are bypassed.
    if (table.setUp) {
        if (table.setUp(db))
            return true;
        qCritical().noquote() << table.failedMessage;
        return false;
    }
    // The name alone decides: the columns of an existing table are not compared with createSql.
    if (existing.contains(table.name)) {
        if (!table.foundMessage.isEmpty())
            qInfo().noquote() << table.foundMessage;
        return true;
    }
    // Runs before the table exists: for the hooks set in initialize(), a stop between the two
    // steps leaves a cleared download mark, not a new empty table beside an old mark.
    if (table.beforeCreate)
        table.beforeCreate();
    qInfo().noquote() << table.creatingMessage;
    Statement statement(db, table.lockName.isEmpty() ? LockName : table.lockName, table.createSql);
    if (!statement.write()) {
        if (table.failedWithError)
            qCritical().noquote() << table.failedMessage << statement.error();
        else
            qCritical().noquote() << table.failedMessage;
        if (!table.thenFailedMessage.isEmpty())
            qCritical().noquote() << table.thenFailedMessage;
        return false;
    }
    // No afterCreate counts as success; otherwise its result is returned, though the table has
    // been created by then.
    return !table.afterCreate || table.afterCreate(db);
}

// Returns false when the step had to stop.
bool runSchemaStep(ThreadDb *db, const QString &title, const QList<TableSchema> &tables)
{
    qDebug().noquote() << title << db->databasePath();
    bool ok = false;
    const QStringList existing = namesOf(db, QStringLiteral("table"), &ok);
    if (!ok)
        return false;
    namesOf(db, QStringLiteral("index"), &ok);
    if (!ok)
        return false;
    for (const TableSchema &table : tables) {
        if (!create(db, table, existing))
            return false;
    }
    return true;
}

TableSchema startupLogSchema()
{
    TableSchema schema;
    schema.name = QStringLiteral("startup_log");
    schema.createSql = QStringLiteral("CREATE TABLE startup_log (time TEXT PRIMARY KEY, version TEXT, sys_info TEXT);");
    schema.creatingMessage = QStringLiteral("Создается таблица для лога запусков");
    schema.failedMessage = QStringLiteral("Ошибка создания таблицы лога запусков");
    return schema;
}

// The result of the insert is ignored, so a failed log entry does not hold up the start. The
// primary key is the time, in milliseconds since the epoch as text.
void logStart(ThreadDb *db)
{
    const QString sysInfo = QSysInfo::currentCpuArchitecture() + QStringLiteral(" | ") + QSysInfo::kernelType()
                            + QStringLiteral(" | ") + QSysInfo::kernelVersion() + QStringLiteral(" | ")
                            + QSysInfo::productVersion() + QStringLiteral(" | ");
    Statement(db, LockName,
              QStringLiteral("INSERT INTO startup_log (time, version, sys_info) VALUES (:time, :version, :sys_info);"))
        .bind(QStringLiteral(":time"), QString::number(QDateTime::currentMSecsSinceEpoch()))
        .bind(QStringLiteral(":version"), QCoreApplication::applicationVersion())
        .bind(QStringLiteral(":sys_info"), sysInfo)
        .write();
}
} // namespace

bool DbSchema::ensure(ThreadDb *db, const TableSchema &table)
{
    bool ok = false;
    const QStringList existing = namesOf(db, QStringLiteral("table"), &ok);
    return ok && create(db, table, existing);
}

// The hooks run inside runSchemaStep(), before it returns, and use pos unchecked: it must be valid
// whenever one of their tables may be missing.
void DbSchema::initialize(const DatabaseSet &set, PosSettings *pos)
{
    // A new table must be filled in full: the mark of its last download goes
    // (a new catalogue takes the sales list with it).
    runSchemaStep(set.goods, QStringLiteral("Инициализация базы товаров:"),
                  {GoodsTable::schema().before([pos] {
                       pos->setLastUpdateGoods(QString());
                       pos->setLastUpdateOutcomes(QString());
                   }),
                   GoodsGeneration::schema(), GoodsTable::articleIndexSchema()});
    runSchemaStep(set.queue, QStringLiteral("Инициализация базы очереди:"),
                  {ExpensesTable::schema(), RefundsTable::schema(), EventsTable::schema(), Shift::schema()});
    runSchemaStep(set.reference, QStringLiteral("Инициализация базы справочников:"),
                  {SalesTable::schema().before([pos] { pos->setLastUpdateOutcomes(QString()); }),
                   ExpenseTypesTable::schema(),
                   Client::schema().before([pos] { pos->setLastUpdateClients(QString()); })});
    const bool sysReady = runSchemaStep(set.sys, QStringLiteral("Инициализация системной базы:"),
                                        {GenerateReferencesId::schema(), startupLogSchema(), DeviceRequestsTable::schema()});
    if (sysReady)
        logStart(set.sys);
}

QStringList DbSchema::quickCheck(ThreadDb *db, const QString &lockName)
{
    // A damaged page opens fine and fails later, table by table, in the
    // middle of a sale; the check reads every page once, at start.
    constexpr int Shown = 5;
    Statement check(db, lockName, QStringLiteral("PRAGMA quick_check(%1);").arg(Shown));
    QList<QSqlRecord> rows;
    // A check that could not run is reported as a problem too, with a fixed text if there is no
    // error message, so an empty list is not returned for it.
    if (!check.all(&rows))
        return {check.error().isEmpty() ? QStringLiteral("проверка не выполнена") : check.error()};
    QStringList problems;
    for (const QSqlRecord &row : std::as_const(rows)) {
        const QString line = row.value(0).toString();
        // A sound file yields the single row "ok", which must not be listed as a problem.
        if (line != QLatin1String("ok"))
            problems << line;
    }
    return problems;
}
