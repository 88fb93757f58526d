/*
 * Accepts TCP connections, bounds how many stay open and takes their requests through the host
 * check, the middlewares and one handler. A connection calls back into dispatch(), which passes a
 * claimed request to enter(); that runs the handler at once or retries from a timer until the
 * entry gate lets it in. m_openConnections and m_connections change together, up in
 * newConnection() and down in connectionFinished(). listen() and close() also switch the serving
 * mark in MainThreadGuard, which is why m_serving remembers whether this server has set it.
 */
#include "httpserver.h"

#include "abstracthttphandler.h"
#include "http/mainthreadguard.h"
#include "abstracthttpmiddleware.h"
#include "httpconnection.h"
#include "httprequest.h"
#include "httpresponse.h"

#include "entrygate.h"

#include <algorithm>
#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_tcpServer, &QTcpServer::newConnection, this, &HttpServer::newConnection);
    connect(&m_tcpServer, &QTcpServer::acceptError, this, &HttpServer::acceptError);
}

HttpServer::~HttpServer()
{
    // Also takes back this server's serving mark, which would otherwise outlive it in the
    // process-wide count.
    close();
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    const bool listening = m_tcpServer.listen(address, port);
    // The guard gets the address and port really bound, not the arguments: with port 0 the system
    // picks one, and only the socket knows which.
    if (listening)
        m_guard.setLocal(m_tcpServer.serverAddress(), m_tcpServer.serverPort());
    // Counted once per server however often listen() succeeds, so that the single
    // setServing(false) in close() balances it.
    if (listening && !m_serving) {
        m_serving = true;
        MainThreadGuard::setServing(true);
        for (const QString &line : routeList())
            qDebug().noquote() << line;
    }
    return listening;
}

QStringList HttpServer::routeList() const
{
    QStringList lines;
    for (const AbstractHttpHandler *handler : m_handlers) {
        const QString name = QString::fromLatin1(handler->metaObject()->className());
        for (const Route &route : handler->routes())
            lines << route.describe(name);
    }
    return lines;
}

void HttpServer::close()
{
    m_tcpServer.close();
    // Connections waiting for a next request will not get one.
    const QList<HttpConnection *> connections = m_connections;
    // Walks a copy, because a connection that finishes is removed from m_connections by
    // connectionFinished().
    for (HttpConnection *connection : connections)
        connection->closeIdle();
    if (m_serving) {
        m_serving = false;
        MainThreadGuard::setServing(false);
    }
}

void HttpServer::newConnection()
{
    HttpConnection::Limits limits;
    limits.readWriteTimeout = m_readWriteTimeout;
    // Without keep-alive the limits shrink to one request and no idle wait; with it, a configured
    // maximum of 0 or less still allows one request.
    limits.keepAliveTimeout = m_keepAlive ? m_keepAliveTimeout : 0;
    limits.maxRequests = m_keepAlive ? qMax(1, m_maxRequestsPerConnection) : 1;
    limits.headTimeout = m_headTimeout;
    limits.minBodyRate = m_minBodyRate;
    // One signal may stand for several waiting clients, so the queue is drained.
    while (QTcpSocket *socket = m_tcpServer.nextPendingConnection()) {
        // A connection that only waits for its next request never keeps a
        // new client out.
        // Nor does one that is still trickling its head: the slowest goes.
        if (m_openConnections >= m_maxConnections && !closeOldestIdle())
            evictSlowestHead();
        // The newcomer is counted before the check below. With a maximum of 100 and 100 open, a
        // connection that finishes during the eviction brings the count to 99 and the newcomer
        // makes it 100, so it starts. If nothing gave way the count is 101 and it gets the 429. A
        // rejected connection stays counted until it finishes, like the others.
        ++m_openConnections;
        auto *connection = new HttpConnection(
            socket, limits,
            [this](HttpRequest *request, HttpResponse *response) { dispatch(request, response); },
            this);
        m_connections.append(connection);
        connect(connection, &HttpConnection::finished, this,
                [this, connection] { connectionFinished(connection); });
        if (m_openConnections > m_maxConnections) {
            qCritical().noquote() << "Превышено максимальное количество соединений " << socket;
            connection->reject(429, QStringLiteral("Too Many Requests"));
        } else {
            connection->start();
        }
    }
}

HttpConnection *HttpServer::longestWaiting(bool (HttpConnection::*waiting)() const,
                                           qint64 (HttpConnection::*since)() const) const
{
    HttpConnection *longest = nullptr;
    for (HttpConnection *connection : std::as_const(m_connections)) {
        // The smaller start time is the longer wait. The state is tested first, so only
        // connections in that state have their times compared; on a tie the one accepted earlier
        // wins.
        if ((connection->*waiting)() && (!longest || (connection->*since)() < (longest->*since)()))
            longest = connection;
    }
    return longest;
}

int HttpServer::connectionsReadingHead() const
{
    return int(std::count_if(m_connections.cbegin(), m_connections.cend(),
                             [](const HttpConnection *connection) { return connection->isReadingHead(); }));
}

bool HttpServer::closeOldestIdle()
{
    HttpConnection *oldest = longestWaiting(&HttpConnection::isIdle, &HttpConnection::idleSince);
    if (oldest)
        oldest->closeIdle();
    return oldest != nullptr;
}

bool HttpServer::evictSlowestHead()
{
    HttpConnection *slowest = longestWaiting(&HttpConnection::isAwaitingHead, &HttpConnection::headStartedAt);
    if (slowest)
        slowest->evict();
    return slowest != nullptr;
}

void HttpServer::connectionFinished(HttpConnection *connection)
{
    // Lowered before the log line and the signal, so both show the connections that remain.
    --m_openConnections;
    m_connections.removeOne(connection);
    if (connection->answeredWithError()) {
        qDebug().noquote() << QStringLiteral("Закрыто TCP соединение (%1) ").arg(m_openConnections)
                           << connection->socket();
    }
    // Deletion is put off because this runs inside the connection's own finished signal.
    connection->deleteLater();
    emit connectionClosed();
}

void HttpServer::acceptError(QAbstractSocket::SocketError socketError)
{
    qDebug().noquote() << QStringLiteral("Socket error: ") + QString::number(int(socketError));
}

void HttpServer::runEntered(AbstractHttpHandler *handler, HttpRequest *request, HttpResponse *response, int needs)
{
    handler->handle(request, response);
    // The entry is given back as soon as handle() returns, even when the handler has deferred its
    // response. Without needs no entry was taken, so none is returned.
    if (needs != DatabaseNeed::None)
        m_gate->leave();
}

void HttpServer::enter(AbstractHttpHandler *handler, HttpRequest *request, HttpResponse *response)
{
    // No gate means no needs, and the test below then short-circuits before it touches m_gate.
    const int needs = m_gate ? handler->databaseNeeds(*request) : int(DatabaseNeed::None);
    if (needs == DatabaseNeed::None || m_gate->tryEnter(needs)) {
        runEntered(handler, request, response, needs);
        return;
    }
    // Busy: the request waits by a timer and the thread goes on serving the
    // others. The timer belongs to the response, so a client that leaves
    // takes the waiting with it.
    qDebug().noquote() << "БД занята, запрос ожидает:" << request->path();
    response->defer();
    auto *timer = new QTimer(response);
    timer->setInterval(m_entryStep);
    // Started once here and copied into the lambda with its start time, so elapsed() covers the
    // whole wait and not just one step.
    QElapsedTimer waited;
    waited.start();
    const QPointer<AbstractHttpHandler> guard(handler);
    connect(timer, &QTimer::timeout, response, [this, guard, request, response, timer, needs, waited] {
        // The gate is asked before the time is checked, so an entry won on the last tick still
        // runs the handler. With the defaults that is a try every 20 ms until 10000 ms have
        // passed.
        const bool entered = m_gate->tryEnter(needs);
        if (!entered && waited.elapsed() < m_entryBound)
            return;
        // Stopped before the handler runs, so an event loop inside it cannot fire this again.
        // Deleting the timer directly would destroy the lambda that is still executing.
        timer->stop();
        timer->deleteLater();
        // Handed over as a fresh response: whether it is answered later is
        // the handler's own call again.
        response->resume();
        // The handler was destroyed during the wait. An entry just won must go back, or the gate
        // would keep it taken.
        if (!guard) {
            if (entered)
                m_gate->leave();
            response->setText(503, QStringLiteral("Обработчик недоступен"));
        } else if (entered) {
            runEntered(guard, request, response, needs);
        } else {
            qWarning().noquote() << "БД не освободилась за" << m_entryBound << "мс, запрос не выполнен:"
                                 << request->path();
            guard->answerUnavailable(request, response);
        }
        // Nobody else completes a response that was answered here; one the handler deferred again
        // is left to the handler.
        if (!response->isDeferred())
            response->complete();
    });
    timer->start();
}

void HttpServer::dispatch(HttpRequest *request, HttpResponse *response)
{
    MainThreadGuard::checkLoopDepth("HttpServer::dispatch");
    // Every request, not only those that change state: a page on a foreign
    // name must not read the till's data either.
    if (!m_guard.admitHost(*request, response))
        return;
    for (AbstractHttpMiddleware *middleware : std::as_const(m_middlewares)) {
        if (middleware->processRequest(request, response))
            return; // answered by the middleware: no handler, no processResponse
    }
    for (AbstractHttpHandler *handler : std::as_const(m_handlers)) {
        if (handler->canHandle(request)) {
            // One guard in front of every handler that changes state or
            // drives a device.
            if (!handler->isGuarded(*request) || m_guard.admit(*request, response))
                enter(handler, request, response);
            // The first claim ends the search even when the origin check refused the request; that
            // refusal still passes through processResponse() below.
            break;
        }
    }
    // A response deferred but already completed takes the direct path below, since its completed
    // signal has passed and a connection made now would miss it.
    if (response->isDeferred() && !response->isCompleted()) {
        // The middlewares see the response when it is complete; this runs
        // before the connection writes it (connected first).
        connect(response, &HttpResponse::completed, this, [this, response] {
            for (AbstractHttpMiddleware *middleware : std::as_const(m_middlewares))
                middleware->processResponse(response);
        });
        return;
    }
    for (AbstractHttpMiddleware *middleware : std::as_const(m_middlewares))
        middleware->processResponse(response);
}
