#include "dbschema.h"

#include "app/settings/possettings.h"
#include "client.h"
#include "databaseset.h"
#include "eventstable.h"
#include "expensestable.h"
#include "refundstable.h"
#include "goodsgeneration.h"
#include "goodstable.h"
#include "salestable.h"
#include "shift.h"
#include "threaddb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSysInfo>
#include <functional>

namespace {
const QString LockName = QStringLiteral("Quillbox::initDbSchema");

// One table of a database's schema step. Either a CREATE statement of its
// own, or a class that sets the table up itself (`setUp`).
struct TableStep
{
    QString name;
    QString createSql;
    QString createdMessage;
    QString failedMessage;
    std::function<void()> beforeCreate;
    std::function<bool(ThreadDb *)> setUp;
    std::function<bool(ThreadDb *)> afterCreate;
};

QStringList namesOf(ThreadDb *db, const QString &type, bool *ok)
{
    QSqlQuery query = db->query();
    query.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type='%1';").arg(type));
    QStringList names;
    *ok = db->exec(query, LockName);
    if (!*ok) {
        qCritical().noquote() << query.lastError().text();
        return names;
    }
    while (db->next(query, LockName, true))
        names << query.value(0).toString();
    return names;
}

// Returns false when the step had to stop.
bool runSchemaStep(ThreadDb *db, const QString &title, const QList<TableStep> &tables)
{
    qDebug().noquote() << title << db->databasePath();
    bool ok = false;
    const QStringList existing = namesOf(db, QStringLiteral("table"), &ok);
    if (!ok)
        return false;
    namesOf(db, QStringLiteral("index"), &ok);
    if (!ok)
        return false;

    for (const TableStep &table : tables) {
        if (table.setUp) {
            if (!table.setUp(db)) {
                qCritical().noquote() << table.failedMessage;
                return false;
            }
            continue;
        }
        if (existing.contains(table.name))
            continue;
        if (table.beforeCreate)
            table.beforeCreate();
        qInfo().noquote() << table.createdMessage;
        QSqlQuery create = db->query();
        create.prepare(table.createSql);
        if (!db->exec(create, LockName)) {
            qCritical().noquote() << table.failedMessage << create.lastError().text();
            return false;
        }
        if (table.afterCreate && !table.afterCreate(db))
            return false;
    }
    return true;
}

bool execOnce(ThreadDb *db, const QString &sql)
{
    QSqlQuery query = db->query();
    query.prepare(sql);
    if (!db->exec(query, LockName)) {
        qCritical().noquote() << query.lastError().text();
        return false;
    }
    return true;
}

bool insertFirstIds(ThreadDb *db)
{
    QSqlQuery insert = db->query();
    insert.prepare(QStringLiteral("INSERT INTO id_seq (id, id_cont, id_cost, id_return) VALUES (0, 0, 0, 0);"));
    if (!db->exec(insert, LockName)) {
        qCritical().noquote() << "Ошибка вставки первого идетификатора в таблицу для идентификаторов"
                              << insert.lastError().text();
        return false;
    }
    return true;
}

void logStart(ThreadDb *db)
{
    const QString sysInfo = QSysInfo::currentCpuArchitecture() + QStringLiteral(" | ") + QSysInfo::kernelType()
                            + QStringLiteral(" | ") + QSysInfo::kernelVersion() + QStringLiteral(" | ")
                            + QSysInfo::productVersion() + QStringLiteral(" | ");
    QSqlQuery insert = db->query();
    insert.prepare(QStringLiteral("INSERT INTO startup_log (time, version, sys_info) VALUES (:time, :version, :sys_info);"));
    insert.bindValue(QStringLiteral(":time"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    insert.bindValue(QStringLiteral(":version"), QCoreApplication::applicationVersion());
    insert.bindValue(QStringLiteral(":sys_info"), sysInfo);
    db->exec(insert, LockName);
}
} // namespace

void DbSchema::initialize(const DatabaseSet &set, PosSettings *pos)
{
    runSchemaStep(set.goods, QStringLiteral("Инициализация базы товаров:"),
                  {{QStringLiteral("goods"),
                    GoodsTable::createSql(),
                    QStringLiteral("Создана таблица для товаров"),
                    QStringLiteral("Ошибка создания таблицы для товаров"),
                    // A new catalogue table must be filled in full, and the
                    // sales list with it.
                    [pos] {
                        pos->setLastUpdateGoods(QString());
                        pos->setLastUpdateOutcomes(QString());
                    },
                    {},
                    {}},
                   {QStringLiteral("goods_generation"), {}, {}, QStringLiteral("Ошибка создания счётчика изменений товаров"),
                    {}, &GoodsGeneration::initTable, {}},
                   // A scale's label names the good by its article: found at
                   // once, not by reading the whole catalogue.
                   {QStringLiteral("goods_article"), {}, {}, QStringLiteral("Ошибка создания индекса товаров по артикулу"),
                    {}, [](ThreadDb *db) {
                        return execOnce(db, QStringLiteral("CREATE INDEX IF NOT EXISTS goods_article ON goods (article);"));
                    },
                    {}}});

    runSchemaStep(set.queue, QStringLiteral("Инициализация базы очереди:"),
                  {{QStringLiteral("cost"),
                    ExpensesTable::createSql(),
                    QStringLiteral("Создаётся таблица для затрат"),
                    QStringLiteral("Ошибка создания таблицы для затрат"),
                    {},
                    {},
                    {}},
                   {QStringLiteral("refunds"),
                    RefundsTable::createSql(),
                    QStringLiteral("Создана таблица для возвратов"),
                    QStringLiteral("Ошибка создания таблицы для возвратов"),
                    {},
                    {},
                    {}},
                   {QStringLiteral("events_queue"), {}, {}, QStringLiteral("Ошибка создания таблицы событий"), {},
                    [](ThreadDb *db) { return EventsTable(db).setUp(); }, {}},
                   {QStringLiteral("shifts"), {}, {}, QStringLiteral("Ошибка создания таблицы смен"), {},
                    &Shift::initTable, {}}});

    runSchemaStep(set.reference, QStringLiteral("Инициализация базы справочников:"),
                  {{QStringLiteral("outcomes"),
                    SalesTable::createSql(),
                    QStringLiteral("Создаётся таблица для продаж"),
                    QStringLiteral("Ошибка создания таблицы для продаж"),
                    [pos] { pos->setLastUpdateOutcomes(QString()); },
                    {},
                    {}},
                   {QStringLiteral("finoptypes"),
                    ExpenseTypesTable::createSql(),
                    QStringLiteral("Создана таблица для типов операций"),
                    QStringLiteral("Ошибка создания таблицы для типов операций"),
                    {},
                    {},
                    {}},
                   {QStringLiteral("clients"), {}, {}, QStringLiteral("Ошибка создания таблицы клиентов"), {},
                    &Client::init_table, {}}});

    const bool sysReady = runSchemaStep(
        set.sys, QStringLiteral("Инициализация системной базы:"),
        {{QStringLiteral("id_seq"),
          QStringLiteral("CREATE TABLE id_seq ("
                         "id INTEGER NOT NULL PRIMARY KEY, id_cont INTEGER NOT NULL, "
                         "id_cost INTEGER NOT NULL, id_return INTEGER NOT NULL);"),
          QStringLiteral("Создана таблица для идентификаторов"),
          QStringLiteral("Ошибка создания таблицы для идентификаторов"),
          {},
          {},
          &insertFirstIds},
         {QStringLiteral("startup_log"),
          QStringLiteral("CREATE TABLE startup_log (time TEXT PRIMARY KEY, version TEXT, sys_info TEXT);"),
          QStringLiteral("Создается таблица для лога запусков"),
          QStringLiteral("Ошибка создания таблицы лога запусков"),
          {},
          {},
          {}}});
    if (sysReady)
        logStart(set.sys);
}
