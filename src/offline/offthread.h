#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>

// Work that would hold up the thread that serves everything (a deliberately
// slow password hash) runs on the shared thread pool; its result comes back
// to the receiver's thread as a queued call. A receiver that has gone by
// then gets nothing: the result is handed over under a lock the receiver's
// destructor takes too, so it is never posted to an object being destroyed.
// Keep it as the receiver's last member, so it goes first.
class OffThread
{
public:
    explicit OffThread(QObject *receiver)
        : m_shared(std::make_shared<Shared>())
    {
        m_shared->receiver = receiver;
    }
    ~OffThread()
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->receiver = nullptr;
    }
    OffThread(const OffThread &) = delete;
    OffThread &operator=(const OffThread &) = delete;

    template<typename T>
    void run(std::function<T()> work, std::function<void(const T &)> done)
    {
        std::shared_ptr<Shared> shared = m_shared;
        QThreadPool::globalInstance()->start([shared, work = std::move(work), done = std::move(done)] {
            T result = work();
            std::lock_guard lock(shared->mutex);
            if (shared->receiver)
                QMetaObject::invokeMethod(
                    shared->receiver, [done, result = std::move(result)] { done(result); }, Qt::QueuedConnection);
        });
    }

private:
    struct Shared
    {
        std::mutex mutex;
        QObject *receiver = nullptr;
    };
    std::shared_ptr<Shared> m_shared;
};
