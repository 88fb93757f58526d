#pragma once

#include "devicedatabases.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class DeviceWorker;
class QObject;

// The kinds of device the agent drives, one of each at most.
enum class DeviceKind { Register, Terminal, Scale, CustomerDisplay, AlcoholModule };

// The device's name in the operator's words (log lines, the tray, the
// status reply's list of simulated devices).
QString deviceKindName(DeviceKind kind);

// How a device of a family is made and opened at start: one row of the
// family's driver table, chosen by its setting.
struct DeviceDriver
{
    // The driver object, without parent (it goes to the device's thread).
    std::function<QObject *()> create;
    // Opens the device; false when it cannot be reached.
    std::function<bool(QObject *driver)> init;
    // Closes it, in its thread, before the thread ends.
    std::function<void(QObject *driver)> close;
    // Whether init runs in the device's thread (a vendor library that takes
    // seconds to connect, COM objects and serial ports that belong to the
    // thread that opened them) instead of this one before it is handed on.
    bool initInThread = true;
    // A simulator serves instead of the device: the agent says so loudly.
    bool simulated = false;
    // How long a command may wait for its turn (0: the server's bound on a
    // request). A terminal holds a payment while the buyer finds a card.
    int maxWait = 0;

    QString threadName;
    QString openedLog;
    bool openedIsWarning = false;
    QString failedLog;   // critical
    QString failedTitle; // the start error
    QString failedText;
    QString trayTitle; // empty: no tray notice when opened
    QString trayText;
};

// A device the agent has opened: its driver object (living in the worker's
// thread) and the worker every command to it goes through.
struct Device
{
    DeviceKind kind = DeviceKind::Register;
    QObject *driver = nullptr;
    DeviceWorker *worker = nullptr;
    bool simulated = false;
};

// The devices opened at start, for the modules that need another module's
// device: a card slip or an alcohol slip goes through the register's worker,
// in turn with every other register command, never around it.
class DeviceRegistry
{
public:
    explicit DeviceRegistry(const DatabaseSet &databases);

    void add(const Device &device);
    // The device of a kind (null when none was opened).
    const Device *find(DeviceKind kind) const;
    template<typename Driver>
    Driver *driver(DeviceKind kind) const
    {
        const Device *device = find(kind);
        return device ? static_cast<Driver *>(device->driver) : nullptr;
    }
    // The names of the devices a simulator serves.
    QStringList simulated() const;

    // The databases the devices' commands write to, shared with their jobs.
    const SharedDatabases &databases() const { return m_databases; }
    // At exit, before the databases close: no device command reaches them
    // from now on (a vendor call that outlived its grace finds them gone).
    void releaseDatabases() { m_databases->revoke(); }

private:
    QList<Device> m_devices;
    SharedDatabases m_databases;
};
