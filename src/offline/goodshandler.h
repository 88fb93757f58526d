#pragma once

#include "http/abstracthttphandler.h"
#include "offline/goodsindex.h"

class QJsonArray;
class QUrlQuery;

class ThreadDb;

// The cashier's goods search, answered from the local catalogue in every
// connectivity state: by name, barcode or article, by tags, favourites
// only, and the weight barcodes printed by the shop's scales.
class GoodsHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    // Without an index every search takes the plain statement.
    GoodsHandler(ThreadDb *goodsDb, GoodsIndex *index, QObject *parent = nullptr);

    // The route and the query: alcohol goods are asked at the same path.
    bool canHandle(HttpRequest *request) override;
    void handle(HttpRequest *request, HttpResponse *response) override;

    // The search text as the catalogue compares it: lower case, trimmed,
    // "+" as a space, nothing but word characters and spaces.
    static QString searchText(const QString &search);
    // The search a request asks for.
    static GoodsQuery queryOf(const QUrlQuery &query, const QString &shop);

private:
    // Answers a weight barcode from the article it carries; false when the
    // search goes on as ordinary text.
    bool answerWeightBarcode(const QString &text, const QString &shop, HttpResponse *response);

    // The page and the number of matches, from the index when it is up to
    // date with the table, else from the plain statement.
    bool findIndexed(const GoodsQuery &query, QJsonArray *goods, qint64 *count);
    bool findPlain(const GoodsQuery &query, QJsonArray *goods, qint64 *count);

    ThreadDb *m_goods;
    GoodsIndex *m_index;
};
