#include "backendexchange.h"

#include "http/httplines.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <utility>

namespace {
// What a backend connection holds of bytes the receiver has not taken yet;
// beyond it TCP holds the backend back.
constexpr qint64 SocketReadBuffer = 256 * 1024;
constexpr qsizetype MaxHeadSize = 64 * 1024;

bool hasToken(const QByteArray &value, const char *token)
{
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The error a reply with this status reports, as the rest of the agent knows
// them from the network layer (the proxy logs it beside the status).
QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    if (status >= 400 && status < 500)
        return QNetworkReply::UnknownContentError;
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    return QNetworkReply::NoError;
}
} // namespace

BackendConnectionPool *BackendConnectionPool::forThread()
{
    thread_local QPointer<BackendConnectionPool> pool;
    if (!pool) {
        pool = new BackendConnectionPool;
        QThread *thread = QThread::currentThread();
        if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
            pool->setParent(QCoreApplication::instance());
        else
            QObject::connect(thread, &QThread::finished, pool.data(), &QObject::deleteLater);
    }
    return pool;
}

QString BackendConnectionPool::originOf(const QUrl &url)
{
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') + QString::number(port);
}

QTcpSocket *BackendConnectionPool::takeIdle(const QString &origin)
{
    QList<QTcpSocket *> &idle = m_idle[origin];
    while (!idle.isEmpty()) {
        QTcpSocket *socket = idle.takeLast();
        disconnect(socket, nullptr, this, nullptr);
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void BackendConnectionPool::keep(const QString &origin, QTcpSocket *socket)
{
    QList<QTcpSocket *> &idle = m_idle[origin];
    if (idle.size() >= MaxIdlePerOrigin) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    // An idle connection that the backend closes, or that speaks out of
    // turn, is of no further use.
    connect(socket, &QTcpSocket::disconnected, this, [this, origin, socket] { drop(origin, socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, origin, socket] { drop(origin, socket); });
    idle.append(socket);
}

void BackendConnectionPool::drop(const QString &origin, QTcpSocket *socket)
{
    m_idle[origin].removeOne(socket);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

BackendExchange::BackendExchange(const BackendRequest &call, const QUrl &url, const QSslConfiguration &tls,
                                 BackendStreamHandlers handlers, QObject *context)
    : QObject(context)
    , m_url(url)
    , m_origin(BackendConnectionPool::originOf(url))
    , m_tls(tls)
    , m_handlers(std::move(handlers))
    , m_timeoutMs(call.timeoutMs)
{
    const QByteArray verb = call.verb.isEmpty() ? QByteArrayLiteral("GET") : call.verb;
    m_headOnly = verb == "HEAD";
    // A request that changes nothing may go again on a new connection if a
    // kept one turns out to be closed; one that may change something never
    // goes twice.
    m_retryable = verb == "GET" || verb == "HEAD" || verb == "OPTIONS";

    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    QByteArray out = verb + ' ' + target + " HTTP/1.1\r\n";
    bool hostGiven = false;
    for (const auto &h : call.headers) {
        hostGiven = hostGiven || h.first.compare("Host", Qt::CaseInsensitive) == 0;
        out += h.first + ": " + h.second + "\r\n";
    }
    if (!hostGiven) {
        const int port = url.port(-1);
        out += "Host: " + url.host().toUtf8() + (port > 0 ? ':' + QByteArray::number(port) : QByteArray()) + "\r\n";
    }
    if (call.jsonBody)
        out += "Content-Type: application/json;charset=UTF-8\r\n";
    if (!call.session.isEmpty())
        out += "Cookie: session=" + call.session.toUtf8() + "\r\n";
    if (!call.body.isEmpty() || verb == "POST" || verb == "PUT" || verb == "PATCH")
        out += "Content-Length: " + QByteArray::number(call.body.size()) + "\r\n";
    out += "\r\n";
    out += call.body;
    m_requestBytes = out;

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &BackendExchange::onTimeout);
    if (m_timeoutMs > 0)
        m_timer.start(m_timeoutMs);
    // On a kept connection the request goes now: its answer can only come
    // through the event loop, after the caller has finished setting up
    // (connected to pause and resume). A new connection is started from the
    // event loop, as a network reply would be: its failure may be known at
    // once, and must not be reported before the caller is ready for it.
    if (QTcpSocket *reused = BackendConnectionPool::forThread()->takeIdle(m_origin)) {
        connectSocket(reused);
        return;
    }
    QMetaObject::invokeMethod(this, [this] { connectSocket(nullptr); }, Qt::QueuedConnection);
}

BackendExchange::~BackendExchange()
{
    // Dropped before its end (the client of a proxied request left): the
    // connection goes, half-read replies are not kept.
    if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void BackendExchange::connectSocket(QTcpSocket *reused)
{
    if (m_phase == Phase::Done)
        return;
    m_reused = reused != nullptr;
    if (reused) {
        m_socket = reused;
    } else if (m_url.scheme() == QLatin1String("https")) {
        auto *tlsSocket = new QSslSocket;
        tlsSocket->setSslConfiguration(m_tls);
        tlsSocket->setPeerVerifyName(m_url.host());
        connect(tlsSocket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            // Never ignored: a backend whose certificate we do not trust is unreachable.
            for (const QSslError &e : errors)
                qWarning().noquote() << "Ошибка SSL сертификата сервера" << m_url.host() << e.errorString();
        });
        connect(tlsSocket, &QSslSocket::encrypted, this, &BackendExchange::sendRequest);
        m_socket = tlsSocket;
    } else {
        m_socket = new QTcpSocket;
        connect(m_socket, &QTcpSocket::connected, this, &BackendExchange::sendRequest);
    }
    m_socket->setParent(this);
    m_socket->setReadBufferSize(SocketReadBuffer);
    connect(m_socket, &QTcpSocket::readyRead, this, &BackendExchange::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &BackendExchange::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &BackendExchange::onError);
    if (reused) {
        sendRequest();
        return;
    }
    const int port = m_url.port(m_url.scheme() == QLatin1String("https") ? 443 : 80);
    if (auto *tlsSocket = qobject_cast<QSslSocket *>(m_socket))
        tlsSocket->connectToHostEncrypted(m_url.host(), quint16(port));
    else
        m_socket->connectToHost(m_url.host(), quint16(port));
}

void BackendExchange::sendRequest()
{
    m_phase = Phase::Head;
    // A kept connection has it from its first request.
    if (!m_reused)
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->write(m_requestBytes);
    // To the kernel now rather than at the socket's next write notification:
    // a request nearly always fits, and the backend starts on it a turn of
    // the event loop sooner.
    m_socket->flush();
}

void BackendExchange::onReadyRead()
{
    if (m_paused || m_phase == Phase::Done || !m_socket)
        return;
    m_buffer += m_socket->readAll();
    // The time-out bounds the whole head from the request on (a backend
    // that trickles its head a byte at a time does not get it again per
    // byte); once the head is in, it bounds each wait for more body.
    if (m_timeoutMs > 0 && m_phase == Phase::Body)
        m_timer.start(m_timeoutMs);
    parse();
}

void BackendExchange::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    // Queued: the receiver asks from inside its own notification.
    QMetaObject::invokeMethod(this, [this] {
        if (m_phase == Phase::Done || m_paused)
            return;
        if (m_timeoutMs > 0)
            m_timer.start(m_timeoutMs);
        if (m_socket && m_socket->isOpen())
            m_buffer += m_socket->readAll();
        parse();
        if (m_phase == Phase::Body && m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
            onDisconnected();
    }, Qt::QueuedConnection);
}

void BackendExchange::onError()
{
    // The close itself is handled once, by onDisconnected; an error without
    // a close (refused, host not found, TLS refused) ends the call here.
    if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
        onDisconnected();
}

void BackendExchange::onDisconnected()
{
    if (m_phase == Phase::Done || !m_socket)
        return;
    if (m_phase == Phase::Body && m_paused)
        return; // what is left is read when the receiver resumes
    if (m_socket->isOpen())
        m_buffer += m_socket->readAll();
    if (m_phase == Phase::Head && m_buffer.isEmpty() && m_reused && m_retryable) {
        // The kept connection had been closed by the backend: once more on
        // a new one.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
        connectSocket(nullptr);
        return;
    }
    const QString error = m_socket->errorString();
    if (m_phase == Phase::Body) {
        if (m_framing == Framing::UntilClose) {
            // The close is the body's end: hand on the rest, then finish.
            const QPointer<BackendExchange> self(this);
            if (!m_buffer.isEmpty())
                deliver(std::exchange(m_buffer, QByteArray()));
            if (self)
                finish(true);
            return;
        }
        const QPointer<BackendExchange> self(this);
        parse();
        if (self && m_phase != Phase::Done && !m_paused)
            finish(false, error);
        return;
    }
    if (m_phase == Phase::Head)
        parse();
    if (m_phase != Phase::Done)
        finish(false, error);
}

void BackendExchange::onTimeout()
{
    finish(false, QStringLiteral("timeout"), true);
}

void BackendExchange::parse()
{
    const QPointer<BackendExchange> self(this);
    if (m_phase == Phase::Head && !parseHead())
        return;
    if (self && m_phase == Phase::Body)
        parseBody();
}

bool BackendExchange::parseHead()
{
    for (;;) {
        qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > MaxHeadSize)
                finish(false, QStringLiteral("backend reply head too large"));
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int status = statusLine.value(1).toInt(&ok);
        if (!statusLine.value(0).startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
            finish(false, QStringLiteral("not an HTTP reply"));
            return false;
        }
        m_buffer.remove(0, end + 4);
        if (status < 200)
            continue; // an interim reply: the final head follows
        const bool http11 = statusLine.value(0) == "HTTP/1.1";
        BackendReply head;
        head.status = status;
        head.error = errorForStatus(status);
        qint64 length = -1;
        bool lengthBroken = false;
        bool chunked = false;
        QByteArray connection;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                // One plain number, however often it is repeated; two
                // different ones (or not a number) leave the body's end
                // unknown, and the reply is not passed on.
                const bool digits = httpIsDecimal(value);
                const qint64 n = digits ? value.toLongLong() : -1;
                if (!digits || (length >= 0 && n != length))
                    lengthBroken = true;
                if (length >= 0)
                    continue; // said once is enough
                length = n;
            } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
                chunked = hasToken(value, "chunked");
            } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
                connection = value;
            }
            head.headers.append({name, value});
        }
        if (chunked) {
            // Chunked framing wins over a length (the length goes: passed on
            // it would cut the body the browser gets).
            head.headers.removeIf([](const std::pair<QByteArray, QByteArray> &h) {
                return h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
            });
            length = -1;
        } else if (lengthBroken) {
            finish(false, QStringLiteral("conflicting Content-Length in the backend's reply"));
            return false;
        }
        if (m_headOnly || status == 204 || status == 304)
            m_framing = Framing::None;
        else if (chunked)
            m_framing = Framing::Chunked;
        else if (length >= 0)
            m_framing = Framing::Length;
        else
            m_framing = Framing::UntilClose;
        m_remaining = m_framing == Framing::Length ? length : 0;
        m_keepConnection = m_framing != Framing::UntilClose
                           && (http11 ? !hasToken(connection, "close") : hasToken(connection, "keep-alive"));
        m_head = head;
        m_phase = Phase::Body;
        if (m_timeoutMs > 0)
            m_timer.start(m_timeoutMs);
        const QPointer<BackendExchange> self(this);
        m_handlers.head(head);
        return self && m_phase == Phase::Body;
    }
}

bool BackendExchange::parseBody()
{
    const QPointer<BackendExchange> self(this);
    while (self && m_phase == Phase::Body && !m_paused) {
        switch (m_framing) {
        case Framing::None:
            finish(true);
            return true;
        case Framing::Length: {
            if (m_remaining == 0) {
                finish(true);
                return true;
            }
            if (m_buffer.isEmpty())
                return false;
            const qint64 take = qMin<qint64>(m_remaining, m_buffer.size());
            QByteArray part = take == m_buffer.size() ? std::exchange(m_buffer, QByteArray()) : m_buffer.left(take);
            if (!m_buffer.isEmpty())
                m_buffer.remove(0, take);
            m_remaining -= take;
            deliver(part);
            break;
        }
        case Framing::UntilClose:
            if (m_buffer.isEmpty())
                return false;
            deliver(std::exchange(m_buffer, QByteArray()));
            break;
        case Framing::Chunked: {
            if (m_inChunkData && m_remaining > 0) {
                if (m_buffer.isEmpty())
                    return false;
                const qint64 take = qMin<qint64>(m_remaining, m_buffer.size());
                QByteArray part = m_buffer.left(take);
                m_buffer.remove(0, take);
                m_remaining -= take;
                deliver(part);
                break;
            }
            const qsizetype lineEnd = m_buffer.indexOf("\r\n");
            if (lineEnd < 0) {
                if (m_buffer.size() > 1024)
                    finish(false, QStringLiteral("broken chunk"));
                return false;
            }
            const QByteArray line = m_buffer.left(lineEnd).trimmed();
            m_buffer.remove(0, lineEnd + 2);
            if (m_inChunkData) {
                // The line end after a chunk's data.
                if (!line.isEmpty()) {
                    finish(false, QStringLiteral("broken chunk"));
                    return false;
                }
                m_inChunkData = false;
                break;
            }
            if (m_inTrailers) {
                if (line.isEmpty()) {
                    finish(true);
                    return true;
                }
                break;
            }
            const qsizetype extension = line.indexOf(';');
            bool ok = false;
            const qint64 size = (extension >= 0 ? line.left(extension) : line).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                finish(false, QStringLiteral("broken chunk"));
                return false;
            }
            if (size == 0) {
                m_inTrailers = true;
                break;
            }
            m_remaining = size;
            m_inChunkData = true;
            break;
        }
        }
    }
    return false;
}

void BackendExchange::deliver(const QByteArray &part)
{
    if (!part.isEmpty() && m_handlers.data)
        m_handlers.data(part);
}

void BackendExchange::finish(bool complete, const QString &error, bool timedOut)
{
    if (m_phase == Phase::Done)
        return;
    const bool headDelivered = m_phase == Phase::Body;
    m_phase = Phase::Done;
    m_timer.stop();
    release(complete && m_keepConnection && m_buffer.isEmpty());
    BackendStreamHandlers handlers = std::move(m_handlers);
    m_handlers = {};
    BackendReply end = headDelivered ? m_head : BackendReply();
    end.timedOut = timedOut;
    if (!complete) {
        end.errorString = error;
        if (!headDelivered && !timedOut)
            end.error = QNetworkReply::UnknownNetworkError;
    }
    // Whatever the handler does to the context (it may well delete it), this
    // object stays valid until the event that got here has returned.
    setParent(BackendConnectionPool::forThread());
    deleteLater();
    if (!headDelivered) {
        if (handlers.head)
            handlers.head(end);
        return;
    }
    if (handlers.end)
        handlers.end(complete, end);
}

void BackendExchange::release(bool reusable)
{
    if (!m_socket)
        return;
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    if (reusable && socket->state() == QAbstractSocket::ConnectedState) {
        BackendConnectionPool::forThread()->keep(m_origin, socket);
        return;
    }
    socket->abort();
    socket->deleteLater();
}
