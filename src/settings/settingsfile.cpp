#include "settingsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

QString SettingsFile::setAsideIfDamaged(const QDateTime &now)
{
    const QSettings settings;
    if (settings.format() != QSettings::IniFormat && settings.format() != QSettings::NativeFormat)
        return QString();
    return setAsideIfDamaged(settings.fileName(), now);
}

QString SettingsFile::setAsideIfDamaged(const QString &path, const QDateTime &now)
{
    if (!QFileInfo(path).isFile())
        return QString();
    if (QSettings(path, QSettings::IniFormat).status() != QSettings::FormatError)
        return QString();
    const QString stem = path + QStringLiteral(".damaged-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = stem;
    for (int n = 2; QFile::exists(copy); ++n)
        copy = stem + QLatin1Char('-') + QString::number(n);
    // Renamed, not copied: the copy keeps the file's own permissions, and the
    // settings start afresh in its place. A file that cannot be moved
    // stays where it is, and that is where it is to be found.
    return QFile::rename(path, copy) ? copy : path;
}
