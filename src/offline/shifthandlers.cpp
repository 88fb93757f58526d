#include "shifthandlers.h"

#include "settings/settings.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "store/event.h"
#include "sync/eventqueue.h"
#include "store/shift.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

ShiftCloseHandler::ShiftCloseHandler(EventQueue *queue, QObject *parent)
    : AbstractHttpHandler(parent)
    , m_queue(queue)
    , m_matcher(HttpMethods::HTTP_POST, QStringLiteral("/id([0-9]+)/addons/rorero_varori/close.php"))
{
}

bool ShiftCloseHandler::canHandle(HttpRequest *request)
{
    return m_matcher.matches(*request);
}

bool ShiftCloseHandler::isGuarded(const HttpRequest &) const
{
    return true;
}

void ShiftCloseHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString session = request->cookie(QStringLiteral("session"));
    static const QRegularExpression shopPath(QStringLiteral("\\A/id([0-9]+)/.*\\z"));
    const QRegularExpressionMatch shop = shopPath.match(request->path());
    if (!shop.hasMatch()) {
        qWarning().noquote() << "Отсутсвует client id в url запроса";
        response->setText(400, QStringLiteral("Отсутсвует client id в url запроса"));
        return;
    }
    const QString clientId = shop.captured(1);
    const QJsonDocument body = QJsonDocument::fromJson(request->body());
    if (!body.isObject()) {
        qWarning().noquote() << "JSON-запрос не содержит объекта";
        response->setText(400, QStringLiteral("Valid json object not found"));
        return;
    }
    const QJsonObject close = body.object();
    const int posId = close.value(QStringLiteral("id")).toInt();
    const Shift shift = Shift::closing(close.value(QStringLiteral("sid")).toInt(), posId, clientId);

    // A time the front end sends is kept as it is; none (or 0) is now.
    const double sent = close.value(QStringLiteral("close_time")).toDouble();
    const quint64 closeTime = sent >= 1 ? quint64(sent) : quint64(QDateTime::currentMSecsSinceEpoch());

    const Event event(Event::newUid(), shift.uid, Event::SHIFT_CLOSE, session, clientId, body);
    if (!m_queue->addOne(event)) {
        qWarning().noquote() << "Не удалось поместить событие закрытия смены в очередь";
        response->setText(500, QStringLiteral("Не удалось поместить событие закрытия смены в очередь"));
        return;
    }
    const QJsonObject reply{
        {QStringLiteral("uid"), event.event_uid},
        {QStringLiteral("shift_uid"), shift.uid},
        {QStringLiteral("close_time"), QString::number(closeTime)},
        {QStringLiteral("action"), QStringLiteral("redirect")},
        {QStringLiteral("url"), Settings::global()->appServer()->frontPage(QString::number(posId))},
    };
    response->setJson(200, QJsonDocument(reply));
}

ShiftStatusHandler::ShiftStatusHandler(QObject *parent)
    : AbstractHttpHandler(parent)
    , m_matcher(HttpMethods::HTTP_GET, QStringLiteral("/id([0-9]+)/retail/shift_status.php"))
{
}

bool ShiftStatusHandler::canHandle(HttpRequest *request)
{
    if (isOnline() || !m_matcher.matches(*request))
        return false;
    qDebug().noquote() << "HTTP запрос передан обработчику запроса состояния смены";
    return true;
}

void ShiftStatusHandler::handle(HttpRequest *, HttpResponse *response)
{
    const QJsonObject status{
        {QStringLiteral("opened_date"), 0}, {QStringLiteral("close_date"), 0}, {QStringLiteral("cash_start"), 0},
        {QStringLiteral("id"), 0},          {QStringLiteral("cash"), QStringLiteral("---")},
        {QStringLiteral("is_offline"), 0},
    };
    response->setJson(200, QJsonDocument(status));
}
