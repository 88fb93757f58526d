#pragma once

#include <optional>

#include "statement.h"

#include "goodsquery.h"
#include "tableschema.h"
#include "threaddb.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

class Transaction;

// One good of the shop's catalogue (goods.db, `goods`) with the searchable
// forms of its name, article, barcodes and tags. `good` is the backend's
// object as JSON text.
struct Good
{
    QString clientId;
    qint64 goodId = 0;
    QString good;
    QString goodName;
    QString article;
    QVariant barcode; // NULL when the backend has none
    int isFavourite = 0;
    QString goodNameLower;
    QString articleLower;
    QString barcodeLower;
    QString tags;
    qint64 avial = 0; // stock × 1000
    int isAlcohol = 0;
    int isBeer = 0;
    QString markingGroup;
    int ignoreGoodCount = 0;

    QJsonObject object() const;
};

// The `goods` table: the only place that knows its columns. Searches give a
// condition built from the cashier's input with every value bound.
class GoodsTable
{
public:
    static TableSchema schema();
    // A scale's label names the good by its article: found at once, not by
    // reading the whole catalogue.
    static TableSchema articleIndexSchema();
    explicit GoodsTable(ThreadDb *db)
        : m_db(db)
    {
    }

    // A page of a catalogue is thousands of rows: the writes of one table
    // object are prepared once and run again for each row.
    bool replace(const Good &good, const QString &lockName, const Transaction &within, QString *error = nullptr);
    bool remove(const QString &clientId, qint64 goodId, const QString &lockName, const Transaction &within,
                QString *error = nullptr);

    ThreadDb::Found byId(qint64 goodId, const QString &lockName, Good *good, QString *error = nullptr);
    ThreadDb::Found byShopAndId(const QString &clientId, const QString &goodId, const QString &lockName, Good *good,
                                QString *error = nullptr);
    ThreadDb::Found byArticle(const QString &article, const QString &clientId, const QString &lockName, Good *good,
                              QString *error = nullptr);

    // The page of the goods a search asks for, by name then id, so that
    // pages never overlap; and the number of goods it matches.
    bool page(const GoodsQuery &query, const QString &lockName, QList<QJsonObject> *goods, QString *error);
    bool count(const GoodsQuery &query, const QString &lockName, qint64 *count, QString *error);
    // The goods' objects by id, inside the caller's transaction.
    bool objectsOf(const QList<qint64> &ids, const QString &lockName, const Transaction &within,
                   QList<QJsonObject> *goods, QString *error);

    // The searchable columns of the goods after `afterId`, in id order, at
    // most `limit`, read inside the caller's transaction and handed over as
    // they are read (text as the stored UTF-8 bytes, which is how SQLite
    // compares it). Every condition that is not a text search is worked out
    // by SQLite itself, so NULLs and odd stored values count exactly as in a
    // search by statement. `take` returns false to stop.
    struct SearchRow
    {
        enum Flag : quint8 {
            Favourite = 1,
            NotKegBeer = 2,
            InStock = 4,
            HasBarcode = 8,
            HasArticle = 16,
            HasTags = 32,
        };
        qint64 goodId = 0;
        QByteArray clientId;
        QByteArray goodName;
        QByteArray goodNameLower;
        QByteArray barcodeLower;
        QByteArray articleLower;
        QByteArray tags;
        quint8 flags = 0;
    };
    bool searchRows(qint64 afterId, int limit, const QString &lockName, const Transaction &within,
                    const std::function<bool(const SearchRow &)> &take, QString *error);

    bool setFavourite(const QString &clientId, const QString &goodId, int flag, const QString &good,
                      const QString &lockName, QString *error);
    bool setStock(qint64 goodId, const QString &good, qint64 avial, const QString &lockName, QString *error);

private:
    ThreadDb::Found find(const QString &where, const QVariantList &values, const QString &lockName, Good *good,
                         QString *error);

    ThreadDb *m_db;
    std::optional<Statement> m_replace;
    std::optional<Statement> m_remove;
};
