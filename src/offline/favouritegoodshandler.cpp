#include "favouritegoodshandler.h"

#include "backend/proxyhandler.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/threaddb.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

namespace {
void replyError(HttpResponse *response)
{
    response->setStatus(500);
    response->setBody(QByteArrayLiteral("error"));
}
} // namespace

FavouriteGoodsHandler::FavouriteGoodsHandler(ProxyHandler *proxy, ThreadDb *goodsDb, QObject *parent)
    : AbstractHttpHandler(parent)
    , m_proxy(proxy)
    , m_goods(goodsDb)
    , m_matcher(HttpMethods::HTTP_POST, QStringLiteral("/id([0-9]+)/good([0-9]+)_set_favourite.php"))
{
}

bool FavouriteGoodsHandler::canHandle(HttpRequest *request)
{
    if (!m_matcher.matches(*request))
        return false;
    qDebug().noquote() << "HTTP запрос передан обработчику избранного";
    return true;
}

void FavouriteGoodsHandler::handle(HttpRequest *request, HttpResponse *response)
{
    QRegularExpressionMatch match;
    m_matcher.matches(*request, &match);
    const QString shop = match.captured(1);
    const QString goodId = match.captured(2);
    // The flag comes as text; anything else (a number too) counts as 0.
    const int flag = QJsonDocument::fromJson(request->body()).object().value(QStringLiteral("flag")).toString().toInt();

    QSqlQuery select = m_goods->query();
    select.prepare(QStringLiteral("SELECT good FROM goods WHERE client_id = :client_id AND good_id = :good_id;"));
    select.bindValue(QStringLiteral(":client_id"), shop);
    select.bindValue(QStringLiteral(":good_id"), goodId);
    if (!m_goods->exec(select, QStringLiteral("exists_good_query"))) {
        qWarning().noquote() << QStringLiteral("Ошибка поиска товара") + goodId + QLatin1Char(':') << select.lastError().text();
        replyError(response);
        return;
    }
    if (!m_goods->first(select, QStringLiteral("exists_good_query"), true)) {
        qWarning().noquote() << QStringLiteral("Не найден товар ") + goodId;
        replyError(response);
        return;
    }
    QJsonObject good = QJsonDocument::fromJson(select.value(0).toString().toUtf8()).object();
    select.finish();
    good.insert(QStringLiteral("is_favourite"), flag != 0);

    QSqlQuery update = m_goods->query();
    update.prepare(QStringLiteral(
        "UPDATE goods SET is_favourite = :is_favourite, good = :good WHERE client_id = :client_id AND good_id = :good_id;"));
    update.bindValue(QStringLiteral(":is_favourite"), flag);
    update.bindValue(QStringLiteral(":good"), QString::fromUtf8(QJsonDocument(good).toJson(QJsonDocument::Compact)));
    update.bindValue(QStringLiteral(":client_id"), shop);
    update.bindValue(QStringLiteral(":good_id"), goodId);
    if (!m_goods->exec(update, QStringLiteral("good_update_query"))) {
        qWarning().noquote() << "Ошибка установки избранного товара в локальном приложении:" << update.lastError().text();
        replyError(response);
        return;
    }
    // The backend keeps favourites too: the proxy forwards the same request
    // and its answer is the reply.
    m_proxy->handle(request, response);
}
