#pragma once

#include "app/quillbox.h"

#include <QSignalSpy>
#include <QtTest>

// The agent started in this process: initialize(), and when a device opens
// in its own thread, the rest of the start once it is open (or its start
// error, which `errors` then holds).
inline void startAndSettle(Quillbox &quillbox, QSignalSpy &errors)
{
    QSignalSpy started(&quillbox, &Quillbox::started);
    quillbox.initialize();
    QTRY_VERIFY_WITH_TIMEOUT(started.count() + errors.count() > 0, 30000);
}
