#pragma once

#include "http/abstracthttphandler.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

class BackendClient;
class ThreadDb;
struct BackendReply;
struct BackendRequest;

// Forwards to the cloud backend every request no other handler took, and
// hands the backend's answer back almost unchanged: redirects are turned
// toward the agent, a backend that does not answer gets a page that retries
// by itself, and the environment reply gives up the marking token. The body
// goes to the browser as it arrives, at the pace the browser takes it; only
// the environment reply, which is read here, is gathered whole.
class ProxyHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    explicit ProxyHandler(ThreadDb *sysDb, QObject *parent = nullptr);

    void setTimeout(int ms) { m_timeout = ms; }
    int proxyTimeout() const { return m_timeout; }
    void setExcludedResponseHeaders(const QStringList &names) { m_excludedResponseHeaders = names; }
    QStringList excludedResponseHeaders() const { return m_excludedResponseHeaders; }
    void setBackendUrl(const QUrl &url) { m_backendUrl = url; }
    QUrl backendUrl() const { return m_backendUrl; }
    void setSslConfiguration(const QSslConfiguration &tls) { m_tls = tls; }
    QSslConfiguration sslConfiguration() const { return m_tls; }

    // The last handler takes every request no other claimed, whatever its
    // method and path hold: its route says so in the route list, but no
    // expression is asked.
    bool canHandle(HttpRequest *) override { return true; }
    void handle(HttpRequest *request, HttpResponse *response) override;

    // 502 with a page that reloads itself after 5 seconds.
    static void fillTimeoutPage(HttpResponse *response);
    // The environment reply is a configuration document: what is larger, as
    // received or inflated, is refused.
    static constexpr qsizetype MaxEnvironmentBytes = 4 * 1024 * 1024;

signals:
    void timeout();

protected:
    // A handler that forwards like the proxy but claims by its own routes.
    ProxyHandler(const QList<Route> &routes, ThreadDb *sysDb, QObject *parent);

    ThreadDb *sysDb() const { return m_sysDb; }
    // The environment reply gives up the marking token (never logged).
    void inspectEnvironment(const QByteArray &body);

private:
    // What the answer needs to know of the request it answers.
    struct Forwarded
    {
        QUrl target;
        QString targetText; // the target as the log writes it
        QUrl agentUrl;
        int method = 0;
        bool environment = false;
        QElapsedTimer clock;
        // The start of the body and its size, for the log.
        QByteArray bodyStart;
        qint64 bodySize = 0;
        // The headers as this handler set them, before the server's own.
        QList<QPair<QString, QString>> headers;
    };
    // No HTTP answer at all: the page that tries again.
    void answerFailure(const BackendReply &reply, HttpResponse *response);
    // A head that is no answer (time-out, no connection): the failure page is
    // answered, logged and completed, and true is returned.
    bool endedWithoutAnswer(const Forwarded &forwarded, const BackendReply &head, HttpResponse *response);
    // Status and headers as the browser gets them.
    void answerHead(const Forwarded &forwarded, const BackendReply &reply, HttpResponse *response);
    void logAnswer(const Forwarded &forwarded, const BackendReply &reply, const HttpResponse &response);
    void forwardWhole(BackendClient &client, const BackendRequest &call, Forwarded forwarded, HttpResponse *response);
    void forwardStreamed(BackendClient &client, const BackendRequest &call, Forwarded forwarded, HttpResponse *response);

    QStringList m_excludedRequestHeaders;
    int m_timeout = 60000;
    QStringList m_excludedResponseHeaders;
    QUrl m_backendUrl;
    QSslConfiguration m_tls;
    ThreadDb *m_sysDb;
};
