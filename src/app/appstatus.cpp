/*
 * Both accessors copy the string under one mutex, so a reader never sees it half replaced.
 */
#include "appstatus.h"

AppStatus &AppStatus::instance()
{
    static AppStatus status;
    return status;
}

QString AppStatus::staticVersion() const
{
    QMutexLocker lock(&m_mutex);
    return m_staticVersion;
}

void AppStatus::setStaticVersion(const QString &version)
{
    QMutexLocker lock(&m_mutex);
    m_staticVersion = version;
}
