#include "devicelink.h"

#include "deviceregistry.h"

#include <QCoreApplication>

DeviceLink::DeviceLink(const Device &device)
    : m_target(std::make_shared<const Target>(Target{device.worker, device.driver}))
{
}

void DeviceLink::submitOnAppThread(std::function<void()> submit)
{
    // The worker takes its commands on the thread it lives on, the
    // application's; posted events from one thread keep their order, so
    // commands posted one after another reach the queue in that order.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(submit), Qt::QueuedConnection);
}
