#include "statushandler.h"

#include "backend/appstatus.h"
#include "settings/settings.h"
#include "http/httprequest.h"
#include "http/httpresponse.h"
#include "sync/eventqueue.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

StatusHandler::StatusHandler(ThreadDb *sysDb, EventQueue *queue, QObject *parent)
    : AbstractHttpHandler(parent)
    , m_sysDb(sysDb)
    , m_queue(queue)
{
}

bool StatusHandler::canHandle(HttpRequest *request)
{
    if (request->path() != QLatin1String("/quillbox_common/dedovo/off/status"))
        return false;
    qDebug().noquote() << "HTTP запрос передан обработчику статуса приложения";
    return true;
}

void StatusHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const Settings *settings = Settings::global();
    const AppStatus &status = AppStatus::instance();
    const EventQueue::Snapshot queue = m_queue ? m_queue->snapshot() : EventQueue::Snapshot();

    QJsonArray events;
    const QList<Event> pending = m_queue ? m_queue->notUploadedEventList() : QList<Event>();
    for (const Event &event : pending)
        events.append(QJsonObject{{QStringLiteral("event_type"), event.event_type},
                                  {QStringLiteral("event_json"), event.json.object()}});

    const QJsonObject reply{
        {QStringLiteral("is_offline"), !isOnline()},
        {QStringLiteral("app_version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("login"), settings->pos()->lastUser()},
        {QStringLiteral("owner_id"), settings->quillbox()->clientId()},
        {QStringLiteral("pos_id"), settings->quillbox()->posId()},
        {QStringLiteral("not_uploaded_events"), queue.count},
        {QStringLiteral("current_upload_error"), queue.currentError},
        {QStringLiteral("not_uploaded_events_list"), events},
        {QStringLiteral("references_update_status_code"), int(status.referencesUpdateResultCode())},
        {QStringLiteral("references_update_status_description"), status.referencesUpdateResultDescription()},
    };
    response->setJson(200, QJsonDocument(reply));
    if (QUrlQuery(request->url()).hasQueryItem(QStringLiteral("startup")))
        emit startup();
}
