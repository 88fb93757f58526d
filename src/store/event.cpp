/*
 * Builds queue events and the uids that order them, and renders an event as log text; the
 * constructor calls newUid() when it is given an empty uid.
 */
#include "event.h"

#include "settings/settings.h"

#include <QDateTime>
#include <QDebug>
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
        // With last at 1000 and the clock at 1000, or set back to 990, this gives 1001. A failed
        // exchange reloads previous, so a racing thread computes again from the newer value.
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
