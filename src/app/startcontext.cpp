/*
 * Carries the modules through start and gathers what must be stopped at exit. Handlers are
 * collected with their slots and handed to the server in one sorted pass, so registerHandlers()
 * has to follow the addHandler() calls it should cover. Opening a device suspends the start. The
 * callback from suspend() and the continuation given to whenResumed() may arrive in either order,
 * and the later of the two moves the start on. Worker threads and device workers each add an
 * Ending, which has one way to stop asynchronously and one way to end at once.
 */
#include "startcontext.h"

#include "backend/appstatus.h"
#include "backend/inetchecker.h"
#include "devices/deviceworker.h"
#include "settings/settings.h"
#include "http/abstracthttphandler.h"
#include "http/httpserver.h"
#include "quillbox.h"

#include <QDebug>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>

StartContext::StartContext(Quillbox *app, Settings *settings, const DatabaseSet &databases, HttpServer *server,
                           InetChecker *checker, EventQueue *queue)
    : app(app)
    , settings(settings)
    , databases(databases)
    , server(server)
    , checker(checker)
    , queue(queue)
    , m_devices(databases)
{
    // No device is open yet, so none is simulated.
    AppStatus::instance().setSimulatedDevices({});
}

StartContext::~StartContext() = default;

QTimer *StartContext::firstRun()
{
    // Made on first request and shared by later callers. Once it fires it deletes itself, and the
    // destroyed signal clears the pointer, so startFirstRun() never touches a dead timer.
    if (!m_firstRun) {
        m_firstRun = new QTimer(app);
        m_firstRun->setSingleShot(true);
        QObject::connect(m_firstRun, &QTimer::timeout, m_firstRun, &QObject::deleteLater);
        QObject::connect(m_firstRun, &QObject::destroyed, app, [this] { m_firstRun = nullptr; });
    }
    return m_firstRun;
}

void StartContext::startFirstRun()
{
    // Null when no module asked for the timer, or when it has already fired and gone.
    if (m_firstRun)
        m_firstRun->start(60000);
}

void StartContext::followConnectivity(AbstractHttpHandler *handler)
{
    QObject::connect(checker, &InetChecker::inetConnected, handler, &AbstractHttpHandler::inetConnected);
    QObject::connect(checker, &InetChecker::inetDisconnected, handler, &AbstractHttpHandler::inetDisconnected);
}

void StartContext::addHandler(HandlerSlot slot, AbstractHttpHandler *handler, bool follow)
{
    if (follow)
        followConnectivity(handler);
    m_handlers.append({slot, handler});
}

void StartContext::registerHandlers()
{
    // The sort is stable, so handlers sharing a slot keep the order they were added in. A proxy
    // added first still ends up last, because Proxy is the highest slot value.
    std::stable_sort(m_handlers.begin(), m_handlers.end(),
                     [](const auto &a, const auto &b) { return int(a.first) < int(b.first); });
    for (const auto &[slot, handler] : std::as_const(m_handlers))
        server->addHandler(handler);
    m_handlers.clear();
}

QThread *StartContext::startWorker(const QString &threadName, QObject *worker)
{
    auto *thread = new QThread(app);
    thread->setObjectName(threadName);
    // Qt refuses to move an object that has a parent, so the worker must come without one.
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
    endAtExit({[thread](std::function<void()> ended) {
                   // A thread that has already ended will not emit finished again, so the callback
                   // is made directly.
                   if (!thread->isRunning()) {
                       ended();
                       return;
                   }
                   // Connected before quit() so the signal cannot be missed. With the QThread
                   // object as context, the callback runs in the thread that object belongs to,
                   // not in the one that is ending.
                   QObject::connect(thread, &QThread::finished, thread, [ended] { ended(); });
                   thread->quit();
               },
               [thread] {
                   // The thread must end before the object it runs goes.
                   thread->quit();
                   thread->wait();
               }});
    return thread;
}

void StartContext::endAtExit(Ending ending)
{
    m_endings.append(std::move(ending));
}

std::function<void(bool)> StartContext::suspend()
{
    m_suspended = true;
    m_resumed.reset();
    return [this](bool ok) {
        m_suspended = false;
        // A device opened or refused within startDevice() itself resumes before whenResumed() is
        // called. The result is then kept in m_resumed, for example false after a failed init.
        if (!m_next) {
            m_resumed = ok; // resumed before the application asked
            return;
        }
        // Emptied before the call, because the continuation may start another module that suspends
        // and sets m_next again. Clearing it afterwards would lose that new continuation.
        std::function<void(bool)> next = std::move(m_next);
        m_next = nullptr;
        next(ok);
    };
}

void StartContext::whenResumed(std::function<void(bool)> next)
{
    // The optional tells "not resumed yet" from "resumed with false"; testing the bool alone would
    // leave a failed start waiting.
    if (m_resumed) {
        const bool ok = *m_resumed;
        m_resumed.reset();
        next(ok);
        return;
    }
    m_next = std::move(next);
}

void StartContext::startDevice(DeviceKind kind, const DeviceDriver &driver, std::function<bool(const Device &)> then)
{
    // Suspended before anything can fail, so every outcome below is reported through resume.
    const std::function<void(bool)> resume = suspend();
    QObject *object = driver.create();
    if (!driver.initInThread && !driver.init(object)) {
        // Opened here, before the server listens: it never reaches a thread.
        qCritical().noquote() << driver.failedLog;
        delete object;
        emit app->startErrorRaised(driver.failedTitle, driver.failedText);
        resume(false);
        return;
    }
    auto *worker = new DeviceWorker(driver.threadName, app);
    worker->setMaxWait(driver.maxWait > 0 ? driver.maxWait : settings->httpServer()->maxExecutionTime());
    // Closed in its own thread before the thread ends (also when the agent
    // is torn down without an orderly exit), if it was ever opened.
    auto opened = std::make_shared<std::atomic<bool>>(false);
    worker->start(object, {{}, [object, opened, close = driver.close] {
                               if (*opened && close)
                                   close(object);
                           }});
    // Registered before the outcome of init is known, so an exit during a slow opening still stops
    // the worker.
    endAtExit({[worker](std::function<void()> ended) {
                   if (!worker->isRunning()) {
                       ended();
                       return;
                   }
                   QObject::connect(worker, &DeviceWorker::stopped, worker, [ended] { ended(); });
                   worker->stop();
               },
               // Its thread goes before the server whose handler its
               // commands belong to.
               [worker] { delete worker; }});
    // Captures the driver by value, since it may run after startDevice() has returned and the
    // caller's reference is gone.
    auto finish = [this, kind, driver, object, worker, opened, resume, then](bool ok) {
        if (!ok) {
            qCritical().noquote() << driver.failedLog;
            worker->stop();
            emit app->startErrorRaised(driver.failedTitle, driver.failedText);
            resume(false);
            return;
        }
        *opened = true;
        const Device device{kind, object, worker, driver.simulated};
        // Registered before `then` runs and before the simulators are announced, as both may look
        // the device up in the registry.
        m_devices.add(device);
        if (driver.openedIsWarning)
            qWarning().noquote() << driver.openedLog;
        else
            qInfo().noquote() << driver.openedLog;
        if (!driver.trayTitle.isEmpty())
            emit app->trayMessage(driver.trayTitle, driver.trayText);
        if (device.simulated)
            announceSimulators();
        resume(then(device));
    };
    if (!driver.initInThread) {
        finish(true);
        return;
    }
    // The flag is set in the same job as init, so a device that did open is closed at exit even if
    // finish has not run yet.
    worker->submit<bool>(
        app, [object, opened, init = driver.init] { return *opened = init(object); }, finish,
        [finish] { finish(false); });
}

void StartContext::announceSimulators()
{
    // A simulator prints nothing real: receipts with invented fiscal signs,
    // payments that move no money. A shop must not run on one unawares.
    const QStringList simulated = m_devices.simulated();
    qCritical().noquote() << QStringLiteral("Вместо устройств работает симулятор (%1): документы не фискальные, "
                                            "оплаты не настоящие")
                                 .arg(simulated.join(QStringLiteral(", ")));
    // Passes the whole list of simulated devices, not just the newest, so a second simulator does
    // not displace the first.
    AppStatus::instance().setSimulatedDevices(simulated);
    emit app->simulatorsInUse(simulated);
}
