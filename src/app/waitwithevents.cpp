/*
 * Blocks the caller in a nested event loop until a single-shot timer quits it.
 */
#include "waitwithevents.h"

#include "mainthreadguard.h"

#include <QEventLoop>
#include <QTimer>

void waitWithEvents(int ms)
{
    if (ms <= 0)
        return;
    MainThreadGuard::aboutToWait("waitWithEvents");
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
