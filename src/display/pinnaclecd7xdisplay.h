#pragma once

#include "abstractcustomerdisplay.h"

#include <QByteArray>

class QSerialPort;

// A Pinnacle CD7X pole display on a serial port: its Russian character set
// chosen at start, Cyrillic written through the display's code table, the
// port reopened by itself when the line was lost (a USB adapter pulled and
// plugged back).
class PinnacleCd7xDisplay : public AbstractCustomerDisplay
{
    Q_OBJECT
public:
    explicit PinnacleCd7xDisplay(QObject *parent = nullptr);

    QString driver() const override { return QStringLiteral("PinnacleCd7x"); }
    QString vendor() const override { return QStringLiteral("Pinnacle Technology Corp."); }
    QString model() const override { return QStringLiteral("CD7X"); }

    // At start, in the display's thread: opens the port, chooses the
    // character set, greets, and clears the greeting a little later.
    bool open(const QString &portName, int baudRate);
    int print(const QString &text) override;
    int clear() override;

    // The display's byte for a character: the code table for Cyrillic (Ё as
    // Е), ASCII as it is, '?' for anything the display cannot show or that
    // would reach it as a control byte (only line feed and carriage return
    // pass).
    static char displayByte(QChar c);

    // For the tests: how long a write may take, how long the greeting stays,
    // the pause between attempts to reopen.
    void setWriteTimeout(int ms) { m_writeTimeout = ms; }
    void setGreetingTime(int ms) { m_greetingTime = ms; }
    void setReopenPause(int ms) { m_reopenPause = ms; }

private:
    bool selectRussianCharacterSet();
    bool flushed();

    QSerialPort *m_port;
    QString m_portName;
    int m_baudRate = 9600;
    int m_writeTimeout = 6000;
    int m_greetingTime = 10000;
    int m_reopenPause = 500;
};
