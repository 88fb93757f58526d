#pragma once

#include "scalecontrol.h"

// The Shtrih-M driver in memory, for the tests and the demo: a scale with a
// load on it that settles after one reading when asked to, and a driver
// that cannot connect when asked to. Used from one thread, like the control
// it stands for.
class ScaleControlSimulator : public ScaleControl
{
public:
    // Settings block: "weight" (kg), "unstable" (the first reading is not
    // settled), "fails" (enabling the device fails; the readings still come,
    // as the driver gives the last known weight).
    explicit ScaleControlSimulator(const QVariantMap &settings = {});

    void setDeviceEnabled(bool enabled) override;
    bool deviceEnabled() override { return m_enabled; }
    QString resultDescription() override { return m_description; }
    void readWeight() override;
    double weight() override { return m_readWeight; }
    bool nonStable() override { return m_nonStable; }
    void showProperties() override {}
    int deviceCount() override { return 1; }
    QString currentDeviceName() override { return QStringLiteral("Симулятор весов Штрих-М"); }
    int currentDeviceIndex() override { return 0; }
    int currentDeviceNumber() override { return 1; }

private:
    double m_weight = 0;
    bool m_settling = false;
    bool m_fails = false;

    bool m_enabled = false;
    QString m_description = QStringLiteral("Ошибок нет");
    double m_readWeight = 0;
    bool m_nonStable = true;
};
