#pragma once

#include "backendrequest.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

class QTcpSocket;

// Backend connections kept open between calls, one set per thread: a page
// of fifty files reuses a handful of connections instead of opening fifty
// (and, toward an HTTPS backend, doing fifty handshakes).
class BackendConnectionPool : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxIdlePerOrigin = 16;

    // The calling thread's pool.
    static BackendConnectionPool *forThread();

    // A kept connection to the URL's origin, or null.
    QTcpSocket *takeIdle(const QString &origin);
    // The exchange on it ended cleanly and the backend keeps it open.
    void keep(const QString &origin, QTcpSocket *socket);
    int idleCount(const QString &origin) const { return m_idle.value(origin).size(); }

    static QString originOf(const QUrl &url);

private:
    void drop(const QString &origin, QTcpSocket *socket);

    QHash<QString, QList<QTcpSocket *>> m_idle;
};

// One call whose answer is handed on as it arrives: the request written on a
// kept or new connection, the head parsed from the first bytes, the body
// passed on part by part as its length, its chunks or the close delimit it.
// Reading stops while the receiver is paused, so a slow receiver holds the
// backend's connection back rather than filling memory. A kept connection
// that turns out to have been closed by the backend before it answered is
// replaced by a new one once, for requests that may be sent twice.
class BackendExchange : public QObject
{
    Q_OBJECT
public:
    BackendExchange(const BackendRequest &request, const QUrl &url, const QSslConfiguration &tls,
                    BackendStreamHandlers handlers, QObject *context);
    ~BackendExchange() override;

public slots:
    void pause() { m_paused = true; }
    void resume();

private:
    enum class Phase { Connecting, Head, Body, Done };
    enum class Framing { None, Length, Chunked, UntilClose };

    void connectSocket(QTcpSocket *reused);
    void sendRequest();
    void onReadyRead();
    void onDisconnected();
    void onError();
    void onTimeout();
    void parse();
    bool parseHead();
    bool parseBody();
    void deliver(const QByteArray &part);
    void finish(bool complete, const QString &error = QString(), bool timedOut = false);
    void release(bool reusable);

    QByteArray m_requestBytes;
    QUrl m_url;
    QString m_origin;
    QSslConfiguration m_tls;
    BackendStreamHandlers m_handlers;
    bool m_retryable = false;
    bool m_reused = false;
    bool m_headOnly = false;
    QTcpSocket *m_socket = nullptr;
    QTimer m_timer;
    int m_timeoutMs = 0;
    Phase m_phase = Phase::Connecting;
    Framing m_framing = Framing::None;
    QByteArray m_buffer;
    qint64 m_remaining = 0;    // of a length, or of the current chunk
    bool m_inChunkData = false;
    bool m_inTrailers = false;
    bool m_keepConnection = false;
    bool m_paused = false;
    BackendReply m_head;
};
