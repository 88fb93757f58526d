/*
 * Returns the session kept in the settings if its last update is recent enough.
 */
#include "lastactivesession.h"

#include "settings/possettings.h"

#include <QDateTime>
#include <QDebug>

QString lastActiveSession(const PosSettings *pos, qint64 nowUtcSeconds)
{
    qDebug().noquote() << "Ищем последнюю активную сессию";
    if (nowUtcSeconds < 0)
        nowUtcSeconds = QDateTime::currentSecsSinceEpoch();
    const qint64 updated = pos->lastSessionUpdate();
    // The bound is strict: at 1000000 an update at 913601 still counts, and one at 913600 is too
    // old.
    if (updated > nowUtcSeconds - 86400) {
        const QString session = pos->lastSession();
        qDebug().noquote() << QStringLiteral("Найдена активная сессия (%1)").arg(session.size());
        return session;
    }
    qDebug().noquote() << "Активной сессии не найдено";
    return {};
}
