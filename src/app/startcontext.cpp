#include "startcontext.h"

#include "backend/inetchecker.h"
#include "http/abstracthttphandler.h"
#include "http/httpserver.h"
#include "quillbox.h"

#include <QThread>
#include <QTimer>
#include <algorithm>

StartContext::StartContext(Quillbox *app, Settings *settings, const DatabaseSet &databases, HttpServer *server,
                           InetChecker *checker, EventQueue *queue)
    : app(app)
    , settings(settings)
    , databases(databases)
    , server(server)
    , checker(checker)
    , queue(queue)
{
}

StartContext::~StartContext() = default;

QTimer *StartContext::firstRun()
{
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
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
    endAtExit({[thread](std::function<void()> ended) {
                   if (!thread->isRunning()) {
                       ended();
                       return;
                   }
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
