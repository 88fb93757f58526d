#include "ordersgethandler.h"

#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/salestable.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

OrdersGetHandler::OrdersGetHandler(EventQueue *, ThreadDb *referenceDb, QObject *parent)
    : AbstractHttpHandler(parent)
    , m_reference(referenceDb)
    , m_matcher(HttpMethods::HTTP_GET, QStringLiteral("/id([0-9]+)/webapi/stock/outcomes/([0-9]+)"))
{
}

bool OrdersGetHandler::canHandle(HttpRequest *request)
{
    if (isOnline() || !m_matcher.matches(*request))
        return false;
    qDebug().noquote() << "HTTP запрос передан обработчику получения списка продаж за последние 2 месяца";
    return true;
}

void OrdersGetHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString lockName = QStringLiteral("OrdersGetHandler::handle");
    QRegularExpressionMatch match;
    m_matcher.matches(*request, &match);
    // The sale of this shop: another shop's sale with the same number is
    // not this cashier's to open.
    Sale sale;
    QString error;
    switch (SalesTable(m_reference).byOutcomeId(match.captured(2), match.captured(1), lockName, &sale, &error)) {
    case ThreadDb::Found::Error:
        response->setText(500, error);
        return;
    case ThreadDb::Found::None:
        response->setText(500, QStringLiteral("Продажа %1 не найдена").arg(match.captured(2)));
        return;
    case ThreadDb::Found::Row:
        break;
    }
    auto parsed = [](const QString &text) { return QJsonDocument::fromJson(text.toUtf8()); };
    const QJsonObject reply{{QStringLiteral("is_offline"), true},
                            {QStringLiteral("outcome"), parsed(sale.outcome).object()},
                            {QStringLiteral("goods"), parsed(sale.goods.value_or(QString())).array()},
                            {QStringLiteral("payments"), parsed(sale.payments).array()}};
    response->setJson(200, QJsonDocument(reply));
}
