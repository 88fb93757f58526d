/*
 * Keeps a one-row counter that SQLite triggers raise for each row inserted, updated or deleted in
 * goods, and reads it back. Once schema() has been applied the counting happens inside the
 * database, so code that writes goods calls nothing here. The goods table must exist before setUp
 * runs, because SQLite refuses a trigger on a missing table.
 */
#include "goodsgeneration.h"

#include "statement.h"
#include "threaddb.h"
#include "transaction.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {
const QString LockName = QStringLiteral("GoodsGeneration::initTable");
}

namespace {
bool setUp(ThreadDb *db)
{
    // REPLACE removes the old row without firing the delete trigger, but the
    // insert that follows fires its own: every path through the table counts.
    static const QStringList statements{
        QStringLiteral("CREATE TABLE IF NOT EXISTS goods_generation (id INTEGER PRIMARY KEY CHECK (id = 0), n INTEGER NOT NULL);"),
        QStringLiteral("INSERT OR IGNORE INTO goods_generation (id, n) VALUES (0, 0);"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS goods_generation_insert AFTER INSERT ON goods "
                       "BEGIN UPDATE goods_generation SET n = n + 1 WHERE id = 0; END;"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS goods_generation_update AFTER UPDATE ON goods "
                       "BEGIN UPDATE goods_generation SET n = n + 1 WHERE id = 0; END;"),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS goods_generation_delete AFTER DELETE ON goods "
                       "BEGIN UPDATE goods_generation SET n = n + 1 WHERE id = 0; END;"),
    };
    QString error;
    if (Transaction::writeAll(db, LockName, statements, &error))
        return true;
    if (!error.isEmpty())
        qCritical().noquote() << "Ошибка создания счётчика изменений товаров" << error;
    return false;
}
} // namespace

TableSchema GoodsGeneration::schema()
{
    TableSchema schema;
    schema.name = QStringLiteral("goods_generation");
    schema.failedMessage = QStringLiteral("Ошибка создания счётчика изменений товаров");
    schema.setUp = &setUp;
    return schema;
}

qint64 GoodsGeneration::readUnlocked(ThreadDb *db)
{
    QSqlQuery query = db->query();
    query.prepare(QStringLiteral("SELECT n FROM goods_generation WHERE id = 0;"));
    // A missing row also gives -1, which cannot be mistaken for a count because counts start at 0.
    if (!db->execUnlocked(query) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}
