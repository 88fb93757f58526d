#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QUrl>
#include <functional>

class QTcpServer;
class QTcpSocket;

// A scriptable stand-in for the cloud backend: a small HTTP/1.1 server on a
// loopback port of the OS's choosing, written apart from the agent's own
// server. A test scripts the answer per route (status, headers, body, a
// delay, no answer at all, a dropped connection), can take the backend down
// and bring it back on the same port, and reads back every request.
class FakeBackend : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Reply
    {
        // The common answers are written {status, headers, body} with the
        // timing and failure flags after them when needed.
        Reply(int status = 200, Headers headers = {}, QByteArray body = {}, int delayMs = 0,
              bool dropConnection = false, bool neverAnswer = false)
            : status(status)
            , headers(std::move(headers))
            , body(std::move(body))
            , delayMs(delayMs)
            , dropConnection(dropConnection)
            , neverAnswer(neverAnswer)
        {
        }

        int status = 200;
        Headers headers;
        QByteArray body;
        int delayMs = 0;
        bool dropConnection = false; // close without answering
        bool neverAnswer = false;    // keep the connection, say nothing
        // The rest of the body, sent tailDelayMs after the first part (the
        // length covers both): a body that arrives in stages.
        QByteArray tail;
        int tailDelayMs = 0;
        // Cut the connection after the first part: a body that breaks off.
        bool cutAfterBody = false;
        // Send the whole answer a byte at a time, this far apart: a backend
        // that trickles.
        int byteDelayMs = 0;
    };

    struct Request
    {
        QByteArray method;
        QString path;
        QString query;
        Headers headers;
        QByteArray body;
        QByteArray header(const QByteArray &name) const;
    };

    explicit FakeBackend(QObject *parent = nullptr);
    ~FakeBackend() override;

    // Listens on 127.0.0.1. With `tls`, speaks HTTPS with a self-signed
    // certificate nobody trusts.
    bool start(bool tls = false, quint16 port = 0);
    quint16 port() const { return m_port; }
    // "127.0.0.1:port", the form the backend host setting takes.
    QString hostAndPort() const;

    // Scripts the answer for a path ("*" as method matches every method).
    void route(const QByteArray &method, const QString &path, const Reply &reply);
    // For answers that depend on the request; consulted before the routes.
    void setResponder(std::function<std::optional<Reply>(const Request &)> responder);
    // Unrouted paths get this (default: 404).
    void setFallback(const Reply &reply) { m_fallback = reply; }
    // Added to every answer's delay: a backend far away.
    void setExtraDelay(int ms) { m_extraDelayMs = ms; }

    // Stops listening and cuts every connection; up() listens again on the
    // same port.
    void down();
    bool up();
    bool isUp() const;

    QList<Request> requests() const { return m_requests; }
    // TCP connections accepted so far (keep-alive reuse shows here).
    int connectionCount() const { return m_connections; }
    // Connections still open from the agent's side.
    int openConnections() const { return int(m_buffers.size()); }
    QList<Request> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived();
    // A scripted answer has gone out whole (`delivered`), or found its
    // connection already closed by the agent (or was scripted to break off):
    // what a test waits for before it checks what the agent did with it.
    void replied(const QString &path, bool delivered);

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    quint16 m_port = 0;
    QHash<QString, Reply> m_routes; // "METHOD path"
    std::function<std::optional<Reply>(const Request &)> m_responder;
    Reply m_fallback{404, {}, "not found"};
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Request> m_requests;
    int m_connections = 0;
    int m_extraDelayMs = 0;
};
