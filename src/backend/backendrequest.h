#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// What one call to the backend sends. Callers say what; BackendClient says how.
struct BackendRequest
{
    QByteArray verb = QByteArrayLiteral("GET"); // GET, POST or PUT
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
};

struct BackendReply
{
    bool timedOut = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // The usual success rule: finished, no network error, status 200.
    bool ok() const { return !timedOut && error == QNetworkReply::NoError && status == 200; }
    // Every value of a header (several Set-Cookie headers stay apart).
    QList<QByteArray> headerValues(const QByteArray &name) const;
    QJsonObject jsonObject(bool *isObject = nullptr) const;
};

// The one request pattern toward the backend: the backend URL from the
// settings with the operation's path, peer-verified TLS, the session as the
// "session" cookie, a local event loop with an optional time-out. Works the
// same on any thread: each thread has its own network manager, without a
// cookie jar, so the only cookie a request carries is the one set here and
// nothing of one cashier's session leaks into another's request.
class BackendClient
{
public:
    BackendClient(const QUrl &backendUrl, const QSslConfiguration &tls);
    // The backend of the settings.
    BackendClient();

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
