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

    // The pending events come serialized already (the queue keeps them so):
    // the reply is written with an empty list, which the ready one then
    // takes the place of. A busy till's thousands of events cost a copy,
    // not a read of the table and a serialization at every request.
    const QJsonObject reply{
        {QStringLiteral("is_offline"), !isOnline()},
        {QStringLiteral("app_version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("login"), settings->pos()->lastUser()},
        {QStringLiteral("owner_id"), settings->quillbox()->clientId()},
        {QStringLiteral("pos_id"), settings->quillbox()->posId()},
        {QStringLiteral("not_uploaded_events"), queue.count},
        {QStringLiteral("current_upload_error"), queue.currentError},
        {QStringLiteral("not_uploaded_events_list"), QJsonArray()},
        {QStringLiteral("references_update_status_code"), int(status.referencesUpdateResultCode())},
        {QStringLiteral("references_update_status_description"), status.referencesUpdateResultDescription()},
    };
    response->setJson(200, QJsonDocument(reply));
    // Found by its key from quote to bracket: a quote inside a text value
    // is escaped, so no value can read the same.
    static const QByteArray emptyList = QByteArrayLiteral("\"not_uploaded_events_list\":[]");
    QByteArray body = response->body();
    const qsizetype at = body.indexOf(emptyList);
    if (at >= 0) {
        body.replace(at + emptyList.size() - 2, 2, queue.pendingList);
        response->setBody(body);
    }
    if (QUrlQuery(request->url()).hasQueryItem(QStringLiteral("startup")))
        emit startup();
}
