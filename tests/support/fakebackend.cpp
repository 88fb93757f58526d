/*
 * Plays an HTTP/1.1 server on loopback and answers from a script. Each accepted socket gets an
 * entry in m_buffers, where its bytes collect until a whole request is there; the request is then
 * logged, announced and given a reply, at once or from a timer. That entry also marks the
 * connection as live: going down, a disconnect and a scripted break remove it, and code that may
 * run later checks the map or a QPointer before it touches the socket. Everything runs from Qt
 * signals and timers, so an event loop must be turning.
 */
#include "fakebackend.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {
// A status outside the list still gets a phrase, so 401 goes out as "HTTP/1.1 401 Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}
} // namespace

// The first match wins, whatever its letter case. A missing header and one with an empty value
// both come back empty.
QByteArray FakeBackend::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

FakeBackend::FakeBackend(QObject *parent)
    : QObject(parent)
{
}

FakeBackend::~FakeBackend()
{
    // Must run while m_buffers still exists, because aborting a socket calls the disconnect
    // handler, which changes that map.
    down();
}

bool FakeBackend::start(bool tls, quint16 port)
{
    m_tls = tls;
    m_port = port;
    return up();
}

QString FakeBackend::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void FakeBackend::route(const QByteArray &method, const QString &path, const Reply &reply)
{
    // The key is method, space, path, such as "GET /a", and a second call with the same key
    // replaces the reply. Incoming paths are looked up without their query, so a path given here
    // must not carry one.
    m_routes.insert(QString::fromLatin1(method) + QLatin1Char(' ') + path, reply);
}

void FakeBackend::setResponder(std::function<std::optional<Reply>(const Request &)> responder)
{
    m_responder = std::move(responder);
}

bool FakeBackend::isUp() const
{
    return m_server && m_server->isListening();
}

bool FakeBackend::up()
{
    if (isUp())
        return true;
    if (m_tls) {
        auto *server = new QSslServer(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile cert(QStringLiteral(QB_SUPPORT_DIR "/untrusted-test.crt"));
        QFile key(QStringLiteral(QB_SUPPORT_DIR "/untrusted-test.key"));
        cert.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        config.setLocalCertificate(QSslCertificate(cert.readAll()));
        config.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        // On the server side this means that no certificate is asked of the client.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(config);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    // With QSslServer this signal comes once the handshake is done and the socket is queued;
    // newConnection could come while there is nothing to fetch yet.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeBackend::accept);
    if (!m_server->listen(QHostAddress::LocalHost, m_port)) {
        // A failed listen, for instance on a taken port, leaves no server behind, so isUp() stays
        // false and up() can be tried again.
        delete m_server;
        m_server = nullptr;
        return false;
    }
    // Port 0 lets the system choose. Keeping the chosen number here is what brings a later up()
    // back on the same port.
    m_port = m_server->serverPort();
    return true;
}

void FakeBackend::down()
{
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // The map is emptied before the sockets are aborted: abort() emits disconnected at once, and
    // its handler would otherwise remove entries from a map being walked.
    const QList<QTcpSocket *> sockets = m_buffers.keys();
    m_buffers.clear();
    for (QTcpSocket *socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

void FakeBackend::accept()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The server owns the sockets it hands out; with a new parent they no longer die with it,
        // and down() ends them itself.
        socket->setParent(this);
        ++m_connections;
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // Bytes that came before readyRead was connected may bring no further signal, so they are
        // read now.
        if (socket->bytesAvailable())
            readFrom(socket);
    }
}

void FakeBackend::readFrom(QTcpSocket *socket)
{
    // A late call for a removed socket must stop here, since the [] below would put it back in the
    // map.
    if (!m_buffers.contains(socket))
        return;
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may hold half a request or several. Each pass takes one whole request off the
    // front, and a partial one stays in the buffer for the next readyRead.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        const QUrl target(QString::fromLatin1(first.value(1)));
        request.path = target.path();
        request.query = target.query();
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines.at(i).left(colon).trimmed();
            const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // With headEnd at 100 and a Content-Length of 20, 124 bytes are needed: the head, the four
        // bytes of the blank line and the body. Without that header the length is 0.
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        emit requestReceived();
        answer(socket, request);
        // The reply may have dropped this connection and its entry, which leaves the buffer
        // reference dangling, so this check comes before the next pass uses it.
        if (!m_buffers.contains(socket))
            return;
    }
}

void FakeBackend::answer(QTcpSocket *socket, const Request &request)
{
    std::optional<Reply> scripted;
    if (m_responder)
        scripted = m_responder(request);
    if (!scripted) {
        const QString exact = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        const QString any = QStringLiteral("* ") + request.path;
        // The order is responder, exact method, "*" route, fallback.
        scripted = m_routes.contains(exact) ? m_routes.value(exact) : m_routes.value(any, m_fallback);
    }
    const Reply reply = *scripted;
    // No replied() is emitted here, and the silent connection still counts in openConnections().
    if (reply.neverAnswer)
        return;
    QPointer<QTcpSocket> guard(socket);
    // Reply and request are captured by value because a delayed send runs after answer() and its
    // caller's locals are gone. The guard turns null if the socket is deleted meanwhile.
    auto send = [this, guard, reply, request] {
        // A connection the agent has given up on takes nothing more.
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
            emit replied(request.path, false);
            return;
        }
        if (reply.dropConnection) {
            m_buffers.remove(guard);
            guard->abort();
            guard->deleteLater();
            emit replied(request.path, false);
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        bool hasLength = false;
        for (const auto &h : reply.headers) {
            out += h.first + ": " + h.second + "\r\n";
            // A chunked body scripted by the test frames itself.
            hasLength = hasLength || h.first.compare("Content-Length", Qt::CaseInsensitive) == 0
                        || h.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
        }
        // The tail is counted although it is sent later: a body of 5 bytes and a tail of 3
        // announce 8.
        if (!hasLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size() + reply.tail.size()) + "\r\n";
        out += "\r\n" + reply.body;
        if (reply.byteDelayMs > 0) {
            auto *trickle = new QTimer(guard);
            // Each tick sends one byte, and the shared counter keeps the position between ticks.
            // The tail and cutAfterBody play no part in this mode, which returns before they are
            // looked at.
            auto sent = std::make_shared<qsizetype>(0);
            connect(trickle, &QTimer::timeout, guard, [this, guard, trickle, sent, out, path = request.path] {
                if (*sent >= out.size()) {
                    trickle->deleteLater();
                    emit replied(path, true);
                    return;
                }
                guard->write(out.mid((*sent)++, 1));
            });
            trickle->start(reply.byteDelayMs);
            return;
        }
        guard->write(out);
        // The announced length still includes the tail, so with 5 bytes of body and 3 of tail the
        // client sees 5 of 8 and then the end.
        if (reply.cutAfterBody) {
            guard->flush();
            m_buffers.remove(guard);
            guard->disconnectFromHost();
            emit replied(request.path, false);
            return;
        }
        if (!reply.tail.isEmpty()) {
            // The context is this object rather than the socket, so replied() is emitted with
            // false even when the socket has gone by then.
            QTimer::singleShot(reply.tailDelayMs, this, [this, guard, tail = reply.tail, path = request.path] {
                const bool delivered = guard && guard->state() == QAbstractSocket::ConnectedState;
                if (delivered)
                    guard->write(tail);
                emit replied(path, delivered);
            });
            return;
        }
        if (request.header("Connection").compare("close", Qt::CaseInsensitive) == 0)
            guard->disconnectFromHost();
        emit replied(request.path, true);
    };
    // The two delays add up: 200 and 50 give 250 ms. With no delay the reply is sent inside the
    // readFrom() call.
    const int delay = reply.delayMs + m_extraDelayMs;
    if (delay > 0)
        QTimer::singleShot(delay, this, send);
    else
        send();
}

QList<FakeBackend::Request> FakeBackend::requestsTo(const QString &path) const
{
    QList<Request> out;
    for (const Request &r : m_requests) {
        if (r.path == path)
            out << r;
    }
    return out;
}
