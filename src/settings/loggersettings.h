/*
 * Declares the settings kept in the "logger" group: encoding, path and maximum file size, the
 * default path being quillbox.log in the writable desktop folder that Qt reports for the current
 * user.
 */
#pragma once

#include "settingssection.h"

#include <QStandardPaths>

class LoggerSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit LoggerSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("logger"), parent) {}

    QB_SETTING_STRING(encoding, setEncoding, "encoding", QStringLiteral("UTF-8"))
    QB_SETTING_STRING(path, setPath, "path",
                      QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                          + QStringLiteral("/quillbox.log"))
    QB_SETTING_INT(maxLogfileSize, setMaxLogfileSize, "max_logfile_size", 10240)
};
