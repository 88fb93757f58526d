#include "deviceworker.h"

#include "http/mainthreadguard.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
#include <atomic>
#include <deque>

struct DeviceWorker::Job
{
    enum State { Waiting, Running, Dropped };
    std::atomic<int> state{Waiting};
    // Device thread: the command, which reports its end by calling back
    // (within the call for one that returns with its result).
    std::function<void(std::function<void()> finished)> work;
    std::function<void()> answer; // asking thread
    std::function<void()> busy;   // asking thread
    QPointer<QObject> context;    // asking thread only
    QMetaObject::Connection contextGone;
};

// What the device thread and the worker object share. The worker object may
// be destroyed while a vendor call still blocks the device thread (the agent
// closes anyway); the thread then finds no owner and drops its answer.
struct DeviceWorker::Core
{
    QMutex mutex;
    QWaitCondition wake;
    std::deque<std::shared_ptr<Job>> queue;
    bool stopping = false;
    DeviceWorker *owner = nullptr; // guarded by mutex
    QObject *runner = nullptr;     // guarded by mutex: the thread's object while it runs
    bool draining = false;         // device thread only
    bool awaiting = false;         // device thread only: a later command runs
};

thread_local DeviceWorker::Core *DeviceWorker::s_current = nullptr;

DeviceWorker::DeviceWorker(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_core(std::make_shared<Core>())
{
    m_core->owner = this;
}

DeviceWorker::~DeviceWorker()
{
    {
        QMutexLocker lock(&m_core->mutex);
        m_core->owner = nullptr;
        m_core->stopping = true;
        for (const auto &job : m_core->queue)
            job->state = Job::Dropped;
        m_core->queue.clear();
        m_core->wake.wakeAll();
    }
    if (m_thread && m_thread->isRunning()) {
        m_thread->quit();
        // Normally stop() has ended the thread already. A device still in a
        // vendor call gets a short grace; past it the thread is left to the
        // end of the process rather than destroyed under the call.
        if (!m_thread->wait(QDeadlineTimer(m_stopGrace))) {
            qWarning().noquote() << "Поток устройства не завершился:" << m_name;
            m_thread->setParent(nullptr);
            connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
            m_thread = nullptr;
        }
    }
    delete m_thread;
}

void DeviceWorker::start(QObject *device, ThreadHooks hooks)
{
    Q_ASSERT(!m_thread);
    m_thread = new QThread;
    m_thread->setObjectName(m_name);
    m_runner = new QObject;
    m_runner->moveToThread(m_thread);
    {
        QMutexLocker lock(&m_core->mutex);
        m_core->runner = m_runner;
    }
    connect(m_thread, &QThread::finished, m_runner, &QObject::deleteLater);
    if (device) {
        Q_ASSERT(!device->parent());
        device->moveToThread(m_thread);
        connect(m_thread, &QThread::finished, device, &QObject::deleteLater);
    }
    // The thread knows its worker's state, so a device's pause can end early.
    const std::shared_ptr<Core> core = m_core;
    connect(
        m_thread, &QThread::started, m_runner,
        [core, started = std::move(hooks.started)] {
            s_current = core.get();
            if (started)
                started();
        },
        Qt::DirectConnection);
    // Emitted in the device's thread once its loop has ended, before the
    // deferred deletion of the device and the thread's object.
    connect(
        m_thread, &QThread::finished, m_runner,
        [core, ending = std::move(hooks.ending)] {
            {
                QMutexLocker lock(&core->mutex);
                core->runner = nullptr;
            }
            if (ending)
                ending();
        },
        Qt::DirectConnection);
    connect(m_thread, &QThread::finished, this, [this] {
        m_runner = nullptr; // deleted with the thread's last events
        emit stopped();
    });
    m_thread->start();
}

bool DeviceWorker::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

int DeviceWorker::waiting() const
{
    QMutexLocker lock(&m_core->mutex);
    return int(m_core->queue.size());
}

void DeviceWorker::enqueue(QObject *context, std::function<void(std::function<void()> finished)> work,
                           std::function<void()> answer, std::function<void()> busy)
{
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->answer = std::move(answer);
    job->busy = std::move(busy);
    job->context = context;
    if (context) {
        // A client that leaves before its turn takes its command with it.
        job->contextGone = connect(context, &QObject::destroyed, this, [job] {
            int expected = Job::Waiting;
            job->state.compare_exchange_strong(expected, Job::Dropped);
        });
    }
    {
        QMutexLocker lock(&m_core->mutex);
        if (m_core->stopping || !m_runner) {
            job->state = Job::Dropped;
            return;
        }
        m_core->queue.push_back(job);
    }
    QTimer::singleShot(m_maxWait, this, [job] {
        int expected = Job::Waiting;
        if (!job->state.compare_exchange_strong(expected, Job::Dropped))
            return; // started (or gone) in time
        disconnect(job->contextGone);
        if (job->context && job->busy)
            job->busy();
    });
    const std::shared_ptr<Core> core = m_core;
    QMetaObject::invokeMethod(m_runner, [core] { drain(core); }, Qt::QueuedConnection);
}

void DeviceWorker::drain(const std::shared_ptr<Core> &core)
{
    // A device call that spins a local event loop would deliver the next
    // drain inside the running command; the outer drain takes that command
    // when the running one has returned, so two never overlap.
    if (core->draining || core->awaiting)
        return;
    core->draining = true;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            QMutexLocker lock(&core->mutex);
            if (core->queue.empty())
                break;
            job = core->queue.front();
            core->queue.pop_front();
        }
        int expected = Job::Waiting;
        if (!job->state.compare_exchange_strong(expected, Job::Running))
            continue; // answered busy, or its client left
        // The queue waits for this command's callback; the thread goes
        // back to its events, which is how a later callback comes.
        core->awaiting = true;
        auto once = std::make_shared<std::atomic<bool>>(false);
        job->work([core, job, once] {
            if (once->exchange(true))
                return;
            if (s_current == core.get()) {
                finished(core, job);
                return;
            }
            // Called from elsewhere: the rest belongs to the device's thread.
            QMutexLocker lock(&core->mutex);
            if (core->runner)
                QMetaObject::invokeMethod(core->runner, [core, job] { finished(core, job); }, Qt::QueuedConnection);
        });
        // Finished within the call (most commands): on to the next.
        if (core->awaiting)
            break;
    }
    core->draining = false;
}

void DeviceWorker::finished(const std::shared_ptr<Core> &core, const std::shared_ptr<Job> &job)
{
    core->awaiting = false;
    {
        QMutexLocker lock(&core->mutex);
        if (DeviceWorker *owner = core->owner)
            QMetaObject::invokeMethod(owner, [owner, job] { owner->finishJob(job); }, Qt::QueuedConnection);
    }
    drain(core);
}

void DeviceWorker::finishJob(const std::shared_ptr<Job> &job)
{
    disconnect(job->contextGone);
    if (job->context && job->answer)
        job->answer();
}

void DeviceWorker::stop(std::function<void()> last)
{
    if (m_stopAsked)
        return;
    m_stopAsked = true;
    {
        QMutexLocker lock(&m_core->mutex);
        m_core->stopping = true;
        for (const auto &job : m_core->queue)
            job->state = Job::Dropped;
        m_core->queue.clear();
        m_core->wake.wakeAll();
    }
    if (!m_thread || !m_thread->isRunning() || !m_runner) {
        QMetaObject::invokeMethod(this, &DeviceWorker::stopped, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        m_runner,
        [last = std::move(last)] {
            if (last)
                last();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
}

bool DeviceWorker::stopping()
{
    Core *core = s_current;
    if (!core)
        return false;
    QMutexLocker lock(&core->mutex);
    return core->stopping;
}

bool DeviceWorker::pause(int ms)
{
    if (ms <= 0)
        return true;
    Core *core = s_current;
    if (!core) {
        MainThreadGuard::aboutToWait("DeviceWorker::pause");
        return true;
    }
    QMutexLocker lock(&core->mutex);
    QDeadlineTimer deadline(ms);
    while (!core->stopping) {
        if (!core->wake.wait(&core->mutex, deadline))
            return true; // the full pause
    }
    return false;
}
