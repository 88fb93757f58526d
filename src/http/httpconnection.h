#pragma once

#include "httprequestreader.h"

#include <QObject>
#include <QTimer>
#include <functional>

class QTcpSocket;
class HttpRequest;
class HttpResponse;

// One accepted socket, from the first byte to the close. Every wait (for the
// first bytes, the rest of the head, the body, the write) is a timer of
// readWriteTimeout restarted on progress, so a silent or slow client costs a
// timer and never holds up the thread that serves the others.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    using Dispatcher = std::function<void(HttpRequest *, HttpResponse *)>;

    HttpConnection(QTcpSocket *socket, int readWriteTimeout, Dispatcher dispatcher,
                   QObject *parent = nullptr);

    void start();
    // Refuse at once with a bare error reply (too many connections).
    void reject(int code, const QString &text);

    QTcpSocket *socket() const { return m_socket; }
    // The reply was a bare error reply (400, 413, 429) rather than a handler's.
    bool answeredWithError() const { return m_errorReply; }

signals:
    // Emitted once, after the socket has been closed.
    void finished();

private slots:
    void onReadyRead();
    void onTimeout();
    void onBytesWritten();
    void onDisconnected();

private:
    enum class State { WaitingFirstBytes, Reading, Dispatching, Writing, Done };

    void handleStep(HttpRequestReader::Step step);
    void dispatch();
    void writeResponse(HttpResponse *response);
    void sendError(int code, const QString &text);
    void writeAll(const QByteArray &bytes);
    void finish(bool abortSocket = false);

    QTcpSocket *m_socket;
    QTimer m_timer;
    HttpRequestReader m_reader;
    Dispatcher m_dispatcher;
    int m_timeout;
    State m_state = State::WaitingFirstBytes;
    bool m_errorReply = false;
    bool m_deferred = false; // the handler answers later
};
