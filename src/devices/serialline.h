#pragma once

#include <QIODevice>

class QSerialPort;

// Opens a device's serial port, trying `attempts` times with the device's
// pause between them: a USB adapter plugged back a moment ago, or a port
// another program is just letting go of, opens on a later try. Only the
// name and speed set on the port count; the rest of the line stays at 8
// data bits, no parity, one stop bit, no flow control.
bool openSerialLine(QSerialPort &port, QIODevice::OpenMode mode, int attempts = 4, int pauseMs = 500);

// The port's own waits, for a device's thread only (called elsewhere they
// are reported as a wait of the serving thread). They wait in short slices
// and give up as soon as the worker is being stopped, so a silent device
// never holds the agent's exit.
bool waitSerialWritten(QSerialPort &port, int ms);
bool waitSerialReadable(QSerialPort &port, int ms);
