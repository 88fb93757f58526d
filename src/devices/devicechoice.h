#pragma once

#include <QList>
#include <QString>

// One row of a driver table as a settings page offers it.
struct DeviceChoice
{
    QString value;            // what the setting stores
    QString name;             // what the page shows
    bool windowsOnly = false; // the driver talks to a Windows component
};

// Whether a driver that talks to a Windows component cannot run here: on
// any other system only its simulator serves.
constexpr bool needsWindows(bool windowsOnly, bool simulated)
{
#ifdef Q_OS_WIN
    Q_UNUSED(windowsOnly)
    Q_UNUSED(simulated)
    return false;
#else
    return windowsOnly && !simulated;
#endif
}
