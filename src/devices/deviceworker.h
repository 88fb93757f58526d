#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QThread;

// A device (register, card terminal, scale, customer display, the alcohol
// module's transport) in a thread of its own. Vendor libraries block inside
// their calls for seconds; here they block only their own thread, and the
// server goes on answering every other page.
//
// Commands run one at a time, in the order they were submitted. A command
// that waits for its turn longer than the bound is answered "busy" instead
// and never reaches the device. A command whose asker has gone (its client
// left, so the context object was destroyed) is skipped if it has not
// started, and its answer is dropped if it has.
class DeviceWorker : public QObject
{
    Q_OBJECT
public:
    explicit DeviceWorker(const QString &name, QObject *parent = nullptr);
    ~DeviceWorker() override;

    // What runs in the device's thread when it starts and before it ends:
    // COM objects and serial ports belong to the thread that made them, so
    // they are made and closed there.
    struct ThreadHooks
    {
        std::function<void()> started;
        std::function<void()> ending;
    };

    // Moves the device object (it must have no parent) into the worker's
    // thread and starts the thread. The object is deleted there when the
    // worker stops, after the `ending` hook.
    void start(QObject *device, ThreadHooks hooks = {});
    bool isRunning() const;

    // How long a command may wait for its turn (default 60 s).
    void setMaxWait(int ms) { m_maxWait = ms; }
    int maxWait() const { return m_maxWait; }
    // How long the worker, destroyed without an orderly stop, waits for a
    // device still in a vendor call (default 3 s); past it the thread is
    // left to the end of the process.
    void setStopGrace(int ms) { m_stopGrace = ms; }

    // Runs `work` in the device's thread; `done` gets its result on this
    // thread, `busy` runs instead when the wait for the turn ran out. Both
    // only while `context` exists.
    template<typename R>
    void submit(QObject *context, std::function<R()> work, std::function<void(const R &)> done,
                std::function<void()> busy = {})
    {
        auto result = std::make_shared<R>();
        enqueue(
            context,
            [work = std::move(work), result](std::function<void()> finished) {
                *result = work();
                finished();
            },
            [done = std::move(done), result] { done(*result); }, std::move(busy));
    }

    // A command that ends later than its call: a terminal that reports its
    // result by a signal. `work` starts it in the device's thread and gets
    // the `finish` to call with the result (from the device's thread, once);
    // the next command starts only then, and the thread serves its events
    // meanwhile instead of waiting in a loop.
    template<typename R>
    using Finish = std::function<void(const R &)>;
    template<typename R>
    void submitLater(QObject *context, std::function<void(Finish<R>)> work, std::function<void(const R &)> done,
                     std::function<void()> busy = {})
    {
        auto result = std::make_shared<R>();
        enqueue(
            context,
            [work = std::move(work), result](std::function<void()> finished) {
                work([result, finished](const R &value) {
                    *result = value;
                    finished();
                });
            },
            [done = std::move(done), result] { done(*result); }, std::move(busy));
    }

    // Commands submitted and not yet started.
    int waiting() const;

    // Closing: the waiting commands are dropped, the running one is asked
    // to end early (pause() returns at once), `last` (the device's close)
    // runs after it, then the thread ends and stopped() is emitted. A
    // device stuck in a vendor call cannot be interrupted: the caller
    // decides how long to wait for stopped().
    void stop(std::function<void()> last = {});

    // The device's pause: sleeps up to `ms` in the device's thread, ending
    // early (false) when the worker is stopping. Outside a device thread it
    // does not wait at all: there is no register there to wait for.
    static bool pause(int ms);
    // In a device's thread, and its worker is being stopped.
    static bool inDeviceThread() { return s_current != nullptr; }
    static bool stopping();

signals:
    void stopped();

private:
    struct Job;
    struct Core;
    // Every command reports its end through `finished`; one that returns
    // with its result reports it within the call.
    void enqueue(QObject *context, std::function<void(std::function<void()> finished)> work,
                 std::function<void()> answer, std::function<void()> busy);
    void finishJob(const std::shared_ptr<Job> &job);
    static void drain(const std::shared_ptr<Core> &core);
    static void finished(const std::shared_ptr<Core> &core, const std::shared_ptr<Job> &job);
    // The worker of the device thread that is running (null elsewhere).
    static thread_local Core *s_current;

    QString m_name;
    std::shared_ptr<Core> m_core;
    QThread *m_thread = nullptr;
    QObject *m_runner = nullptr;
    int m_maxWait = 60000;
    int m_stopGrace = 3000;
    bool m_stopAsked = false;
};
