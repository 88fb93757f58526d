/*
 * Knows whether a server is listening and reports waits on the main thread. A process-wide count
 * holds the serving state, and one replaceable handler receives the faults found by aboutToWait()
 * and checkLoopDepth(); waited() only logs.
 */
#include "mainthreadguard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QThread>
#include <atomic>

namespace {
// A count and not a flag: with two servers listening, closing one leaves the thread serving.
// Atomic because worker threads ask too.
std::atomic<int> g_serving{0};
QMutex g_handlerMutex;
MainThreadGuard::Handler g_handler;

void report(const QString &what)
{
    MainThreadGuard::Handler handler;
    {
        QMutexLocker lock(&g_handlerMutex);
        // Copied under the lock and called after its release, so a handler may itself call
        // setHandler() without deadlocking.
        handler = g_handler;
    }
    if (handler) {
        handler(what);
        return;
    }
    qCritical().noquote() << "Ожидание в главном потоке:" << what;
    Q_ASSERT_X(false, "MainThreadGuard", "the main thread waited while serving requests");
}

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

namespace MainThreadGuard {

void setServing(bool serving)
{
    if (serving)
        ++g_serving;
    else if (g_serving.load() > 0)
        --g_serving;
}

bool isServing()
{
    return g_serving.load() > 0;
}

bool isServingThread()
{
    return isServing() && onMainThread();
}

void aboutToWait(const char *what)
{
    if (isServingThread())
        report(QString::fromLatin1(what));
}

void waited(const QString &what, qint64 ms)
{
    if (isServingThread())
        qWarning().noquote() << QStringLiteral("Главный поток ждал %1 мс: %2").arg(ms).arg(what);
}

void checkLoopDepth(const char *where)
{
    // Does not ask isServing(), so a dispatch made before a server listens is checked too.
    if (!onMainThread())
        return;
    // One level is the application's loop (or a test's single wait); a
    // second one is somebody waiting underneath this dispatch.
    if (QThread::currentThread()->loopLevel() > 1)
        report(QStringLiteral("%1: nested event loop, level %2")
                   .arg(QLatin1String(where))
                   .arg(QThread::currentThread()->loopLevel()));
}

void setHandler(Handler handler)
{
    QMutexLocker lock(&g_handlerMutex);
    g_handler = std::move(handler);
}

void resetHandler()
{
    // An empty function sends report() back to its default.
    setHandler({});
}

} // namespace MainThreadGuard
