#include "serialline.h"

#include "deviceworker.h"

#include <QSerialPort>

bool openSerialLine(QSerialPort &port, QIODevice::OpenMode mode, int attempts, int pauseMs)
{
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (port.open(mode))
            return true;
        // The worker's pause: it ends early when the agent is closing.
        if (attempt < attempts && !DeviceWorker::pause(pauseMs))
            return false;
    }
    return false;
}
