#include "threadrest.h"

#include <QEventLoop>
#include <QTimer>

bool restInThisThread(int ms)
{
    // The thread's quit() ends every loop of the thread, this one too, with
    // its own code; only the timer ends it with 1.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 1;
}
