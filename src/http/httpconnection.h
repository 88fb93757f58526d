#pragma once

#include "httprequestreader.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QTcpSocket;
class HttpRequest;
class HttpResponse;

// One accepted socket, from the first byte to the close. Every wait (for the
// first bytes, the rest of the head, the body, the write) is a timer of
// readWriteTimeout restarted on progress, so a silent or slow client costs a
// timer and never holds up the thread that serves the others.
//
// A client that keeps its connection (HTTP/1.1 unless it says close, HTTP/1.0
// when it asks for keep-alive) sends its next request on it once the reply
// has gone out: requests are answered one at a time, in order. Between two
// requests the connection is idle for at most keepAliveTimeout, and after
// maxRequests it is closed with its last reply.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    using Dispatcher = std::function<void(HttpRequest *, HttpResponse *)>;

    struct Limits
    {
        int readWriteTimeout = 2000;
        int keepAliveTimeout = 0; // 0: one request per connection
        int maxRequests = 1;
        // The whole head must be in this long after its first byte (or the
        // connection's start): a client that trickles it a byte at a time
        // gets no more time per byte. 0: no deadline.
        int headTimeout = 0;
        // After the head, the body must keep up this many bytes a second
        // on average once headTimeout has passed. 0: no minimum.
        int minBodyRate = 0;
    };

    HttpConnection(QTcpSocket *socket, const Limits &limits, Dispatcher dispatcher, QObject *parent = nullptr);
    // Takes the exchange still under way with it.
    ~HttpConnection() override;

    void start();
    // Refuse at once with a bare error reply (too many connections).
    void reject(int code, const QString &text);

    QTcpSocket *socket() const { return m_socket; }
    // The reply was a bare error reply (400, 413, 429) rather than a handler's.
    bool answeredWithError() const { return m_errorReply; }
    // Waiting between two requests of a kept connection.
    bool isIdle() const { return m_state == State::WaitingFirstBytes && m_served > 0; }
    // Monotonic milliseconds since the connection last became idle.
    qint64 idleSince() const { return m_idleSince; }
    // Closes a connection that waits for its next request (the server needs
    // its place, or is closing).
    void closeIdle();
    // Still waiting for (the rest of) a request head, and since when
    // (monotonic milliseconds).
    bool isAwaitingHead() const;
    // Part of a head is in, the rest is not.
    bool isReadingHead() const;
    qint64 headStartedAt() const { return m_headStart; }
    // Gives the place up: the server needs it for a client that is ready.
    void evict();

signals:
    // Emitted once, after the socket has been closed.
    void finished();

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void onReadyRead();
    void onTimeout();
    void onBytesWritten();
    void onDisconnected();

private:
    enum class State { WaitingFirstBytes, Reading, Dispatching, Streaming, Writing, Done };
    // How a streamed body is delimited on the wire.
    enum class Framing { NoBody, Length, Chunked, UntilClose };

    void feed(const QByteArray &bytes);
    void handleStep(HttpRequestReader::Step step);
    void dispatch();
    void writeResponse(HttpResponse *response);
    void startStream(HttpResponse *response);
    void writeBodyPart(const QByteArray &part);
    void endStream(bool complete);
    // Writes what is given, with a stream's head still held before it, and
    // hands it to the kernel at once.
    void writeStreamed(QByteArray bytes);
    bool wantsKeepAlive(const HttpResponse &response) const;
    void sendError(int code, const QString &text);
    void writeAll(const QByteArray &bytes);
    void exchangeDone();
    void nextRequest();
    void finish(bool abortSocket = false);
    // The head past its deadline, or the body behind its minimum rate.
    bool tooSlow() const;

    QTcpSocket *m_socket;
    QTimer m_timer;
    HttpRequestReader m_reader;
    Dispatcher m_dispatcher;
    Limits m_limits;
    State m_state = State::WaitingFirstBytes;
    bool m_errorReply = false;
    bool m_deferred = false; // the handler answers later
    bool m_streamed = false; // the reply's body goes out as it comes
    bool m_keepAlive = false; // decided with each reply
    bool m_headRequest = false;
    int m_served = 0;
    qint64 m_idleSince = 0;
    qint64 m_headStart = 0; // the current request's first byte, or the start
    qint64 m_bodyStart = 0; // when its head was complete
    // Bytes that came after the request being answered: the next one's start.
    QByteArray m_pending;
    QPointer<HttpRequest> m_request;
    QPointer<HttpResponse> m_response;
    Framing m_framing = Framing::NoBody;
    qint64 m_remaining = 0; // of a body announced by its length
    // A stream's head waits for the body's first part to go out in the same
    // write (one segment, one wake-up of the client instead of two); a body
    // that is not there by the end of this turn of the event loop does not
    // hold it any longer.
    QByteArray m_streamHead;
    QBasicTimer m_streamHeadTimer;
};
