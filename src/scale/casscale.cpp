#include "casscale.h"

#include "devices/deviceworker.h"
#include "devices/serialline.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QRegularExpression>
#include <QSerialPort>

namespace {
constexpr int Failed = 500;

ScaleReading failed()
{
    ScaleReading reading;
    reading.error = Failed;
    return reading;
}

// The answer as it can go to the log: control bytes as \xNN.
QString printable(const QByteArray &bytes)
{
    QString text;
    for (const char raw : bytes) {
        const auto byte = quint8(raw);
        if (byte < 0x20 || byte >= 0x7F)
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        else
            text += QLatin1Char(raw);
    }
    return text;
}
} // namespace

CASScale::CASScale(QObject *parent)
    : AbstractScale(parent)
    , m_port(new QSerialPort(this))
{
}

bool CASScale::open(const QString &portName, int baudRate)
{
    m_portName = portName;
    m_baudRate = baudRate;
    m_port->setPortName(portName);
    m_port->setBaudRate(baudRate, QSerialPort::AllDirections);
    if (!m_port->open(QIODevice::ReadWrite)) {
        qCritical().noquote() << "Не могу подключиться к весам CAS";
        m_port->close();
        return false;
    }
    qDebug().noquote() << "Подключение к весам CAS" << portName << baudRate << "установлено.";
    const ScaleReading reading = exchange();
    m_port->close();
    if (reading.error != 0) {
        qCritical().noquote() << "Не могу подключиться к весам CAS: current value error";
        return false;
    }
    return true;
}

ScaleReading CASScale::getWeight()
{
    m_port->setPortName(m_portName);
    m_port->setBaudRate(m_baudRate, QSerialPort::AllDirections);
    if (!openSerialLine(*m_port, QIODevice::ReadWrite, 4, m_attemptPause))
        return failed();
    ScaleReading reading = failed();
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        reading = exchange();
        qDebug().noquote() << "Получено значение весов CAS" << reading.stable << reading.weight;
        if (reading.stable)
            break;
        // The adapter is gone: the next reading opens the port again.
        if (m_port->error() == QSerialPort::ResourceError)
            break;
        if (attempt < Attempts && !DeviceWorker::pause(m_attemptPause))
            break;
    }
    m_port->close();
    return reading;
}

ScaleReading CASScale::exchange()
{
    // What is left of an earlier answer that came too late would be read as
    // the start of this one.
    m_port->clear(QSerialPort::Input);
    m_port->readAll();
    const QDeadlineTimer deadline(m_answerTimeout);
    const QByteArray request("\x05\x12", 2);
    if (m_port->write(request) != request.size()) {
        qWarning().noquote() << "Error записи данных CAS";
        return failed();
    }
    if (!waitSerialWritten(*m_port, int(deadline.remainingTime())) || m_port->bytesToWrite() > 0
        || m_port->error() != QSerialPort::NoError) {
        qWarning().noquote() << "Timeout записи данных CAS";
        return failed();
    }
    QByteArray answer;
    while (!answer.endsWith('\x04')) {
        // A scale that keeps sending without ever ending its answer must
        // not hold the device's thread: the answer is bounded in time and
        // in size.
        if (deadline.hasExpired() || answer.size() > MaxAnswerBytes) {
            qWarning().noquote() << QStringLiteral("Весы CAS не закончили ответ: получено %1 байт (предел %2 байт, %3 мс)")
                                        .arg(answer.size())
                                        .arg(MaxAnswerBytes)
                                        .arg(m_answerTimeout);
            return failed();
        }
        if (!waitSerialReadable(*m_port, int(qMax<qint64>(deadline.remainingTime(), 1)))
            || m_port->error() != QSerialPort::NoError)
            return failed();
        answer += m_port->readAll();
    }
    const ScaleReading reading = parse(answer);
    if (reading.error != 0)
        qWarning().noquote() << "Ошибка парсинга данных CAS" << printable(answer);
    return reading;
}

ScaleReading CASScale::parse(const QByteArray &answer)
{
    // ACK SOH STX, the cost, S (settled) or U, the sign, the weight in kg,
    // the price, EOT.
    static const QRegularExpression frame(QStringLiteral("^") + QLatin1String("\x06\x01\x02")
                                          + QStringLiteral(R"(\s*(\d+.\d{2}).*(S|U)(-?)\s*(\d+.\d{3})kg.*?(\d+.\d{2}).*)")
                                          + QLatin1String("\x04") + QStringLiteral("$"));
    const QRegularExpressionMatch match = frame.match(QString::fromLatin1(answer));
    if (!match.hasMatch())
        return failed();
    ScaleReading reading;
    reading.stable = match.captured(2) == QLatin1String("S");
    reading.weight = (match.captured(3) + match.captured(4)).toDouble();
    reading.price = match.captured(5).toDouble();
    reading.cost = match.captured(1).toDouble();
    reading.error = 0;
    return reading;
}
