#pragma once

#include "http/abstracthttphandler.h"
#include "http/requestmatcher.h"


class ThreadDb;

// The cashier's goods search, answered from the local catalogue in every
// connectivity state: by name, barcode or article, by tags, favourites
// only, and the weight barcodes printed by the shop's scales.
class GoodsHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    GoodsHandler(ThreadDb *goodsDb, QObject *parent = nullptr);

    bool canHandle(HttpRequest *request) override;
    void handle(HttpRequest *request, HttpResponse *response) override;

    // The search text as the catalogue compares it: lower case, trimmed,
    // "+" as a space, nothing but word characters and spaces.
    static QString searchText(const QString &search);

private:
    // Answers a weight barcode from the article it carries; false when the
    // search goes on as ordinary text.
    bool answerWeightBarcode(const QString &text, const QString &shop, HttpResponse *response);

    ThreadDb *m_goods;
    RequestMatcher m_matcher;
};
