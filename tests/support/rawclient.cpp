#include "rawclient.h"

#include "spin.h"

#include <QTcpServer>
#include <QTimer>

RawClient::RawClient(quint16 port)
{
    QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket,
                     [this] { m_received += m_socket.readAll(); });
    QObject::connect(&m_socket, &QTcpSocket::disconnected, &m_socket, [this] {
        m_received += m_socket.readAll();
        m_closed = true;
    });
    QObject::connect(&m_socket, &QTcpSocket::errorOccurred, &m_socket,
                     [this](QAbstractSocket::SocketError e) {
                         if (e == QAbstractSocket::RemoteHostClosedError
                             || e == QAbstractSocket::ConnectionRefusedError)
                             m_closed = true;
                     });
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    m_socket.waitForConnected(5000);
}

void RawClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}


QByteArray RawClient::readUntilClosed(int timeoutMs)
{
    spinUntil([this] { return m_closed; }, timeoutMs);
    return m_received;
}

bool RawClient::waitForBytes(qsizetype size, int timeoutMs)
{
    return spinUntil([this, size] { return m_received.size() >= size || m_closed; }, timeoutMs)
           && m_received.size() >= size;
}

QByteArray rawExchange(quint16 port, const QByteArray &request, int timeoutMs)
{
    RawClient client(port);
    client.send(request);
    return client.readUntilClosed(timeoutMs);
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
