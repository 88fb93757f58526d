/*
 * Plays the scale's side of a serial line: incoming bytes collect in m_pending, take() cuts
 * requests out of them, and answer() writes what the current mode calls for. The load and the mode
 * outlive detach(), so a reattached simulator carries on as it was set.
 */
#include "scalesimulator.h"

#include <cmath>

ScaleSimulator::ScaleSimulator(QObject *parent)
    : QObject(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, [this] { take(m_port.readAll()); });
    m_garbage.setInterval(10);
    connect(&m_garbage, &QTimer::timeout, this, [this] {
        if (m_port.isOpen())
            m_port.write("0123456789 S 1.000kg ");
    });
}

// Detaching first closes an open port and drops a half-received request, so neither carries over
// to the new line. Returns false when the port cannot be opened.
bool ScaleSimulator::attach(const QString &path)
{
    detach();
    m_port.setPortName(path);
    return m_port.open(QIODevice::ReadWrite);
}

void ScaleSimulator::detach()
{
    m_garbage.stop();
    m_pending.clear();
    if (m_port.isOpen())
        m_port.close();
}

void ScaleSimulator::setStable(double weight, double price, double cost)
{
    m_mode = Answering;
    m_stable = true;
    m_weight = weight;
    m_price = price;
    m_cost = cost;
}

void ScaleSimulator::setUnstable(double weight, double price, double cost)
{
    setStable(weight, price, cost);
    m_stable = false;
}

void ScaleSimulator::stopGarbage()
{
    m_garbage.stop();
    m_mode = Answering;
}

// The frame has the order cost, weight, price, unlike the parameters. A stable 1.5 kg at 100
// costing 150 gives `  150.00 S  1.500kg   100.00` between the three leading bytes and EOT. The
// minus goes before the padding, so the number itself is written without a sign.
QByteArray ScaleSimulator::frame(bool stable, double weight, double price, double cost)
{
    QByteArray bytes("\x06\x01\x02");
    bytes += "  " + QByteArray::number(cost, 'f', 2) + ' ';
    bytes += stable ? 'S' : 'U';
    if (weight < 0)
        bytes += '-';
    bytes += "  " + QByteArray::number(std::fabs(weight), 'f', 3) + "kg";
    bytes += "   " + QByteArray::number(price, 'f', 2);
    bytes += '\x04';
    return bytes;
}

void ScaleSimulator::take(const QByteArray &bytes)
{
    m_pending += bytes;
    // One read may hold several requests or only part of one. Each pass drops everything up to the
    // end of a request, and a lone ENQ waits for its DC2. The count rises before the signal, so a
    // slot sees the new value.
    for (qsizetype at = m_pending.indexOf("\x05\x12"); at >= 0; at = m_pending.indexOf("\x05\x12")) {
        m_pending.remove(0, at + 2);
        ++m_requests;
        answer();
        emit requestReceived();
    }
}

void ScaleSimulator::answer()
{
    switch (m_mode) {
    case Answering: {
        // Tested before the countdown: with a count of 2, two requests are answered U and the
        // third S, if the load is stable.
        const bool stable = m_stable && m_unstableLeft <= 0;
        if (m_unstableLeft > 0)
            --m_unstableLeft;
        m_port.write(frame(stable, m_weight, m_price, m_cost));
        return;
    }
    case Noise:
        m_port.write("\x06\x01\x02 not a weight at all \x04");
        return;
    case Silent:
        return;
    case HalfAnswer: {
        const QByteArray whole = frame(m_stable, m_weight, m_price, m_cost);
        m_port.write(whole.left(whole.size() / 2));
        // Pushes the bytes out before halfSent, since its receiver may cut the line at once.
        m_port.flush();
        emit halfSent();
        return;
    }
    case GarbageForever:
        // Further requests leave the running timer alone, so they do not delay its next burst.
        if (!m_garbage.isActive())
            m_garbage.start();
        return;
    }
}
