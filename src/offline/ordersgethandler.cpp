#include "ordersgethandler.h"

#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/threaddb.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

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
    QSqlQuery select = m_reference->query();
    select.prepare(QStringLiteral("SELECT * FROM outcomes WHERE outcome_id = :outcome_id AND client_id = :client_id;"));
    select.bindValue(QStringLiteral(":outcome_id"), match.captured(2).toLongLong());
    select.bindValue(QStringLiteral(":client_id"), match.captured(1));
    QSqlRecord row;
    switch (m_reference->selectOne(select, lockName, &row)) {
    case ThreadDb::Found::Error:
        response->setText(500, select.lastError().text());
        return;
    case ThreadDb::Found::None:
        response->setText(500, QStringLiteral("Продажа %1 не найдена").arg(match.captured(2)));
        return;
    case ThreadDb::Found::Row:
        break;
    }
    auto parsed = [&row](const char *column) {
        return QJsonDocument::fromJson(row.value(QLatin1String(column)).toString().toUtf8());
    };
    const QJsonObject reply{{QStringLiteral("is_offline"), true},
                            {QStringLiteral("outcome"), parsed("outcome").object()},
                            {QStringLiteral("goods"), parsed("goods").array()},
                            {QStringLiteral("payments"), parsed("payments").array()}};
    response->setJson(200, QJsonDocument(reply));
}
