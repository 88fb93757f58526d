#include "httpconnection.h"

#include "httprequest.h"
#include "httpresponse.h"
#include "httpresponsewriter.h"

#include <QDebug>
#include <QTcpSocket>

HttpConnection::HttpConnection(QTcpSocket *socket, int readWriteTimeout, Dispatcher dispatcher,
                               QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_dispatcher(std::move(dispatcher))
    , m_timeout(readWriteTimeout)
{
    m_socket->setParent(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
}

void HttpConnection::start()
{
    m_timer.start(m_timeout);
    // Bytes may have arrived together with the connection itself.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
}

void HttpConnection::reject(int code, const QString &text)
{
    sendError(code, text);
}

void HttpConnection::onReadyRead()
{
    if (m_state != State::WaitingFirstBytes && m_state != State::Reading) {
        // One request per connection: what follows is dropped, but read, so
        // the close is a clean FIN and not a reset that could eat our reply.
        m_socket->readAll();
        return;
    }
    m_state = State::Reading;
    const bool headWasScanned = m_reader.headScanned();
    const HttpRequestReader::Step step = m_reader.feed(m_socket->readAll());
    if (!headWasScanned && m_reader.headScanned() && m_reader.hasContentLength())
        qDebug().noquote() << QStringLiteral("Content length: ") + QString::number(m_reader.contentLength());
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
        m_timer.start(m_timeout);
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
        // Nothing arrived: close without a word.
        finish(true);
        return;
    case State::Reading:
        handleStep(m_reader.timedOut());
        return;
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
    // Request and response die with the socket, at the end of the connection.
    auto *request = new HttpRequest(m_reader.request(), m_socket);
    auto *response = new HttpResponse(m_socket);
    qInfo().noquote() << QStringLiteral("Processing HttpRequest: ") + request->url().toString();
    // A handler may wait in a nested event loop; other connections are served
    // meanwhile and this one ignores its socket until the handler returns.
    m_dispatcher(request, response);
    if (response->isDeferred()) {
        m_deferred = true;
        // Written when the handler completes it; until then the connection
        // only notices a client that goes away.
        connect(response, &HttpResponse::completed, this, [this, response] { writeResponse(response); });
        return;
    }
    writeResponse(response);
}

void HttpConnection::writeResponse(HttpResponse *response)
{
    if (m_state != State::Dispatching)
        return;
    HttpResponseWriter::addDefaultHeaders(response);
    writeAll(HttpResponseWriter::serialize(*response));
}

void HttpConnection::sendError(int code, const QString &text)
{
    m_errorReply = true;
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
    if (m_socket->bytesToWrite() == 0) {
        finish();
        return;
    }
    m_timer.start(m_timeout);
}

void HttpConnection::onBytesWritten()
{
    if (m_state != State::Writing)
        return;
    if (m_socket->bytesToWrite() == 0)
        finish();
    else
        m_timer.start(m_timeout); // progress: the slow reader gets another period
}

void HttpConnection::onDisconnected()
{
    // The client went away. While a handler runs the request is still
    // answered into the void; otherwise there is nothing left to do.
    if (m_state == State::WaitingFirstBytes || m_state == State::Reading || m_state == State::Writing
        || (m_state == State::Dispatching && m_deferred))
        finish(true);
}

void HttpConnection::finish(bool abortSocket)
{
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    m_timer.stop();
    if (abortSocket) {
        m_socket->abort();
    } else {
        m_socket->flush();
        m_socket->disconnectFromHost();
    }
    emit finished();
}
