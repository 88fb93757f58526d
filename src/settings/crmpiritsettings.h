#pragma once

#include "settingssection.h"

// The Pirit register's serial line, kept in memory from start-up.
class CrmPiritSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit CrmPiritSettings(QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("crm_pirit"), parent)
        , m_portName(readString(portNameKey.name()))
        , m_baudRate(readInt(baudRateKey.name()))
    {
    }

    QString portName() const { return m_portName; }
    void setPortName(const QString &name) { m_portName = name; }
    int baudRate() const { return m_baudRate; }
    void setBaudRate(int rate) { m_baudRate = rate; }
    QB_SETTING_KEY(String, portName, setPortName, "portname")
    QB_SETTING_KEY(Int, baudRate, setBaudRate, "baudrate")
    // Where the vendor's library is looked for first (empty: only the
    // system's search path, which on Windows starts at the agent's folder).
    QB_SETTING_STRING(libraryPath, setLibraryPath, "library_path", QString())
    // The library's name without prefix and suffix (PiritLib.dll,
    // libPiritLib.so).
    QB_SETTING_STRING(libraryName, setLibraryName, "library_name", QStringLiteral("PiritLib"))
    // A simulated register instead of the library: for the demo and the
    // tests, never for a shop.
    QB_SETTING_BOOL(simulator, setSimulator, "simulator", false)
    // The simulated register's make-up and trouble, a JSON object: "ffd",
    // "paper_out", "unsent", "shift_hours_ago", "unreachable" and
    // "fail_next" (function name to the code its next call answers).
    QB_SETTING_STRING(simulatorSettings, setSimulatorSettings, "simulator_settings", QString())

    void save()
    {
        write(portNameKey.name(), m_portName);
        write(baudRateKey.name(), m_baudRate);
        sync();
    }

private:
    QString m_portName;
    int m_baudRate;
};
