/*
 * Gives the settings sections typed access to one group of the QSettings store. The typed readers
 * go through rawValue() and return the caller's fallback when a value is absent or unusable;
 * passwords pass through a cipher on their way in and out. One mutex per section guards both the
 * QSettings object and the cipher calls, and the public-facing helpers take it themselves, so
 * callers inside the class must not already hold it.
 */
#include "settingssection.h"

#include <QDebug>
#include <QMutexLocker>

SettingsSection::SettingsSection(const QString &group, QObject *parent)
    : QObject(parent)
    , m_group(group)
{
    // The group stays open for the object's lifetime, so every key below is relative to it.
    m_settings.beginGroup(group);
}

void SettingsSection::sync()
{
    QMutexLocker lock(&m_mutex);
    m_settings.sync();
}

QVariant SettingsSection::rawValue(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings.value(key);
}

QString SettingsSection::readString(const QString &key, const QString &fallback) const
{
    const QVariant v = rawValue(key);
    if (!v.isValid())
        return fallback;
    // A list or a map under a string key is not a string: use the default.
    if (v.metaType().id() == QMetaType::QStringList || v.metaType().id() == QMetaType::QVariantList
        || v.metaType().id() == QMetaType::QVariantMap)
        return fallback;
    return v.toString();
}

int SettingsSection::readInt(const QString &key, int fallback) const
{
    const QVariant v = rawValue(key);
    bool ok = false;
    // An absent value also fails the conversion, so it needs no check of its own. The text "12"
    // gives 12, "abc" gives the fallback, and a stored 0 is kept.
    const int n = v.toInt(&ok);
    return ok ? n : fallback;
}

uint SettingsSection::readUInt(const QString &key, uint fallback) const
{
    const QVariant v = rawValue(key);
    bool ok = false;
    const uint n = v.toUInt(&ok);
    return ok ? n : fallback;
}

bool SettingsSection::readBool(const QString &key, bool fallback) const
{
    const QVariant v = rawValue(key);
    if (!v.isValid())
        return fallback;
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool();
    // Ini files hand booleans back as text. " TRUE " and "1" give true, while "yes" matches
    // neither pair and gives the fallback.
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

QStringList SettingsSection::readStringList(const QString &key, const QStringList &fallback) const
{
    const QVariant v = rawValue(key);
    if (!v.isValid())
        return fallback;
    // A single string converts as well and becomes a list of one item, which is how an ini file
    // returns a one-element list.
    if (v.canConvert<QStringList>())
        return v.toStringList();
    return fallback;
}

QByteArray SettingsSection::readBytes(const QString &key) const
{
    return rawValue(key).toByteArray();
}

void SettingsSection::write(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    m_settings.setValue(key, value);
}

QMap<QString, QString> SettingsSection::readMap(const QString &subgroup) const
{
    QMutexLocker lock(&m_mutex);
    QMap<QString, QString> values;
    // beginGroup() changes state shared by all calls, so the lock is held until endGroup();
    // otherwise another thread's key would resolve inside this subgroup.
    m_settings.beginGroup(subgroup);
    for (const QString &key : m_settings.childKeys())
        values.insert(key, m_settings.value(key).toString());
    m_settings.endGroup();
    return values;
}

void SettingsSection::writeMap(const QString &subgroup, const QMap<QString, QString> &values)
{
    QMutexLocker lock(&m_mutex);
    // Clearing first drops entries missing from the new map; an empty map therefore removes the
    // subgroup's contents.
    m_settings.remove(subgroup);
    m_settings.beginGroup(subgroup);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_settings.setValue(it.key(), it.value());
    m_settings.endGroup();
}

QStringList SettingsSection::childGroups(const QString &subgroup) const
{
    QMutexLocker lock(&m_mutex);
    m_settings.beginGroup(subgroup);
    const QStringList groups = m_settings.childGroups();
    m_settings.endGroup();
    return groups;
}

void SettingsSection::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_settings.remove(key);
}

QString SettingsSection::readPassword(const QString &key, Cipher &cipher) const
{
    const QByteArray stored = readBytes(key);
    if (stored.isEmpty())
        return {};
    // Locked only after readBytes(), which takes the same mutex.
    QMutexLocker lock(&m_mutex); // the cipher is the section's own
    return cipher.decryptToText(stored);
}

void SettingsSection::writePassword(const QString &key, const QString &password, Cipher &cipher)
{
    QByteArray container;
    {
        // The inner block releases the mutex before write() locks it again.
        QMutexLocker lock(&m_mutex);
        container = cipher.encryptText(password);
    }
    write(key, container);
}
