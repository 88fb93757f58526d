#pragma once

#include "settingssection.h"

class CrmAtol10Settings : public SettingsSection
{
    Q_OBJECT
public:
    explicit CrmAtol10Settings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("crm_atol_10"), parent) {}

    // Connection settings handed to the ATOL driver as they are.
    QB_SETTING_STRING(deviceSettings, setDeviceSettings, "device_settings", QString())
};
