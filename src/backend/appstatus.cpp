/*
 * Holds the status values behind one mutex, so threads can write and read them through the
 * accessors here. referencesUpdating() and referencesUpdated() translate the course of an update
 * into a code and a text, and storing the text also emits the change signal.
 */
#include "appstatus.h"

#include <QDebug>

AppStatus &AppStatus::instance()
{
    // C++ initialises a local static once, even when several threads make the first call together.
    static AppStatus status;
    return status;
}

QStringList AppStatus::databaseProblems() const
{
    // The returned copy is made before the lock is released.
    QMutexLocker lock(&m_mutex);
    return m_databaseProblems;
}

void AppStatus::setDatabaseProblems(const QStringList &problems)
{
    QMutexLocker lock(&m_mutex);
    m_databaseProblems = problems;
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

AppStatus::RefUpdateStatus AppStatus::referencesUpdateResultCode() const
{
    QMutexLocker lock(&m_mutex);
    return m_refCode;
}

QString AppStatus::referencesUpdateResultDescription() const
{
    QMutexLocker lock(&m_mutex);
    return m_refDescription;
}

void AppStatus::setReferencesUpdateResultCode(AppStatus::RefUpdateStatus code)
{
    qDebug().noquote() << QStringLiteral("setReferencesUpdateResultCode(%1)").arg(int(code));
    QMutexLocker lock(&m_mutex);
    m_refCode = code;
}

void AppStatus::setReferencesUpdateResultDescription(const QString &text)
{
    {
        QMutexLocker lock(&m_mutex);
        m_refDescription = text;
    }
    // Emitted outside the lock: QMutex is not recursive by default, so a directly connected slot
    // that reads the status would otherwise deadlock.
    emit referencesUpdateChanged(text);
}

void AppStatus::referencesUpdating()
{
    // The code goes first because setting the text emits the signal; a directly connected slot
    // then already finds the new code.
    setReferencesUpdateResultCode(Updating);
    setReferencesUpdateResultDescription(QStringLiteral("Справочники обновляются ..."));
}

void AppStatus::referencesUpdated(const QDateTime &lastUpdate)
{
    if (lastUpdate.isNull()) {
        setReferencesUpdateResultCode(UpdateFailed);
        setReferencesUpdateResultDescription(QStringLiteral("Ошибка при обновлении справочников"));
        return;
    }
    setReferencesUpdateResultCode(Updated);
    setReferencesUpdateResultDescription(QStringLiteral("Справочники успешно обновлены: ")
                                         + lastUpdate.toString(Qt::TextDate));
}

QStringList AppStatus::simulatedDevices() const
{
    QMutexLocker lock(&m_mutex);
    return m_simulatedDevices;
}

void AppStatus::setSimulatedDevices(const QStringList &devices)
{
    QMutexLocker lock(&m_mutex);
    m_simulatedDevices = devices;
}
