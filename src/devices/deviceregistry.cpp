/*
 * Holds the opened devices in the order they were added, finds one by its kind and names those a
 * simulator serves.
 */
#include "deviceregistry.h"

QString deviceKindName(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Register:
        return QStringLiteral("ККМ");
    case DeviceKind::Terminal:
        return QStringLiteral("платёжный терминал");
    case DeviceKind::Scale:
        return QStringLiteral("торговые весы");
    case DeviceKind::CustomerDisplay:
        return QStringLiteral("дисплей покупателя");
    case DeviceKind::AlcoholModule:
        return QStringLiteral("УТМ ЕГАИС");
    }
    return QString();
}

DeviceRegistry::DeviceRegistry(const DatabaseSet &databases)
    : m_databases(DeviceDatabases::share(databases))
{
}

void DeviceRegistry::add(const Device &device)
{
    m_devices.append(device);
}

const Device *DeviceRegistry::find(DeviceKind kind) const
{
    // If two devices share a kind, the first added wins. The pointer returned leads into the
    // list's own storage, which a later add() may move, so it must not be kept across one.
    for (const Device &device : m_devices) {
        if (device.kind == kind)
            return &device;
    }
    return nullptr;
}

QStringList DeviceRegistry::simulated() const
{
    QStringList names;
    for (const Device &device : m_devices) {
        if (device.simulated)
            names << deviceKindName(device.kind);
    }
    return names;
}
