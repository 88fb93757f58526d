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
    : AbstractHttpHandler({{-1, QStringLiteral("/quillbox_common/dedovo/off/status"),
                            QStringLiteral("HTTP запрос передан обработчику статуса приложения")}},
                          parent)
    , m_sysDb(sysDb)
    , m_queue(queue)
{
}

void StatusHandler::handle(HttpRequest *request, HttpResponse *response)
{
    const Settings *settings = Settings::global();
    const AppStatus &status = AppStatus::instance();
    const EventQueue::Snapshot queue = m_queue ? m_queue->snapshot() : EventQueue::Snapshot();

    // The reply is built again only when something it shows has changed:
    // the front end polls it, and between two polls it mostly reads the same.
    Inputs inputs{!isOnline(),
                  QCoreApplication::applicationVersion(),
                  settings->pos()->lastUser(),
                  settings->quillbox()->clientId(),
                  settings->quillbox()->posId(),
                  queue.count,
                  queue.currentError,
                  queue.pendingList,
                  int(status.referencesUpdateResultCode()),
                  status.referencesUpdateResultDescription(),
                  status.databaseProblems(),
                  status.simulatedDevices()};
    if (m_reply.isEmpty() || !(inputs == m_inputs)) {
        m_inputs = std::move(inputs);
        m_reply = replyBody(m_inputs);
    }
    response->setJson(200, m_reply);
    if (QUrlQuery(request->url()).hasQueryItem(QStringLiteral("startup")))
        emit startup();
}

QByteArray StatusHandler::replyBody(const Inputs &in)
{
    // The pending events come serialized already (the queue keeps them so):
    // the reply is written with an empty list, which the ready one then
    // takes the place of. A busy till's thousands of events cost a copy,
    // not a read of the table and a serialization at every request.
    const QJsonObject reply{
        {QStringLiteral("is_offline"), in.offline},
        {QStringLiteral("app_version"), in.version},
        {QStringLiteral("login"), in.login},
        {QStringLiteral("owner_id"), in.ownerId},
        {QStringLiteral("pos_id"), in.posId},
        {QStringLiteral("not_uploaded_events"), in.pendingCount},
        {QStringLiteral("current_upload_error"), in.uploadError},
        {QStringLiteral("not_uploaded_events_list"), QJsonArray()},
        {QStringLiteral("references_update_status_code"), in.referencesCode},
        {QStringLiteral("references_update_status_description"), in.referencesDescription},
        {QStringLiteral("database_errors"), QJsonArray::fromStringList(in.databaseProblems)},
        // Documents made through these are not real: whoever reads the
        // status is told.
        {QStringLiteral("simulated_devices"), QJsonArray::fromStringList(in.simulatedDevices)},
    };
    QByteArray body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    // Found by its key from quote to bracket: a quote inside a text value
    // is escaped, so no value can read the same.
    static const QByteArray emptyList = QByteArrayLiteral("\"not_uploaded_events_list\":[]");
    const qsizetype at = body.indexOf(emptyList);
    if (at >= 0)
        body.replace(at + emptyList.size() - 2, 2, in.pendingList);
    return body;
}
