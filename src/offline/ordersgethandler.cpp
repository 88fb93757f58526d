/*
 * Looks up one stored sale by the number in the path and the request's shop, and answers with its
 * document, goods and payments as a single JSON object marked offline. It only reads the sales
 * table, and the route is served only while the backend is out of reach.
 */
#include "ordersgethandler.h"

#include <QDebug>
#include <QJsonArray>
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/salestable.h"

#include <QJsonDocument>
#include <QJsonObject>

OrdersGetHandler::OrdersGetHandler(EventQueue *, ThreadDb *referenceDb, QObject *parent)
    : AbstractHttpHandler(
          {{HttpMethods::HTTP_GET, QStringLiteral("/id(?<shop>[0-9]+)/webapi/stock/outcomes/([0-9]+)"),
            QStringLiteral("HTTP запрос передан обработчику получения списка продаж за последние 2 месяца"), Route::Open,
            Route::Offline}},
          parent)
    , m_reference(referenceDb)
{
}

void OrdersGetHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString lockName = QStringLiteral("OrdersGetHandler::handle");
    // Group 1 is the named shop, group 2 the sale: "/id7/webapi/stock/outcomes/42" gives "42".
    const QString outcomeId = request->routeMatch().captured(2);
    // The sale of this shop: another shop's sale with the same number is
    // not this cashier's to open.
    Sale sale;
    QString error;
    // `sale` is used only after Found::Row; a failed read and a missing sale both end here with
    // status 500 and differ in the text.
    switch (SalesTable(m_reference).byOutcomeId(outcomeId, request->shop(), lockName, &sale, &error)) {
    case ThreadDb::Found::Error:
        response->setText(500, error);
        return;
    case ThreadDb::Found::None:
        response->setText(500, QStringLiteral("Продажа %1 не найдена").arg(outcomeId));
        return;
    case ThreadDb::Found::Row:
        break;
    }
    // The columns hold JSON as text. Text that does not parse, or absent goods, becomes an empty
    // object or array, so the reply has all its fields.
    auto parsed = [](const QString &text) { return QJsonDocument::fromJson(text.toUtf8()); };
    const QJsonObject reply{{QStringLiteral("is_offline"), true},
                            {QStringLiteral("outcome"), parsed(sale.outcome).object()},
                            {QStringLiteral("goods"), parsed(sale.goods.value_or(QString())).array()},
                            {QStringLiteral("payments"), parsed(sale.payments).array()}};
    response->setJson(200, QJsonDocument(reply));
}
