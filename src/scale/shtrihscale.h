#pragma once

#include "abstractscale.h"

#include <QVariantMap>
#include <memory>

class ScaleControl;

// A Shtrih-M scale through the vendor's driver for 1C (a COM control on
// Windows, the simulator in the tests and the demo). The driver keeps the
// port and speed in its own settings: the agent's are only logged.
class ShtrihScale : public AbstractScale
{
    Q_OBJECT
public:
    // How many readings a weighing takes before it gives the last one.
    static constexpr int Attempts = 2;

    // `simulator`: the simulated driver, set up by `simulatorSettings`.
    explicit ShtrihScale(bool simulator = false, const QVariantMap &simulatorSettings = {}, QObject *parent = nullptr);
    ~ShtrihScale() override;

    QString driver() const override { return QStringLiteral("Shtrih 1C Driver"); }
    QString vendor() const override { return QStringLiteral("Shtrih"); }
    QString model() const override { return QStringLiteral("unknown"); }
    bool isEnabled() const override { return true; }

    // Makes the control (in the scale's thread: a COM object stays in the
    // thread that made it) and connects to the scale.
    bool open(const QString &portName, int baudRate);
    ScaleReading getWeight() override;

    // The pause between readings (default 500 ms).
    void setAttemptPause(int ms) { m_attemptPause = ms; }

    // The driver's own settings dialog, through a control of its own, and
    // what the driver then says about its devices. False, with the reason
    // in `error`, when there is no driver to ask.
    static bool openSettings(bool simulator = false, const QVariantMap &simulatorSettings = {},
                             QString *error = nullptr);

private:
    bool enable();

    bool m_simulator;
    QVariantMap m_simulatorSettings;
    std::unique_ptr<ScaleControl> m_control;
    int m_attemptPause = 500;
};
