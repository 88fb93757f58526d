#include "rawclient.h"

#include "spin.h"

#include <QJsonDocument>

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

QList<QByteArray> RawReply::values(const QByteArray &name) const
{
    QList<QByteArray> out;
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            out << h.second;
    }
    return out;
}

QJsonObject RawReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

RawReply parseReply(const QByteArray &raw)
{
    // Lines end with CR LF, as HTTP/1.1 asks.
    RawReply reply;
    reply.raw = raw;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = raw.left(end < 0 ? raw.size() : end).split('\n');
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            reply.headers.append({lines.at(i).left(colon), lines.at(i).mid(colon + 1).trimmed()});
    }
    reply.body = end < 0 ? QByteArray() : raw.mid(end + 4);
    return reply;
}

QByteArray jsonRequest(const QByteArray &method, const QString &path, const QByteArray &body, const QByteArray &session)
{
    return method + " " + path.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\nCookie: session=" + session
           + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
           + body;
}
