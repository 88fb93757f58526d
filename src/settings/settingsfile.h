#pragma once

#include <QDateTime>
#include <QString>

// The settings file as the agent finds it at start. A file the settings
// reader cannot parse (a write cut short by a power failure, something else
// copied over it) would otherwise be read as empty and then overwritten with
// defaults: the binding and every device setting gone without a trace. It is
// set aside under a dated name instead, so the agent starts on defaults and
// the support engineer still has what was there.
class SettingsFile
{
public:
    // The application's own settings file (none on Windows, where the
    // settings live in the registry). Returns the copy's path, empty when
    // the file was sound or absent.
    static QString setAsideIfDamaged(const QDateTime &now = QDateTime::currentDateTime());
    static QString setAsideIfDamaged(const QString &path, const QDateTime &now);
};
