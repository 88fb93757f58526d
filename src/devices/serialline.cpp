#include "serialline.h"

#include "deviceworker.h"

#include "http/mainthreadguard.h"

#include <QDeadlineTimer>
#include <QSerialPort>

namespace {
constexpr int Slice = 100;

template<typename Wait>
bool sliced(const char *what, int ms, Wait wait)
{
    if (!DeviceWorker::inDeviceThread())
        MainThreadGuard::aboutToWait(what);
    const QDeadlineTimer deadline(qMax(ms, 0));
    for (;;) {
        const int slice = int(qMin<qint64>(deadline.remainingTime(), Slice));
        if (wait(qMax(slice, 0)))
            return true;
        if (deadline.hasExpired() || DeviceWorker::stopping())
            return false;
    }
}
} // namespace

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

bool waitSerialWritten(QSerialPort &port, int ms)
{
    return sliced("serial line write", ms, [&port](int slice) {
        // A slice that ran out is not the port's failure: only the last one
        // counts, and the caller reads the port's error itself.
        const bool written = port.waitForBytesWritten(slice);
        if (!written && port.error() == QSerialPort::TimeoutError)
            port.clearError();
        return written || port.bytesToWrite() == 0 || port.error() != QSerialPort::NoError;
    });
}

bool waitSerialReadable(QSerialPort &port, int ms)
{
    return sliced("serial line read", ms, [&port](int slice) {
        const bool ready = port.waitForReadyRead(slice);
        if (!ready && port.error() == QSerialPort::TimeoutError)
            port.clearError();
        return ready || port.error() != QSerialPort::NoError;
    });
}
