#pragma once

#include "abstractscale.h"

#include <QByteArray>

class QSerialPort;

// A CAS scale on a serial line: asked with ENQ DC2, it answers one frame
// with the cost, the stability flag, the weight and the price, ended by EOT.
// The port is open only while a reading is taken, so a scale unplugged and
// plugged back (a new USB adapter under the same name) is found again by the
// next reading.
class CASScale : public AbstractScale
{
    Q_OBJECT
public:
    // How many exchanges a reading tries before it gives the last one,
    // settled or not.
    static constexpr int Attempts = 6;
    // The longest answer a scale gives is well under this; a line that sends
    // more is not a CAS scale answering.
    static constexpr int MaxAnswerBytes = 256;

    explicit CASScale(QObject *parent = nullptr);

    QString driver() const override { return QStringLiteral("CAS COM"); }
    QString vendor() const override { return QStringLiteral("CAS"); }
    QString model() const override { return QStringLiteral("unknown"); }
    bool isEnabled() const override { return true; }

    // At start: the port and its speed, checked by one exchange.
    bool open(const QString &portName, int baudRate);
    ScaleReading getWeight() override;

    // The whole answer must come within this (default 6000 ms).
    void setAnswerTimeout(int ms) { m_answerTimeout = ms; }
    // The pause between exchanges and between tries to open the port
    // (default 500 ms).
    void setAttemptPause(int ms) { m_attemptPause = ms; }

    // What a frame says; error 500 when it is not a CAS answer.
    static ScaleReading parse(const QByteArray &answer);

private:
    ScaleReading exchange();

    QSerialPort *m_port;
    QString m_portName;
    int m_baudRate = 9600;
    int m_answerTimeout = 6000;
    int m_attemptPause = 500;
};
