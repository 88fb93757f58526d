#include "settingsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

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
    // Read from a copy under a name of its own: the settings reader keeps the
    // files it has parsed, and reports a format error only on the first
    // parse, which may have happened before this check.
    QTemporaryDir scratch;
    const QString probe = scratch.filePath(QStringLiteral("probe.conf"));
    if (!scratch.isValid() || !QFile::copy(path, probe))
        return QString();
    QSettings parsed(probe, QSettings::IniFormat);
    parsed.allKeys(); // the file is parsed on first use, not before
    if (parsed.status() != QSettings::FormatError)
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
