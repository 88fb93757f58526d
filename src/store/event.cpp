#include "event.h"

#include "app/settings/settings.h"
#include "threaddb.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <atomic>

Event::Event(const QString &eventUid, const QString &objectUid, int eventType, const QString &session,
             const QString &clientId, const QJsonDocument &json)
    : event_uid(eventUid.isEmpty() ? newUid() : eventUid)
    , object_uid(objectUid)
    , session(session)
    , client_id(clientId)
    , event_type(eventType)
    , json(json)
{
}

QString Event::newUid()
{
    static std::atomic<qint64> last{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 previous = last.load();
    qint64 next = 0;
    do {
        next = qMax(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, next));
    const Settings *settings = Settings::global();
    const QString posId = settings ? settings->quillbox()->posId() : QString();
    return posId + QLatin1Char('.') + QString::number(next);
}

QString Event::description() const
{
    return QStringLiteral("event %1:\n\t session = %2\n\t client_id = %3\n\t event_type = %4\n\t event_time = %5\n\n")
        .arg(event_uid)
        .arg(session.size())
        .arg(client_id)
        .arg(event_type)
        .arg(event_time);
}

bool Event::upload_complete(ThreadDb *queue, const QString &eventUid)
{
    const QString lockName = QStringLiteral("Event::upload_complete");
    QSqlQuery update = queue->query();
    update.prepare(QStringLiteral("UPDATE 'events_queue' SET uploaded = 1 WHERE event_uid = :event_uid;"));
    update.bindValue(QStringLiteral(":event_uid"), eventUid);
    if (queue->exec(update, lockName))
        return true;
    qWarning().noquote() << "Произошла ошибка при записи информации об успешной выгрузке события " << eventUid
                         << "Error: " << update.lastError().text();
    upload_error(queue, eventUid,
                 QStringLiteral("Event::upload_complete: Ошибка сохранения события после успешной выгрузки"));
    return false;
}

bool Event::upload_error(ThreadDb *queue, const QString &eventUid, const QString &text)
{
    const QString lockName = QStringLiteral("Event::upload_error");
    QSqlQuery update = queue->query();
    update.prepare(QStringLiteral("UPDATE 'events_queue' SET error = :error_text WHERE event_uid = :event_uid;"));
    update.bindValue(QStringLiteral(":error_text"), text);
    update.bindValue(QStringLiteral(":event_uid"), eventUid);
    if (queue->exec(update, lockName))
        return true;
    qWarning().noquote() << "Ошибка записи информации об ошибке выгрузки события " << eventUid << "Error: "
                         << update.lastError().text();
    return false;
}
