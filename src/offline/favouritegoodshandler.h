#pragma once

#include "http/abstracthttphandler.h"

class ProxyHandler;
class ThreadDb;

// Marks or unmarks a favourite item in the local catalogue, then lets the
// proxy pass the same request on to the backend, whose answer is the reply.
class FavouriteGoodsHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    FavouriteGoodsHandler(ProxyHandler *proxy, ThreadDb *goodsDb, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;

private:
    ProxyHandler *m_proxy;
    ThreadDb *m_goods;
};
