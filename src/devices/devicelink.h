#pragma once

#include "deviceworker.h"

#include <QPointer>
#include <functional>
#include <memory>

struct Device;

// Another device's commands, asked from any thread: a card terminal's thread
// that prints its slip on the register, the alcohol module's that prints a
// receipt's slip. The command joins the other device's queue, in turn with
// every other command to it, never around it; its answer (or the "busy" of
// a turn that did not come in time) arrives on the application's thread.
// Nothing happens once the other device is gone (the agent is closing).
class DeviceLink
{
public:
    // No device: every command is dropped, `done` never called.
    DeviceLink() = default;
    explicit DeviceLink(const Device &device);

    bool isSet() const { return bool(m_target); }

    template<typename R, typename Driver>
    void post(std::function<R(Driver *driver)> work, std::function<void(const R &)> done,
              std::function<void()> busy) const
    {
        if (!m_target)
            return;
        const std::shared_ptr<const Target> target = m_target;
        submitOnAppThread([target, work = std::move(work), done = std::move(done), busy = std::move(busy)] {
            DeviceWorker *worker = target->worker;
            if (!worker)
                return;
            auto *driver = static_cast<Driver *>(target->driver);
            worker->submit<R>(worker, [driver, work] { return work(driver); }, done, busy);
        });
    }

private:
    // Made and read on the application's thread only; other threads carry
    // it by its shared pointer.
    struct Target
    {
        QPointer<DeviceWorker> worker;
        QObject *driver = nullptr;
    };
    static void submitOnAppThread(std::function<void()> submit);

    std::shared_ptr<const Target> m_target;
};
