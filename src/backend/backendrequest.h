#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QObject>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QTimer;

// What one call to the backend sends. Callers say what; BackendClient says how.
struct BackendRequest
{
    QByteArray verb = QByteArrayLiteral("GET"); // any method; GET, POST, PUT and HEAD as such
    QString path;                              // set in decoded mode...
    bool pathIsEncoded = false;                // ...unless it is already a URL path (percent escapes kept)
    QString query;
    QByteArray body;
    bool jsonBody = false; // sends "Content-Type: application/json;charset=UTF-8"
    QString session;       // sent as "Cookie: session=..." when not empty
    int timeoutMs = 0;     // 0: no time-out of our own
    QList<QPair<QByteArray, QByteArray>> headers;

    static BackendRequest get(const QString &path, int timeoutMs = 0);
    static BackendRequest postJson(const QString &path, const QJsonDocument &body, int timeoutMs = 0);
    // A call to a whole URL the backend named (its path and query kept as
    // they are written); send it through BackendClient::forUrl(url).
    static BackendRequest toUrl(const QByteArray &verb, const QUrl &url, int timeoutMs = 0);
};

struct BackendReply
{
    bool timedOut = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // The network error by its name ("NoError", "ConnectionRefusedError"...).
    QString errorName() const;
    // Why a call that is not ok() failed, for the cashier: no answer within
    // `timeoutMs`, no connection, or the backend's answer (`refusal` with
    // the status for its %1).
    QString failure(int timeoutMs, const QString &refusal = QStringLiteral("сервер ответил HTTP %1")) const;
    // The usual success rule: finished, no network error, status 200.
    bool ok() const { return !timedOut && error == QNetworkReply::NoError && status == 200; }
    // Every value of a header (several Set-Cookie headers stay apart).
    QList<QByteArray> headerValues(const QByteArray &name) const;
    QJsonObject jsonObject(bool *isObject = nullptr) const;
};

using BackendCallback = std::function<void(const BackendReply &)>;

// A call whose body is handed on as it arrives (the proxy): the head once
// the status and headers are known (or the failure that came instead, with
// status 0 or timedOut), then the body in parts, then the end. `complete`
// false: the body broke off (network error, time-out) and what was handed
// on is not the whole of it.
struct BackendStreamHandlers
{
    std::function<void(const BackendReply &head)> head;
    std::function<void(const QByteArray &part)> data;
    std::function<void(bool complete, const BackendReply &end)> end;
};

class BackendExchange;

// One backend call in flight on the thread that started it. It answers once,
// through its callback, when the reply is complete or the time-out passes
// (a timed-out reply is aborted). It lives as a child of the caller's
// context object: when the context goes (the client of a proxied request
// left, the agent is closing), the call is aborted and never answers.
class BackendCall : public QObject
{
    Q_OBJECT
public:
    ~BackendCall() override;

    // Drops the call: the reply is aborted and the callback is not run.
    void cancel();

private:
    friend class BackendClient;
    BackendCall(QNetworkReply *reply, int timeoutMs, BackendCallback done, QObject *context);
    void deliver(bool timedOut);

    QNetworkReply *m_reply;
    QTimer *m_timer = nullptr;
    BackendCallback m_done;
};

// The one request pattern toward the backend: the backend URL from the
// settings with the operation's path, peer-verified TLS, the session as the
// "session" cookie, an optional time-out enforced by the call itself. Works
// the same on any thread: each thread has its own network manager, without
// a cookie jar, so the only cookie a request carries is the one set here and
// nothing of one cashier's session leaks into another's request.
class BackendClient
{
public:
    BackendClient(const QUrl &backendUrl, const QSslConfiguration &tls);
    // The backend of the settings.
    BackendClient();
    // A client for the origin (scheme, host, port) of a whole URL.
    static BackendClient forUrl(const QUrl &url, const QSslConfiguration &tls);
    // Whether a URL is at the backend's origin: the only place the session
    // may go.
    static bool sameOrigin(const QUrl &url, const QUrl &backendUrl);

    // The form for the main thread: sends and returns at once; `done` runs
    // later on this thread, unless `context` is destroyed first.
    BackendCall *start(const BackendRequest &request, QObject *context, BackendCallback done) const;
    // The same call with its body handed on as it arrives, over a kept
    // connection of this thread's pool. The time-out bounds the wait for
    // the head, then every wait for more of the body.
    BackendExchange *stream(const BackendRequest &request, QObject *context, BackendStreamHandlers handlers) const;
    // The blocking form, for worker threads of their own (the updaters): the
    // same call, waited for in a local event loop of the calling thread. On
    // the main thread while the server listens it refuses at once.
    BackendReply send(const BackendRequest &request) const;
    QUrl urlFor(const QString &path, const QString &query = QString(), bool pathIsEncoded = false) const;

    // The calling thread's network manager.
    static QNetworkAccessManager *threadManager();
    // Parses the "session" cookie out of Set-Cookie values; empty if none.
    static QString sessionFromSetCookie(const QList<QByteArray> &setCookieValues);

private:
    QUrl m_base;
    QSslConfiguration m_tls;
};
