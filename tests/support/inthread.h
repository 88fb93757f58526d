#pragma once

#include <QObject>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <utility>

// An object under test in a thread of its own, as the agent runs its
// updaters: moved there at once, deleted when the thread ends (at the
// latest when this goes).
template<typename T>
class InThread
{
public:
    template<typename... Args>
    explicit InThread(Args &&...args)
        : object(new T(std::forward<Args>(args)...))
    {
        object->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, object, &QObject::deleteLater);
        m_thread.start();
    }
    ~InThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    InThread(const InThread &) = delete;
    InThread &operator=(const InThread &) = delete;

    QThread &thread() { return m_thread; }
    // Whether everything posted to the object so far has run: a marker
    // queued behind it comes back within the bound.
    bool settle(int timeoutMs = 10000)
    {
        auto reached = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(object, [reached] { reached->store(true); }, Qt::QueuedConnection);
        return QTest::qWaitFor([reached] { return reached->load(); }, timeoutMs);
    }
    T *const object;

private:
    QThread m_thread;
};
