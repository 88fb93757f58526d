/*
 * Maps the `goods` table to Good values and JSON objects, and holds the SQL that creates, writes,
 * looks up, pages and scans it. Each method builds a Statement, binds its values and runs it, and
 * on failure copies the statement's error text to the caller. The single-good lookups all go
 * through find(), which fills a Good, while page() and objectsOf() return only the parsed JSON of
 * the `good` column. Searchable columns are stored beside that JSON, so a writer must keep both in
 * step. replace() and remove() keep their prepared statements in the table object between calls.
 */
#include "goodstable.h"

#include "statement.h"

#include <QDebug>
#include <QJsonDocument>
#include <QSqlRecord>

namespace {
// Reads columns by name, so the row must come from a SELECT that names them all, as `SELECT *`
// does. A NULL in a number column becomes 0 here; `barcode` stays a QVariant so that its NULL
// survives being read and written back.
Good goodOf(const QSqlRecord &row)
{
    Good good;
    good.clientId = row.value(QStringLiteral("client_id")).toString();
    good.goodId = row.value(QStringLiteral("good_id")).toLongLong();
    good.good = row.value(QStringLiteral("good")).toString();
    good.goodName = row.value(QStringLiteral("good_name")).toString();
    good.article = row.value(QStringLiteral("article")).toString();
    good.barcode = row.value(QStringLiteral("barcode"));
    good.isFavourite = row.value(QStringLiteral("is_favourite")).toInt();
    good.goodNameLower = row.value(QStringLiteral("good_name_lower")).toString();
    good.articleLower = row.value(QStringLiteral("article_lower")).toString();
    good.barcodeLower = row.value(QStringLiteral("barcode_lower")).toString();
    good.tags = row.value(QStringLiteral("tags")).toString();
    good.avial = row.value(QStringLiteral("avial")).toLongLong();
    good.isAlcohol = row.value(QStringLiteral("is_alcohol")).toInt();
    good.isBeer = row.value(QStringLiteral("is_beer")).toInt();
    good.markingGroup = row.value(QStringLiteral("marking_group")).toString();
    good.ignoreGoodCount = row.value(QStringLiteral("ignore_good_count")).toInt();
    return good;
}

// Needs only the `good` column, so it serves both the full rows of page() and the one-column rows
// of objectsOf(). Text that is not a JSON object gives an empty object, not an error.
QJsonObject objectOf(const QSqlRecord &row)
{
    return QJsonDocument::fromJson(row.value(QStringLiteral("good")).toString().toUtf8()).object();
}

void setError(QString *error, const Statement &statement)
{
    if (error)
        *error = statement.error();
}
} // namespace

// Parses the text anew on every call, so a caller needing several fields should keep the result.
// Text that does not parse to an object yields an empty one.
QJsonObject Good::object() const
{
    return QJsonDocument::fromJson(good.toUtf8()).object();
}

// The key is `good_id` alone, not the shop and the id together: a good id can exist once in the
// whole table. As an INTEGER PRIMARY KEY it is also SQLite's rowid, which makes byId() and the
// ordered scan of searchRows() cheap without a further index.
TableSchema GoodsTable::schema()
{
    return TableSchema::created(
        QStringLiteral("goods"),
        QStringLiteral("CREATE TABLE goods ("
                       "session TEXT NOT NULL, client_id TEXT NOT NULL, "
                       "good_id INTEGER NOT NULL PRIMARY KEY, good TEXT NOT NULL, "
                       "good_name TEXT NOT NULL, is_favourite INTEGER, barcode TEXT, article TEXT, "
                       "good_name_lower TEXT NOT NULL, barcode_lower TEXT, article_lower TEXT, "
                       "tags TEXT, avial INTEGER, is_alcohol INTEGER NOT NULL, "
                       "is_beer INTEGER NOT NULL, marking_group TEXT, ignore_good_count INTEGER);"),
        QStringLiteral("Создана таблица для товаров"),
        QStringLiteral("Ошибка создания таблицы для товаров"));
}

// The index can only be built once `goods` exists, so this step has to run after schema().
TableSchema GoodsTable::articleIndexSchema()
{
    TableSchema schema;
    schema.name = QStringLiteral("goods_article");
    schema.failedMessage = QStringLiteral("Ошибка создания индекса товаров по артикулу");
    // Runs at every start; IF NOT EXISTS turns it into a no-op once the index is there.
    schema.setUp = [](ThreadDb *db) {
        Statement create(db, QStringLiteral("Quillbox::initDbSchema"),
                         QStringLiteral("CREATE INDEX IF NOT EXISTS goods_article ON goods (article);"));
        if (create.write())
            return true;
        qCritical().noquote() << create.error();
        return false;
    };
    return schema;
}

// A row with the same `good_id` is replaced as a whole, even if it belonged to another shop, so
// the Good passed in must be complete. The statement is prepared at the first call with that
// call's `lockName`; a different name given later to the same table object has no effect.
bool GoodsTable::replace(const Good &good, const QString &lockName, const Transaction &within, QString *error)
{
    // By name: Qt spells each "?" out as a name of its own at every bind;
    // a name given is only looked up (a third less work for a catalogue's
    // rows).
    if (!m_replace)
        m_replace.emplace(m_db, lockName,
                          QStringLiteral("INSERT OR REPLACE INTO 'goods' ('session', 'client_id', 'good_id', 'good', "
                                         "'good_name', 'article', 'barcode', 'is_favourite', 'good_name_lower', "
                                         "'article_lower', 'barcode_lower', 'tags', 'avial', 'is_alcohol', 'is_beer', "
                                         "'marking_group', 'ignore_good_count') VALUES ('', :client_id, :good_id, "
                                         ":good, :good_name, :article, :barcode, :is_favourite, :good_name_lower, "
                                         ":article_lower, :barcode_lower, :tags, :avial, :is_alcohol, :is_beer, "
                                         ":marking_group, :ignore_good_count);"));
    Statement &insert = *m_replace;
    // The statement outlives the transaction of any one call, so the current one has to be given
    // each time. Every placeholder is bound again too, leaving nothing of the previous row.
    insert.within(within)
        .bind(QStringLiteral(":client_id"), good.clientId)
        .bind(QStringLiteral(":good_id"), good.goodId)
        .bind(QStringLiteral(":good"), good.good)
        .bind(QStringLiteral(":good_name"), good.goodName)
        .bind(QStringLiteral(":article"), good.article)
        .bind(QStringLiteral(":barcode"), good.barcode)
        .bind(QStringLiteral(":is_favourite"), good.isFavourite)
        .bind(QStringLiteral(":good_name_lower"), good.goodNameLower)
        .bind(QStringLiteral(":article_lower"), good.articleLower)
        .bind(QStringLiteral(":barcode_lower"), good.barcodeLower)
        .bind(QStringLiteral(":tags"), good.tags)
        .bind(QStringLiteral(":avial"), good.avial)
        .bind(QStringLiteral(":is_alcohol"), good.isAlcohol)
        .bind(QStringLiteral(":is_beer"), good.isBeer)
        .bind(QStringLiteral(":marking_group"), good.markingGroup)
        .bind(QStringLiteral(":ignore_good_count"), good.ignoreGoodCount);
    const bool ok = insert.write();
    if (!ok)
        setError(error, insert);
    return ok;
}

// Deletes only when both shop and id match. As in replace(), the lock name of the first call stays
// with the prepared statement.
bool GoodsTable::remove(const QString &clientId, qint64 goodId, const QString &lockName, const Transaction &within,
                        QString *error)
{
    if (!m_remove)
        m_remove.emplace(m_db, lockName,
                         QStringLiteral("DELETE FROM goods WHERE client_id = :client_id AND good_id = :good_id;"));
    Statement &remove = *m_remove;
    const bool ok =
        remove.within(within).bind(QStringLiteral(":client_id"), clientId).bind(QStringLiteral(":good_id"), goodId).write();
    if (!ok)
        setError(error, remove);
    return ok;
}

// `where` is pasted into the SQL, so it must be fixed text with a "?" for each entry of `values`,
// in the same order. `good` is written only when a row is found and `error` only on a failure; a
// search without a match leaves both untouched.
ThreadDb::Found GoodsTable::find(const QString &where, const QVariantList &values, const QString &lockName, Good *good,
                                 QString *error)
{
    Statement select(m_db, lockName, QStringLiteral("SELECT * FROM goods WHERE ") + where);
    for (const QVariant &value : values)
        select.add(value);
    QSqlRecord row;
    const ThreadDb::Found found = select.one(&row);
    if (found == ThreadDb::Found::Row)
        *good = goodOf(row);
    else if (found == ThreadDb::Found::Error)
        setError(error, select);
    return found;
}

ThreadDb::Found GoodsTable::byId(qint64 goodId, const QString &lockName, Good *good, QString *error)
{
    return find(QStringLiteral("good_id = ?;"), {goodId}, lockName, good, error);
}

// The id arrives as text, but SQLite applies the integer column's affinity in the comparison, so
// "42" matches the stored 42.
ThreadDb::Found GoodsTable::byShopAndId(const QString &clientId, const QString &goodId, const QString &lockName,
                                        Good *good, QString *error)
{
    return find(QStringLiteral("client_id = ? AND good_id = ?;"), {clientId, goodId}, lockName, good, error);
}

// Nothing makes an article unique within a shop, and no order is asked for: with several matches,
// which one is returned is not defined.
ThreadDb::Found GoodsTable::byArticle(const QString &article, const QString &clientId, const QString &lockName,
                                      Good *good, QString *error)
{
    return find(QStringLiteral("article = ? AND client_id = ?;"), {article, clientId}, lockName, good, error);
}

// Appends to `goods` without clearing it, and adds nothing if the read fails. Names may repeat, so
// the id settles their order; with limit 10 and offset 20 the caller gets the 21st to 30th match.
bool GoodsTable::page(const GoodsQuery &query, const QString &lockName, QList<QJsonObject> *goods, QString *error)
{
    QVariantList values;
    // where() fills `values` while the text is being built, so this has to come before the binding
    // loop.
    const QString text =
        QStringLiteral("SELECT * FROM goods WHERE %1 ORDER BY good_name ASC, good_id ASC LIMIT ? OFFSET ?;")
            .arg(query.where(&values));
    qDebug().noquote() << "Executed query: " << text;
    Statement select(m_db, lockName, text);
    for (const QVariant &value : values)
        select.add(value);
    // LIMIT and OFFSET are the last two "?" of the text and must be added after the values of the
    // conditions.
    select.add(query.limit).add(query.offset);
    QList<QSqlRecord> rows;
    if (!select.all(&rows)) {
        setError(error, select);
        return false;
    }
    for (const QSqlRecord &row : std::as_const(rows))
        goods->append(objectOf(row));
    return true;
}

// Uses the same conditions as page() but ignores the query's limit and offset, so it gives the
// total over all pages.
bool GoodsTable::count(const GoodsQuery &query, const QString &lockName, qint64 *count, QString *error)
{
    QVariantList values;
    Statement select(m_db, lockName, QStringLiteral("SELECT COUNT(*) FROM goods WHERE %1;").arg(query.where(&values)));
    for (const QVariant &value : values)
        select.add(value);
    QSqlRecord row;
    // COUNT(*) yields one row even when nothing matches, so any other outcome is a failure and not
    // a count of zero.
    if (select.one(&row) != ThreadDb::Found::Row) {
        setError(error, select);
        return false;
    }
    *count = row.value(0).toLongLong();
    return true;
}

// The objects come in the order of `ids`, not in table order. One id without a row fails the whole
// call, with that id at the head of the error text; objects appended before it stay in `goods`, so
// the list is usable only when this returns true.
bool GoodsTable::objectsOf(const QList<qint64> &ids, const QString &lockName, const Transaction &within,
                           QList<QJsonObject> *goods, QString *error)
{
    for (qint64 id : ids) {
        Statement select(m_db, lockName, QStringLiteral("SELECT good FROM goods WHERE good_id = ?;"));
        QSqlRecord row;
        if (select.within(within).add(id).one(&row) != ThreadDb::Found::Row) {
            if (error)
                *error = QString::number(id) + QLatin1Char(' ') + select.error();
            return false;
        }
        goods->append(objectOf(row));
    }
    return true;
}

// To walk the whole table, start below the smallest id and pass the last `goodId` received as the
// next `afterId`. Stopping through `take` still returns true.
bool GoodsTable::searchRows(qint64 afterId, int limit, const QString &lockName, const Transaction &within,
                            const std::function<bool(const SearchRow &)> &take, QString *error)
{
    // The last column packs the flags into one number whose weights must match SearchRow::Flag. A
    // favourite outside the keg beer group, out of stock, with barcode and article but no tags
    // gives 1 + 2 + 8 + 16 = 27. coalesce turns an unknown comparison into 0, since one NULL term
    // would make the whole sum NULL. Missing texts are read as empty, and the Has flags keep them
    // apart from texts stored empty.
    static const QString select = QStringLiteral(
        "SELECT good_id, CAST(client_id AS BLOB), CAST(good_name AS BLOB), CAST(good_name_lower AS BLOB), "
        "CAST(coalesce(barcode_lower, '') AS BLOB), CAST(coalesce(article_lower, '') AS BLOB), "
        "CAST(coalesce(tags, '') AS BLOB), "
        "coalesce(is_favourite = 1, 0) + 2 * coalesce(marking_group IS NULL OR marking_group != ?, 0) "
        "+ 4 * coalesce(avial > 0 OR ignore_good_count > 0, 0) + 8 * (barcode_lower IS NOT NULL) "
        "+ 16 * (article_lower IS NOT NULL) + 32 * (tags IS NOT NULL) "
        "FROM goods WHERE good_id > ? ORDER BY good_id LIMIT ?;");
    Statement read(m_db, lockName, select);
    SearchRow row;
    // The three values follow the order of the "?" in the text: marking group, id, limit. `row` is
    // one object refilled at each step, so `take` must copy what it wants to keep beyond its call.
    const bool ok = read.within(within).add(GoodsQuery::KegBeer).add(afterId).add(limit).each([&](const QSqlQuery &q) {
        row.goodId = q.value(0).toLongLong();
        row.clientId = q.value(1).toByteArray();
        row.goodName = q.value(2).toByteArray();
        row.goodNameLower = q.value(3).toByteArray();
        row.barcodeLower = q.value(4).toByteArray();
        row.articleLower = q.value(5).toByteArray();
        row.tags = q.value(6).toByteArray();
        row.flags = quint8(q.value(7).toInt());
        return take(row);
    });
    if (!ok)
        setError(error, read);
    return ok;
}

// Column and JSON change in one statement because searches filter on `is_favourite` while page()
// returns the JSON. The number of rows changed is not looked at, so true does not prove that the
// good exists.
bool GoodsTable::setFavourite(const QString &clientId, const QString &goodId, int flag, const QString &good,
                              const QString &lockName, QString *error)
{
    Statement update(m_db, lockName,
                     QStringLiteral("UPDATE goods SET is_favourite = :is_favourite, good = :good "
                                    "WHERE client_id = :client_id AND good_id = :good_id;"));
    const bool ok = update.bind(QStringLiteral(":is_favourite"), flag)
                        .bind(QStringLiteral(":good"), good)
                        .bind(QStringLiteral(":client_id"), clientId)
                        .bind(QStringLiteral(":good_id"), goodId)
                        .write();
    if (!ok)
        setError(error, update);
    return ok;
}

// `avial` is in thousandths, so 2.5 units are passed as 2500, and `good` should carry the same
// stock. The good is found by id alone, whatever its shop.
bool GoodsTable::setStock(qint64 goodId, const QString &good, qint64 avial, const QString &lockName, QString *error)
{
    Statement update(m_db, lockName,
                     QStringLiteral("UPDATE 'goods' SET good = :good, avial = :avial WHERE good_id = :good_id;"));
    const bool ok = update.bind(QStringLiteral(":good"), good)
                        .bind(QStringLiteral(":avial"), avial)
                        .bind(QStringLiteral(":good_id"), goodId)
                        .write();
    if (!ok)
        setError(error, update);
    return ok;
}
