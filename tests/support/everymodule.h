#pragma once

#include "displaysimulator.h"
#include "ptypair.h"
#include "scalesimulator.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <utility>

// Every module the agent can have, on stand-ins: the Pirit register (through
// a stand-in of its library under the vendor's name, or the driver's own
// simulator), the marking module with its token, EGAIS, a CAS scale and the
// customer display on pseudo-terminal cables with their simulators at the
// far ends, the Ingenico terminal through the stand-in Arcus2 library, the
// cashier program's folder. What has no stand-in (the backend, the UTM, the
// marking module's service, the CDN list) is a closed loopback port.
class EveryModule
{
public:
    // `arcusLibrary`: the stand-in Arcus2 library's file; `piritLibraryDir`:
    // the folder of a stand-in Pirit library, empty for the simulator.
    explicit EveryModule(const QString &arcusLibrary, const QString &piritLibraryDir = QString());

    // Plugs the cables, attaches the simulators, lays out the folders; the
    // reason when that fails, empty when all is ready.
    QString plug();

    // The settings ("group/key", value) that switch every module on, with
    // `closedPort` for everything without a stand-in.
    QList<std::pair<QString, QVariant>> settings(quint16 closedPort) const;

    QString scalePort() const { return m_scaleCable.devicePath(); }
    QString displayPort() const { return m_displayCable.devicePath(); }
    QString arcusFolder() const { return m_arcus; }
    QString cashierFolder() const { return m_cashier; }
    // The load on the scale: what a weighing through the agent answers.
    static constexpr double Weight = 0.732;

private:
    QTemporaryDir m_dir;
    QString m_arcusLibrary;
    QString m_piritLibraryDir;
    PtyPair m_scaleCable;
    PtyPair m_displayCable;
    ScaleSimulator m_scale;
    DisplaySimulator m_display;
    QString m_arcus;
    QString m_cashier;
};
