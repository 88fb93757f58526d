#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QPair>
#include <QList>
#include <QTcpSocket>

// A client that speaks raw bytes to a server on loopback, so a test controls
// exactly what goes on the wire: partial requests, garbage, silence.
class RawClient
{
public:
    explicit RawClient(quint16 port);

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray &bytes);
    // Everything received so far (the event loop must have run).
    QByteArray received() const { return m_received; }
    // Waits until the server closes the connection; returns what it sent.
    QByteArray readUntilClosed(int timeoutMs = 10000);
    // Waits until one whole final reply has arrived (framed by its length,
    // its chunks, or the close) and takes it, with any interim reply before
    // it, out of what was received; empty on time-out. `head`: the reply
    // answers a HEAD request and has no body whatever its headers say.
    QByteArray readReply(int timeoutMs = 10000, bool head = false);
    // Waits until at least `size` bytes have arrived or the connection closed.
    bool waitForBytes(qsizetype size, int timeoutMs = 10000);
    bool isClosed() const { return m_closed; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_closed = false;
};

// A reply as the client received it, taken apart: status, headers, body.
struct RawReply
{
    int status = 0;
    QByteArray raw;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    QList<QByteArray> values(const QByteArray &name) const;
    QJsonObject json() const;
};
RawReply parseReply(const QByteArray &raw);

// Size of the first whole final reply at the start of `raw` (interim replies
// included), or -1 while it is incomplete; a reply without a length ends
// only at the close, which `closed` says has happened.
qsizetype wholeReplySize(const QByteArray &raw, bool closed, bool head = false);

// One request, one reply: connects, sends, waits for the whole reply (or the
// close), then closes.
QByteArray rawExchange(quint16 port, const QByteArray &request, int timeoutMs = 10000);

// A request as the front end sends it: JSON body, the cashier's session cookie.
QByteArray jsonRequest(const QByteArray &method, const QString &path, const QByteArray &body,
                       const QByteArray &session = "sess-1");

// A port on loopback nobody listens on at the moment of the call.
quint16 freeLoopbackPort();
