/*
 * Sets or clears the favourite mark of one item. The item is looked up in the local catalogue, its
 * mark is saved there, and only then does the request go to the proxy, which fills in the
 * response. Any local failure ends with a 500, and the proxy is not called.
 */
#include "favouritegoodshandler.h"

#include "backend/proxyhandler.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/goodstable.h"
#include "store/threaddb.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
void replyError(HttpResponse *response)
{
    response->setStatus(500);
    response->setBody(QByteArrayLiteral("error"));
}
} // namespace

FavouriteGoodsHandler::FavouriteGoodsHandler(ProxyHandler *proxy, ThreadDb *goodsDb, QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_POST, QStringLiteral("/id(?<shop>[0-9]+)/good([0-9]+)_set_favourite.php"),
                            QStringLiteral("HTTP запрос передан обработчику избранного"), Route::Guarded}},
                          parent)
    , m_proxy(proxy)
    , m_goods(goodsDb)
{
}

void FavouriteGoodsHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString shop = request->shop();
    // Named groups are numbered as well, so the shop is group 1 and the item group 2:
    // /id12/good345_set_favourite.php gives shop 12 and item 345.
    const QString goodId = request->routeMatch().captured(2);
    // The flag comes as text; anything else (a number too) counts as 0.
    const int flag = QJsonDocument::fromJson(request->body()).object().value(QStringLiteral("flag")).toString().toInt();

    GoodsTable table(m_goods);
    Good stored;
    QString error;
    // An unknown item is refused like a database error, with the same reply; only the log tells
    // the two apart.
    switch (table.byShopAndId(shop, goodId, QStringLiteral("exists_good_query"), &stored, &error)) {
    case ThreadDb::Found::Error:
        qWarning().noquote() << QStringLiteral("Ошибка поиска товара") + goodId + QLatin1Char(':') << error;
        replyError(response);
        return;
    case ThreadDb::Found::None:
        qWarning().noquote() << QStringLiteral("Не найден товар ") + goodId;
        replyError(response);
        return;
    case ThreadDb::Found::Row:
        break;
    }
    // The mark is kept twice, as a value of its own and inside the item's JSON, so both are handed
    // to one update and stay in agreement. A flag of "1" gives 1 and true, while "abc" gives 0 and
    // false.
    QJsonObject good = stored.object();
    good.insert(QStringLiteral("is_favourite"), flag != 0);
    if (!table.setFavourite(shop, goodId, flag, QString::fromUtf8(QJsonDocument(good).toJson(QJsonDocument::Compact)),
                            QStringLiteral("good_update_query"), &error)) {
        qWarning().noquote() << "Ошибка установки избранного товара в локальном приложении:" << error;
        replyError(response);
        return;
    }
    // The backend keeps favourites too: the proxy forwards the same request
    // and its answer is the reply.
    m_proxy->handle(request, response);
}
