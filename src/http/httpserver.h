#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include "originguard.h"

class AbstractHttpHandler;
class EntryGate;
class AbstractHttpMiddleware;
class HttpConnection;
class HttpRequest;
class HttpResponse;

// The agent's local HTTP/1.1 server: each request is answered by the first
// registered handler that claims it, with middlewares around it. A client
// may keep its connection for further requests (see HttpConnection).
class HttpServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    void close();
    bool isListening() const { return m_tcpServer.isListening(); }
    QHostAddress serverAddress() const { return m_tcpServer.serverAddress(); }
    quint16 serverPort() const { return m_tcpServer.serverPort(); }
    QString errorString() const { return m_tcpServer.errorString(); }

    // Registration order is dispatch order. The server does not take
    // ownership; handlers and middlewares are normally its QObject children.
    void addHandler(AbstractHttpHandler *handler) { m_handlers.append(handler); }
    // In the order they are asked.
    const QList<AbstractHttpHandler *> &handlers() const { return m_handlers; }
    // Every handler's routes in dispatch order, one line each (method,
    // pattern, handler, guarded): where a URL is answered. Logged (debug)
    // when the server starts listening.
    QStringList routeList() const;
    void addMiddleware(AbstractHttpMiddleware *middleware) { m_middlewares.append(middleware); }
    // The backend whose pages, besides the agent's own, may send requests
    // that change state or drive a device (see OriginGuard).
    void setTrustedBackend(const QUrl &backend) { m_guard.setBackendUrl(backend); }
    // Names the agent answers to besides "localhost" and address literals.
    void setAllowedHosts(const QStringList &names) { m_guard.setAllowedHosts(names); }
    // What tells whether a handler's databases are free (none: every
    // handler runs at once). Not owned.
    void setEntryGate(EntryGate *gate) { m_gate = gate; }
    // How long a request waits for its databases before the handler's
    // "unavailable" answer, and how often it asks meanwhile.
    void setEntryWait(int boundMs, int stepMs = 20)
    {
        m_entryBound = boundMs;
        m_entryStep = stepMs;
    }

    void setMaxConnections(int count) { m_maxConnections = count; }
    int maxConnections() const { return m_maxConnections; }
    void setReadWriteTimeout(int ms) { m_readWriteTimeout = ms; }
    int readWriteTimeout() const { return m_readWriteTimeout; }
    // Reported at start-up; the device handlers use it as the bound of a
    // command's wait for its turn.
    void setMaxExecutionTime(int ms) { m_maxExecutionTime = ms; }
    int maxExecutionTime() const { return m_maxExecutionTime; }

    // Kept connections: on by default; off, every connection carries one
    // request, as some older front ends and network equipment expect.
    void setKeepAlive(bool on) { m_keepAlive = on; }
    bool keepAlive() const { return m_keepAlive; }
    void setKeepAliveTimeout(int ms) { m_keepAliveTimeout = ms; }
    int keepAliveTimeout() const { return m_keepAliveTimeout; }
    void setMaxRequestsPerConnection(int count) { m_maxRequestsPerConnection = count; }
    // The whole head of a request within this many ms of its first byte,
    // and the body at least this many bytes a second after that (0: none).
    void setHeadTimeout(int ms) { m_headTimeout = ms; }
    int headTimeout() const { return m_headTimeout; }
    void setMinBodyRate(int bytesPerSecond) { m_minBodyRate = bytesPerSecond; }
    int maxRequestsPerConnection() const { return m_maxRequestsPerConnection; }

    int openConnections() const { return m_openConnections; }
    // Connections with part of a request head in and the rest still coming.
    int connectionsReadingHead() const;

    // Middlewares, then the first handler that claims the request, then the
    // middlewares' look at the response.
    void dispatch(HttpRequest *request, HttpResponse *response);

signals:
    // A connection has been closed and no longer counts.
    void connectionClosed();

protected slots:
    void newConnection();
    void acceptError(QAbstractSocket::SocketError socketError);

private:
    void connectionFinished(HttpConnection *connection);
    // The handler runs once its databases are free: now, or later from a
    // timer with the response deferred meanwhile.
    void enter(AbstractHttpHandler *handler, HttpRequest *request, HttpResponse *response);
    void runEntered(AbstractHttpHandler *handler, HttpRequest *request, HttpResponse *response, int needs);
    // Makes room for a new connection by closing the one that has been
    // waiting longest for its next request; false if none is waiting.
    bool closeOldestIdle();
    // Makes room by closing the connection that has taken longest over its
    // head so far; false if none is still sending one.
    bool evictSlowestHead();
    // The connection in that state for the longest time, or none.
    HttpConnection *longestWaiting(bool (HttpConnection::*waiting)() const, qint64 (HttpConnection::*since)() const) const;

    QTcpServer m_tcpServer;
    int m_maxExecutionTime = 60000;
    int m_readWriteTimeout = 2000;
    int m_maxConnections = 100;
    int m_openConnections = 0;
    bool m_keepAlive = true;
    int m_keepAliveTimeout = 5000;
    int m_maxRequestsPerConnection = 1000;
    int m_headTimeout = 5000;
    int m_minBodyRate = 1024;
    QList<HttpConnection *> m_connections;
    bool m_serving = false;
    OriginGuard m_guard;
    QList<AbstractHttpHandler *> m_handlers;
    QList<AbstractHttpMiddleware *> m_middlewares;
    EntryGate *m_gate = nullptr;
    int m_entryBound = 10000;
    int m_entryStep = 20;
};
