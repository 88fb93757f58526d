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
    // A simulated Shtrih-M driver instead of its COM component: for the
    // demo and the tests, never for a shop.
    QB_SETTING_BOOL(simulator, setSimulator, "simulator", false)
    // The simulated driver's behaviour, a JSON object: "weight", "unstable",
    // "fails" (see ScaleControlSimulator).
    QB_SETTING_STRING(simulatorSettings, setSimulatorSettings, "simulator_settings", QString())
};
