/*
 * Puts the current shift's id into a shift close that lacks one, before it is uploaded. prePush()
 * either passes the event straight on or asks the backend for the shift and finishes in the
 * reply's callback; in both cases the result goes to done.
 */
#include "shiftpusher.h"

#include "settings/settings.h"
#include "backend/backendrequest.h"
#include "store/lastactivesession.h"

#include <QDebug>
#include <QJsonObject>

ShiftPusher::ShiftPusher(QObject *parent)
    : QObject(parent)
{
}

// Only a numeric 0 counts as no shift; a string, even "0", counts as named.
bool ShiftPusher::hasShiftId(const QJsonObject &close)
{
    const QJsonValue sid = close.value(QStringLiteral("sid"));
    return !(sid.isUndefined() || sid.isNull() || (sid.isDouble() && sid.toDouble() == 0));
}

void ShiftPusher::prePush(const Event &event, QObject *context, std::function<void(bool, const Event &)> done)
{
    if (hasShiftId(event.json.object())) {
        done(true, event);
        return;
    }
    const Settings *settings = Settings::global();
    BackendRequest request =
        BackendRequest::get(QStringLiteral("/%1/retail/shift_status.php").arg(settings->quillbox()->clientId()), m_timeoutMs);
    request.query = QStringLiteral("id=%1").arg(settings->quillbox()->posId());
    request.session = lastActiveSession(settings->pos());
    const BackendClient client;
    const QString url = client.urlFor(request.path, request.query).toString();
    // The event, url and done are captured by value because prePush() has returned by the time the
    // reply arrives.
    client.start(request, context, [event, url, done = std::move(done)](const BackendReply &reply) {
        bool isObject = false;
        const QJsonObject status = reply.ok() ? reply.jsonObject(&isObject) : QJsonObject();
        // A successful reply whose body is not a JSON object is treated like a failed one.
        if (!reply.ok() || !isObject) {
            const QString error = reply.timedOut ? QStringLiteral("timeout") : reply.errorName();
            qCritical().noquote() << QStringLiteral("Ошибка обновления информации о смене. Error: %1, status code: %2")
                                         .arg(error)
                                         .arg(reply.status);
            qWarning().noquote() << "Закрытие смены без номера смены ждёт ответа сервера о текущей смене"
                                 << event.event_uid;
            done(false, event);
            return;
        }
        qDebug().noquote() << "Получен ответ " + url;
        Event ready = event;
        // object() returns a copy, so the changed object has to be wrapped in a new document to
        // reach the event.
        QJsonObject close = event.json.object();
        close.insert(QStringLiteral("sid"), status.value(QStringLiteral("id")).toVariant().toInt());
        ready.json = QJsonDocument(close);
        done(true, ready);
    });
}
