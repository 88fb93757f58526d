#include "rawclient.h"

#include "spin.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <QTcpServer>
#include <QTimer>

RawClient::RawClient(quint16 port)
{
    QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket,
                     [this] { m_received += m_socket.readAll(); });
    QObject::connect(&m_socket, &QTcpSocket::disconnected, &m_socket, [this] {
        // What is left in the socket is collected before the flag is set, so a waiter woken by the
        // close already sees the final bytes.
        m_received += m_socket.readAll();
        m_closed = true;
    });
    QObject::connect(&m_socket, &QTcpSocket::errorOccurred, &m_socket,
                     [this](QAbstractSocket::SocketError e) {
                         // A refused connection never reaches the connected state and so emits no
                         // disconnected signal; without this, waiters would sit out their whole
                         // time-out.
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
    // The result is not checked, so a time-out returns whatever has arrived; isClosed() tells the
    // two cases apart.
    spinUntil([this] { return m_closed; }, timeoutMs);
    return m_received;
}

bool RawClient::waitForBytes(qsizetype size, int timeoutMs)
{
    // The wait also ends on a close, so the size is tested again: a connection closed after 10 of
    // 50 bytes gives false.
    return spinUntil([this, size] { return m_received.size() >= size || m_closed; }, timeoutMs)
           && m_received.size() >= size;
}

QByteArray RawClient::readReply(int timeoutMs, bool head)
{
    qsizetype size = -1;
    spinUntil([&] {
        size = wholeReplySize(m_received, m_closed, head);
        return size >= 0;
    }, timeoutMs);
    if (size < 0)
        return {};
    const QByteArray reply = m_received.left(size);
    // Only this reply is removed; bytes of a following one on the same connection stay for the
    // next call.
    m_received.remove(0, size);
    return reply;
}

qsizetype wholeReplySize(const QByteArray &raw, bool closed, bool head)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype headEnd = raw.indexOf("\r\n\r\n", from);
        // A closed connection makes a partial head count as the whole reply, but with no bytes at
        // all the answer stays -1.
        if (headEnd < 0)
            return closed && raw.size() > from ? raw.size() : -1;
        const RawReply parsed = parseReply(raw.mid(from, headEnd + 4 - from));
        const qsizetype bodyStart = headEnd + 4;
        if (parsed.status >= 100 && parsed.status < 200) {
            from = bodyStart; // interim: the final reply follows
            continue;
        }
        // These replies end at the blank line even when they carry a Content-Length, so waiting
        // for a body would never finish.
        if (head || parsed.status == 204 || parsed.status == 304)
            return bodyStart;
        const QList<QByteArray> lengths = parsed.values("Content-Length");
        if (!lengths.isEmpty()) {
            // With the body starting at 80 and a length of 20, the reply ends at 100; if only 90
            // bytes came, the result is -1 until the close and 90 after it.
            const qsizetype end = bodyStart + lengths.first().toLongLong();
            return raw.size() >= end ? end : (closed ? raw.size() : -1);
        }
        if (parsed.values("Transfer-Encoding").contains("chunked")) {
            qsizetype pos = bodyStart;
            for (;;) {
                const qsizetype lineEnd = raw.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    return closed ? raw.size() : -1;
                // Chunk sizes are hexadecimal: "1a" means 26 bytes.
                const qsizetype size = raw.mid(pos, lineEnd - pos).toLongLong(nullptr, 16);
                if (size == 0) {
                    const qsizetype end = raw.indexOf("\r\n", lineEnd + 2);
                    return end >= 0 ? end + 2 : (closed ? raw.size() : -1);
                }
                // Skips the size line's CR LF, the data and the CR LF behind it: for "1a", 30
                // bytes past the line's end.
                pos = lineEnd + 2 + size + 2;
                if (pos > raw.size())
                    return closed ? raw.size() : -1;
            }
        }
        return closed ? raw.size() : -1;
    }
}

QByteArray rawExchange(quint16 port, const QByteArray &request, int timeoutMs)
{
    RawClient client(port);
    client.send(request);
    const bool head = request.startsWith("HEAD ");
    spinUntil([&] { return wholeReplySize(client.received(), client.isClosed(), head) >= 0; }, timeoutMs);
    return client.received();
}

quint16 freeLoopbackPort()
{
    // Below the kernel's ephemeral range (32768 and up on Linux): a port
    // handed out here is not also handed to the next server of a parallel
    // test that listens on port 0 before the agent it was meant for does.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint16 port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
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
    // Lines end with CR LF, as HTTP/1.1 asks. An interim reply before the
    // final one is skipped.
    RawReply reply;
    reply.raw = raw;
    qsizetype start = 0;
    // Status codes 100 to 199 match this prefix. If nothing follows the interim reply, the status
    // below comes out as 0.
    while (raw.mid(start).startsWith("HTTP/1.1 1") && raw.indexOf("\r\n\r\n", start) >= 0)
        start = raw.indexOf("\r\n\r\n", start) + 4;
    const qsizetype end = raw.indexOf("\r\n\r\n", start);
    // Splitting at LF leaves a CR on the lines, which trimmed() takes off the header values.
    const QList<QByteArray> lines = raw.mid(start, (end < 0 ? raw.size() : end) - start).split('\n');
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            reply.headers.append({lines.at(i).left(colon), lines.at(i).mid(colon + 1).trimmed()});
    }
    // Content-Length is not applied here, so anything after the head counts as body; pass in a
    // single reply, as readReply() returns it.
    reply.body = end < 0 ? QByteArray() : raw.mid(end + 4);
    if (reply.values("Transfer-Encoding").contains("chunked")) {
        // The body as the chunks carry it.
        QByteArray decoded;
        qsizetype pos = 0;
        const QByteArray framed = reply.body;
        for (;;) {
            const qsizetype lineEnd = framed.indexOf("\r\n", pos);
            if (lineEnd < 0)
                break;
            // An unreadable size gives 0 and ends the loop like the last chunk, keeping what was
            // decoded so far.
            const qsizetype size = framed.mid(pos, lineEnd - pos).toLongLong(nullptr, 16);
            if (size <= 0)
                break;
            decoded += framed.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
        reply.body = decoded;
    }
    return reply;
}

QByteArray jsonRequest(const QByteArray &method, const QString &path, const QByteArray &body, const QByteArray &session)
{
    return method + " " + path.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\nCookie: session=" + session
           + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
           + body;
}
