#include "httpconnection.h"
#include "loglines.h"

#include <QTimerEvent>

#include "httpmethod.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "httpresponsewriter.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QTcpSocket>

namespace {
// What the socket may hold of a client's bytes beyond the request being
// read: a client that pipelines faster than it is answered meets TCP's own
// back pressure instead of growing our memory.
constexpr qint64 SocketReadBuffer = 256 * 1024;

qint64 monotonicMs()
{
    return QDeadlineTimer::current().deadline();
}

bool hasToken(const QString &headerValue, QLatin1String token)
{
    for (const QStringView part : QStringView(headerValue).split(QLatin1Char(','))) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool statusHasNoBody(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}
} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, const Limits &limits, Dispatcher dispatcher, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_dispatcher(std::move(dispatcher))
    , m_limits(limits)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(SocketReadBuffer);
    // A reply goes out as a head and then its body as it arrives: without
    // this the body's first part would wait for the browser's delayed
    // acknowledgement of the head.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
}

HttpConnection::~HttpConnection()
{
    // A request and response whose deletion was already asked for go now.
    delete m_response.data();
    delete m_request.data();
}

void HttpConnection::start()
{
    m_headStart = monotonicMs();
    m_timer.start(m_limits.readWriteTimeout);
    // Bytes may have arrived together with the connection itself.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
}

void HttpConnection::reject(int code, const QString &text)
{
    sendError(code, text);
}

void HttpConnection::closeIdle()
{
    if (isIdle())
        finish();
}

bool HttpConnection::isAwaitingHead() const
{
    return (m_state == State::WaitingFirstBytes && m_served == 0)
           || isReadingHead();
}

bool HttpConnection::isReadingHead() const
{
    return m_state == State::Reading && !m_reader.headScanned();
}

void HttpConnection::evict()
{
    qWarning().noquote() << "Соединение, медленно передающее запрос, закрыто ради нового" << m_socket;
    // Closed now, not after its reply has gone: the place is needed at once.
    m_errorReply = true;
    // What it sent and was not read yet goes too: closing over unread bytes
    // would reset the connection and lose the reply.
    const bool sentSomething = m_state == State::Reading || m_socket->bytesAvailable() > 0;
    m_socket->readAll();
    if (sentSomething && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(HttpResponseWriter::errorReply(408, QStringLiteral("Request Timeout")));
    finish();
}

bool HttpConnection::tooSlow() const
{
    const qint64 now = monotonicMs();
    if (!m_reader.headScanned())
        return m_limits.headTimeout > 0 && now - m_headStart > m_limits.headTimeout;
    if (m_limits.minBodyRate <= 0 || m_limits.headTimeout <= 0)
        return false;
    // The body's first headTimeout is free; after that it must have kept
    // up the minimum rate over its whole time.
    const qint64 elapsed = now - m_bodyStart - m_limits.headTimeout;
    return elapsed > 0 && m_reader.bodySize() < elapsed * m_limits.minBodyRate / 1000;
}

void HttpConnection::onReadyRead()
{
    // While a request is answered the next one stays in the socket: one at
    // a time, in order.
    if (m_state != State::WaitingFirstBytes && m_state != State::Reading)
        return;
    feed(m_socket->readAll());
}

void HttpConnection::feed(const QByteArray &bytes)
{
    QByteArray chunk = bytes;
    if (m_state == State::WaitingFirstBytes && m_served > 0) {
        // A client may end a body with an extra line break; on a kept
        // connection it comes before the next request line.
        qsizetype blank = 0;
        while (blank < chunk.size() && (chunk.at(blank) == '\r' || chunk.at(blank) == '\n'))
            ++blank;
        chunk.remove(0, blank);
    }
    if (chunk.isEmpty())
        return;
    if (m_state == State::WaitingFirstBytes && m_served > 0)
        m_headStart = monotonicMs(); // a kept connection's next request
    m_state = State::Reading;
    const bool headWasScanned = m_reader.headScanned();
    const HttpRequestReader::Step step = m_reader.feed(chunk);
    if (!headWasScanned && m_reader.headScanned()) {
        m_bodyStart = monotonicMs();
        if (m_reader.hasContentLength())
            qDebug().noquote() << QStringLiteral("Content length: ") + QString::number(m_reader.contentLength());
    }
    if (step == HttpRequestReader::Step::NeedMore && tooSlow()) {
        qWarning().noquote() << (m_reader.headScanned() ? "Тело HTTP запроса передаётся слишком медленно"
                                                        : "Заголовок HTTP запроса передаётся слишком долго")
                             << m_socket;
        sendError(408, QStringLiteral("Request Timeout"));
        return;
    }
    handleStep(step);
}

void HttpConnection::handleStep(HttpRequestReader::Step step)
{
    if (m_reader.takeContinueRequest()) {
        qDebug().noquote() << "HTTP expect 100-continue" << m_socket;
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    switch (step) {
    case HttpRequestReader::Step::NeedMore:
        m_timer.start(m_limits.readWriteTimeout);
        return;
    case HttpRequestReader::Step::Complete:
        m_timer.stop();
        dispatch();
        return;
    case HttpRequestReader::Step::LengthMismatch:
        qCritical().noquote() << "Длина тела запроса и заголовок content length не совпадают"
                              << m_reader.bodySize() << m_reader.contentLength();
        sendError(400, QStringLiteral("Bad Request"));
        return;
    case HttpRequestReader::Step::TooLarge:
        qCritical().noquote() << "Тело запроса превышает допустимый размер" << m_reader.contentLength();
        sendError(413, QStringLiteral("Request Entity Too Large"));
        return;
    case HttpRequestReader::Step::BadRequest:
        qWarning().noquote() << "Неверно оформленный HTTP запрос отклонён" << m_socket;
        sendError(400, QStringLiteral("Bad Request"));
        return;
    case HttpRequestReader::Step::HeadTooLarge:
        qWarning().noquote() << "Заголовок HTTP запроса слишком велик" << m_socket;
        sendError(431, QStringLiteral("Request Header Fields Too Large"));
        return;
    }
}

void HttpConnection::onTimeout()
{
    switch (m_state) {
    case State::WaitingFirstBytes:
        if (m_served > 0) {
            finish(); // a kept connection that stayed idle: a quiet close
            return;
        }
        // Nothing arrived: close without a word.
        finish(true);
        return;
    case State::Reading:
        handleStep(m_reader.timedOut());
        return;
    case State::Streaming:
    case State::Writing:
        qCritical().noquote() << "Превышено ожидание отправки данных TCP" << m_socket;
        finish(true);
        return;
    case State::Dispatching:
    case State::Done:
        return;
    }
}

void HttpConnection::dispatch()
{
    m_state = State::Dispatching;
    m_deferred = false;
    m_pending = m_reader.buffer().mid(m_reader.consumed());
    // Request and response belong to this exchange; they go when its reply
    // is out (or with the connection, if the client leaves first). Not
    // children of the connection: being one costs an event to the
    // connection when each is made and another when it goes.
    auto *request = new HttpRequest(m_reader.request());
    auto *response = new HttpResponse();
    m_request = request;
    m_response = response;
    m_headRequest = request->method() == HttpMethods::HTTP_HEAD;
    if (LogLines::infoEnabled())
        LogLines::write(QtInfoMsg, QStringLiteral("Processing HttpRequest: ") + request->urlText());
    m_dispatcher(request, response);
    // A response completed while its handler ran is written now, like one
    // that was never deferred.
    if (response->isDeferred() && !response->isCompleted()) {
        m_deferred = true;
        // Written when the handler completes it (or starts its stream);
        // until then the connection only notices a client that goes away.
        connect(response, &HttpResponse::completed, this, [this, response] { writeResponse(response); });
        return;
    }
    writeResponse(response);
}

bool HttpConnection::wantsKeepAlive(const HttpResponse &response) const
{
    if (m_limits.keepAliveTimeout <= 0 || m_served + 1 >= m_limits.maxRequests || !m_request)
        return false;
    if (hasToken(response.header(QStringLiteral("Connection")), QLatin1String("close")))
        return false;
    const QString asked = m_request->header(QStringLiteral("Connection"));
    if (m_request->version() == QLatin1String("1.1"))
        return !hasToken(asked, QLatin1String("close"));
    return hasToken(asked, QLatin1String("keep-alive"));
}

void HttpConnection::writeResponse(HttpResponse *response)
{
    if (m_state != State::Dispatching)
        return;
    if (response->isStreamed()) {
        startStream(response);
        return;
    }
    m_keepAlive = wantsKeepAlive(*response);
    const bool withBody = !m_headRequest && !statusHasNoBody(response->status());
    if (withBody)
        // The length is what goes out: on a kept connection a wrong one
        // would cut the next reply in two.
        response->setHeader(QStringLiteral("Content-Length"), QString::number(response->body().size()));
    HttpResponseWriter::addDefaultHeaders(response, m_keepAlive);
    writeAll(HttpResponseWriter::serialize(*response, withBody));
}

void HttpConnection::startStream(HttpResponse *response)
{
    bool lengthKnown = false;
    const qint64 length = response->header(QStringLiteral("Content-Length")).trimmed().toLongLong(&lengthKnown);
    if (m_headRequest || statusHasNoBody(response->status())) {
        m_framing = Framing::NoBody;
    } else if (lengthKnown && length >= 0) {
        m_framing = Framing::Length;
        m_remaining = length;
    } else if (m_request && m_request->version() == QLatin1String("1.1")) {
        m_framing = Framing::Chunked;
        response->setHeader(QStringLiteral("Transfer-Encoding"), QStringLiteral("chunked"));
    } else {
        // An HTTP/1.0 client learns where the body ends from the close.
        m_framing = Framing::UntilClose;
        response->setHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    }
    m_keepAlive = wantsKeepAlive(*response);
    HttpResponseWriter::addDefaultHeaders(response, m_keepAlive);
    if (m_framing == Framing::Chunked || m_framing == Framing::UntilClose)
        response->removeHeaders(QStringLiteral("Content-Length"));
    m_state = State::Streaming;
    m_streamed = true;
    m_streamHead = HttpResponseWriter::serialize(*response, false);
    m_streamHeadTimer.start(0, this);
    m_timer.start(m_limits.readWriteTimeout);
    connect(response, &HttpResponse::bodyWritten, this, &HttpConnection::writeBodyPart);
    connect(response, &HttpResponse::streamFinished, this, &HttpConnection::endStream);
    response->setUnsent(m_socket->bytesToWrite() + m_streamHead.size());
}

void HttpConnection::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_streamHeadTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // No body came with the head: the client gets the head now.
    m_streamHeadTimer.stop();
    if (m_state == State::Streaming && !m_streamHead.isEmpty())
        writeStreamed(QByteArray());
}

void HttpConnection::writeStreamed(QByteArray bytes)
{
    if (!m_streamHead.isEmpty()) {
        m_streamHeadTimer.stop();
        bytes.prepend(std::exchange(m_streamHead, QByteArray()));
    }
    if (bytes.isEmpty())
        return;
    m_socket->write(bytes);
    // To the kernel now, not at the socket's next write notification.
    m_socket->flush();
}

void HttpConnection::writeBodyPart(const QByteArray &part)
{
    if (m_state != State::Streaming)
        return;
    switch (m_framing) {
    case Framing::NoBody:
        writeStreamed(QByteArray());
        break;
    case Framing::Length: {
        const qint64 take = qMin<qint64>(m_remaining, part.size());
        if (take < part.size())
            m_keepAlive = false; // more than announced: the rest is not ours to send
        m_remaining -= take;
        writeStreamed(take == part.size() ? part : part.left(take));
        break;
    }
    case Framing::Chunked: {
        QByteArray chunk = QByteArray::number(part.size(), 16);
        chunk.reserve(chunk.size() + part.size() + 4);
        chunk += "\r\n";
        chunk += part;
        chunk += "\r\n";
        writeStreamed(std::move(chunk));
        break;
    }
    case Framing::UntilClose:
        writeStreamed(part);
        break;
    }
    // The flush may have ended the connection (a client that went away).
    if (m_state != State::Streaming)
        return;
    if (m_socket->bytesToWrite() > 0 && !m_timer.isActive())
        m_timer.start(m_limits.readWriteTimeout);
    if (m_response)
        m_response->setUnsent(m_socket->bytesToWrite());
}

void HttpConnection::endStream(bool complete)
{
    if (m_state != State::Streaming)
        return;
    writeStreamed(m_framing == Framing::Chunked && complete ? QByteArrayLiteral("0\r\n\r\n") : QByteArray());
    if (m_state != State::Streaming)
        return;
    // A body cut short must not pass for a whole one: no further request on
    // this connection, and the client sees it end early.
    if (!complete || (m_framing == Framing::Length && m_remaining != 0))
        m_keepAlive = false;
    m_state = State::Writing;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        finish(true);
        return;
    }
    if (m_socket->bytesToWrite() == 0) {
        exchangeDone();
        return;
    }
    m_timer.start(m_limits.readWriteTimeout);
}

void HttpConnection::sendError(int code, const QString &text)
{
    m_errorReply = true;
    m_keepAlive = false;
    writeAll(HttpResponseWriter::errorReply(code, text));
}

void HttpConnection::writeAll(const QByteArray &bytes)
{
    m_state = State::Writing;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        finish(true);
        return;
    }
    m_socket->write(bytes);
    // Handed to the kernel now rather than at the socket's next write
    // notification: a reply that fits (nearly all) goes out in this one
    // call, and its bytesWritten() ends the exchange from in here.
    m_socket->flush();
    if (m_state != State::Writing)
        return;
    if (m_socket->bytesToWrite() == 0) {
        exchangeDone();
        return;
    }
    m_timer.start(m_limits.readWriteTimeout);
}

void HttpConnection::onBytesWritten()
{
    if (m_state == State::Streaming) {
        if (m_socket->bytesToWrite() > 0)
            m_timer.start(m_limits.readWriteTimeout); // progress: another period
        else
            m_timer.stop(); // all sent: now it is the source we wait for
        if (m_response)
            m_response->setUnsent(m_socket->bytesToWrite());
        return;
    }
    if (m_state != State::Writing)
        return;
    if (m_socket->bytesToWrite() == 0)
        exchangeDone();
    else
        m_timer.start(m_limits.readWriteTimeout); // progress: the slow reader gets another period
}

void HttpConnection::exchangeDone()
{
    if (!m_keepAlive) {
        finish();
        return;
    }
    nextRequest();
}

void HttpConnection::nextRequest()
{
    ++m_served;
    // A reply its handler completed later, or streamed, ended in one of the
    // response's own signals, which may still be on the stack: that one goes
    // later. One written whole from dispatch() has no one left to ask for it.
    if (m_deferred || m_streamed) {
        if (m_request)
            m_request->deleteLater();
        if (m_response) {
            disconnect(m_response, nullptr, this, nullptr);
            m_response->deleteLater();
        }
    } else {
        delete m_request.data();
        delete m_response.data();
    }
    m_reader = HttpRequestReader();
    m_state = State::WaitingFirstBytes;
    m_deferred = false;
    m_streamed = false;
    m_idleSince = monotonicMs();
    m_timer.start(m_limits.keepAliveTimeout);
    // Nothing more from the client yet: its next bytes come with readyRead.
    if (m_pending.isEmpty() && m_socket->bytesAvailable() == 0)
        return;
    // What the client sent meanwhile is read now, outside the signal that
    // ended the last exchange.
    QMetaObject::invokeMethod(this, [this] {
        if (m_state != State::WaitingFirstBytes)
            return;
        const QByteArray pending = std::exchange(m_pending, QByteArray());
        if (!pending.isEmpty())
            feed(pending);
        if ((m_state == State::WaitingFirstBytes || m_state == State::Reading) && m_socket->bytesAvailable() > 0)
            onReadyRead();
    }, Qt::QueuedConnection);
}

void HttpConnection::onDisconnected()
{
    // The client went away. While a handler runs the request is still
    // answered into the void; otherwise there is nothing left to do.
    if (m_state == State::WaitingFirstBytes || m_state == State::Reading || m_state == State::Writing
        || m_state == State::Streaming || (m_state == State::Dispatching && m_deferred))
        finish(true);
}

void HttpConnection::finish(bool abortSocket)
{
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    m_timer.stop();
    m_streamHeadTimer.stop();
    m_streamHead.clear();
    if (abortSocket) {
        m_socket->abort();
    } else {
        m_socket->flush();
        m_socket->disconnectFromHost();
    }
    emit finished();
}
