/*
 * Answers two requests about shifts. Closing checks the shop and the body, works out which shift
 * is meant, queues the posted document and, only once the queue has taken it, replies with the
 * uids, the close time and the page to go to. The status request gets a fixed document and needs
 * no queue.
 */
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

// Closing a shift is a document for the backend: only the till's pages. Its
// claim is not logged.
ShiftCloseHandler::ShiftCloseHandler(EventQueue *queue, QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_POST, QStringLiteral("/id(?<shop>[0-9]+)/addons/rorero_varori/close.php"),
                            QString(), Route::Guarded}},
                          parent)
    , m_queue(queue)
{
}

void ShiftCloseHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const QString session = request->cookie(QStringLiteral("session"));
    const QString clientId = request->shop();
    if (clientId.isEmpty()) {
        qWarning().noquote() << "Отсутсвует client id в url запроса";
        response->setText(400, QStringLiteral("Отсутсвует client id в url запроса"));
        return;
    }
    const QJsonDocument body = QJsonDocument::fromJson(request->body());
    if (!body.isObject()) {
        qWarning().noquote() << "JSON-запрос не содержит объекта";
        response->setText(400, QStringLiteral("Valid json object not found"));
        return;
    }
    const QJsonObject close = body.object();
    const int posId = close.value(QStringLiteral("id")).toInt();
    // toInt() gives 0 for a missing sid or id instead of failing, so such a post is still queued.
    // The resulting uid goes into the event and back to the front end as shift_uid, so both name
    // the same shift.
    const Shift shift = Shift::closing(close.value(QStringLiteral("sid")).toInt(), posId, clientId);

    // A time the front end sends is kept as it is; none (or 0) is now.
    const double sent = close.value(QStringLiteral("close_time")).toDouble();
    // Testing for at least 1 also keeps negative values away from the unsigned cast, which is
    // undefined for them. A posted 1700000000000 is kept; a missing value, 0 or -5 gives the
    // current time in milliseconds.
    const quint64 closeTime = sent >= 1 ? quint64(sent) : quint64(QDateTime::currentMSecsSinceEpoch());

    const Event event(Event::newUid(), shift.uid, Event::SHIFT_CLOSE, session, clientId, body);
    if (!m_queue->addOne(event)) {
        qWarning().noquote() << "Не удалось поместить событие закрытия смены в очередь";
        response->setText(500, QStringLiteral("Не удалось поместить событие закрытия смены в очередь"));
        return;
    }
    // The close time worked out above appears only in this reply, as text; the queued event holds
    // the body exactly as posted.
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
    : AbstractHttpHandler({{HttpMethods::HTTP_GET, QStringLiteral("/id(?<shop>[0-9]+)/retail/shift_status.php"),
                            QStringLiteral("HTTP запрос передан обработчику запроса состояния смены"), Route::Open,
                            Route::Offline}},
                          parent)
{
}

void ShiftStatusHandler::handle(HttpRequest *, HttpResponse *response)
{
    // The same values for each request: neither the request nor any stored shift is looked at. The
    // cash member is a text while the other members are numbers.
    const QJsonObject status{
        {QStringLiteral("opened_date"), 0}, {QStringLiteral("close_date"), 0}, {QStringLiteral("cash_start"), 0},
        {QStringLiteral("id"), 0},          {QStringLiteral("cash"), QStringLiteral("---")},
        {QStringLiteral("is_offline"), 0},
    };
    response->setJson(200, QJsonDocument(status));
}
