#pragma once

#include "settingssection.h"

// File exchange with the Shtrih-M cashier program.
class ShtrihmSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit ShtrihmSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("shtrihm"), parent) {}

    QB_SETTING_BOOL(shtrihmEnabled, setShtrihmEnabled, "shtrihm_enabled", false)
    QB_SETTING_STRING(path, setPath, "path", QString())
    QB_SETTING_STRING(dataUrl, setDataUrl, "data_url", QStringLiteral("/{client}/dedovo/shtrihm/{pos}/data"))
    QB_SETTING_INT(pushDelay, setPushDelay, "push_delay", 600000)
    QB_SETTING_INT(pullDelay, setPullDelay, "pull_delay", 3600000)
    QB_SETTING_BOOL(pullAuto, setPullAuto, "pull_auto", false)
    QB_SETTING_STRING(pullFilename, setPullFilename, "pull_filename", QStringLiteral("settings.spr"))
    QB_SETTING_STRING(pullFlagFilename, setPullFlagFilename, "pull_flag_filename",
                      QStringLiteral("settingsflag.flz"))
    QB_SETTING_STRING(pushFlagFilename, setPushFlagFilename, "push_flag_filename",
                      QStringLiteral("transactionsflag.flz"))
    // A transaction file is taken once it has not changed this long (ms).
    QB_SETTING_INT(settleTime, setSettleTime, "settle_time", 2000)
    // The bound of each exchange request (ms).
    QB_SETTING_INT(requestTimeout, setRequestTimeout, "request_timeout", 60000)
};
