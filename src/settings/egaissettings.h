#pragma once

#include "settingssection.h"

class EgaisSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit EgaisSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("egais"), parent) {}

    QB_SETTING_BOOL(enabled, setEnabled, "enabled", false, "egais/enabled")
    QB_SETTING_STRING(fsrarId, setFsrarId, "fsrar_id", QString(), "egais/fsrar")
    QB_SETTING_STRING(utmAddress, setUtmAddress, "utm_address", QString(), "egais/utm_address")
    QB_SETTING_BOOL(ignoreSlipError, setIgnoreSlipError, "ignore_slip_error", false,
                    "egais/ignore_slip_error")
};
