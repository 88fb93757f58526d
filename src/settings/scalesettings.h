#pragma once

#include "settingssection.h"

class ScaleSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit ScaleSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("scale"), parent) {}

    QB_SETTING_BOOL(scaleEnabled, setScaleEnabled, "scale_enabled", false, "scale/enabled")
    // 1 = CAS, 2 = Shtrih-M.
    QB_SETTING_UINT(scaleType, setScaleType, "scale_type", 0, "scale/type")
    QB_SETTING_STRING(port, setPort, "port", QStringLiteral("COM1"), "scale/port_name")
    QB_SETTING_INT(baudRate, setBaudRate, "baud_rate", 9600)
};
