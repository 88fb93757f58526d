#pragma once

#include <QString>
#include <functional>

// The main thread serves every page of the till. Once the local server
// listens it must never wait: not in a blocking call, not in a local event
// loop (a loop entered there runs the next requests on top of the waiting
// one, and the stack unwinds last-in first-out). Every helper that can wait
// asks here first, and the server checks the loop depth at each dispatch.
namespace MainThreadGuard {

// The server on the main thread starts or stops listening.
void setServing(bool serving);
bool isServing();

// True on the application's main thread while its server listens.
bool isServingThread();

// A helper is about to wait on the calling thread. Harmless in a worker
// thread or before the server listens; on the serving main thread it is a
// fault, reported through the handler.
void aboutToWait(const char *what);

// The serving thread was kept waiting `ms` for something it cannot go on
// without (the lock of a database another thread writes in short steps).
// Not a fault, but longer than a page may stall: a warning line naming
// what it waited for.
void waited(const QString &what, qint64 ms);

// Called at every dispatch on the main thread: a dispatch from inside a
// nested event loop is the same fault, caught where it shows.
void checkLoopDepth(const char *where);

// What a fault does. The default logs it as critical and, in a debug
// build, stops the program at the spot; tests install a recorder.
using Handler = std::function<void(const QString &what)>;
void setHandler(Handler handler);
void resetHandler();

} // namespace MainThreadGuard
