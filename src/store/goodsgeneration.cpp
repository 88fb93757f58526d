#include "goodsgeneration.h"

#include "threaddb.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {
const QString LockName = QStringLiteral("GoodsGeneration::initTable");
}

bool GoodsGeneration::initTable(ThreadDb *db)
{
    // REPLACE removes the old row without firing the delete trigger, but the
    // insert that follows fires its own: every path through the table counts.
    static const char *const statements[] = {
        "CREATE TABLE IF NOT EXISTS goods_generation (id INTEGER PRIMARY KEY CHECK (id = 0), n INTEGER NOT NULL);",
        "INSERT OR IGNORE INTO goods_generation (id, n) VALUES (0, 0);",
        "CREATE TRIGGER IF NOT EXISTS goods_generation_insert AFTER INSERT ON goods "
        "BEGIN UPDATE goods_generation SET n = n + 1 WHERE id = 0; END;",
        "CREATE TRIGGER IF NOT EXISTS goods_generation_update AFTER UPDATE ON goods "
        "BEGIN UPDATE goods_generation SET n = n + 1 WHERE id = 0; END;",
        "CREATE TRIGGER IF NOT EXISTS goods_generation_delete AFTER DELETE ON goods "
        "BEGIN UPDATE goods_generation SET n = n + 1 WHERE id = 0; END;",
    };
    if (!db->beginTransaction(LockName))
        return false;
    for (const char *sql : statements) {
        QSqlQuery query = db->query();
        query.prepare(QString::fromLatin1(sql));
        if (!db->execUnlocked(query)) {
            qCritical().noquote() << "Ошибка создания счётчика изменений товаров" << query.lastError().text();
            db->rollback(LockName);
            return false;
        }
    }
    return db->commit(LockName, true);
}

qint64 GoodsGeneration::readUnlocked(ThreadDb *db)
{
    QSqlQuery query = db->query();
    query.prepare(QStringLiteral("SELECT n FROM goods_generation WHERE id = 0;"));
    if (!db->execUnlocked(query) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}
