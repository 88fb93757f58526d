#pragma once

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

class HttpRequest;
class HttpResponse;

// Stops web pages from driving the till. Any page the cashier opens in a
// browser on this computer can send requests to the agent (a form post or a
// plain-text fetch needs no preflight); a request that changes state or
// drives a device is admitted only from the agent's own pages or the
// backend's. What a browser sends tells where it comes from: the Origin
// (else the Referer) and the Sec-Fetch-Site mark. A request with none of
// them (the agent's own window, curl, the front end through the proxy)
// is admitted.
class OriginGuard
{
public:
    // The backend's pages may drive the till as well.
    void setBackendUrl(const QUrl &backend) { m_backend = backend; }
    // Where the agent listens: its pages are any loopback name, or the
    // listen address, on its port.
    void setLocal(const QHostAddress &listenAddress, quint16 port);

    // Names the agent may be reached by besides "localhost" and address
    // literals.
    void setAllowedHosts(const QStringList &names);
    // Whether the request names this agent in its Host: a page on another
    // name re-pointed at this computer (DNS rebinding) sends its own name
    // there and no Origin at all. Otherwise `response` holds the refusal
    // (421 with a plain-text reason) and a warning is logged.
    bool admitHost(const HttpRequest &request, HttpResponse *response) const;
    // The decision alone, for a Host header's value (empty: none sent).
    bool isAllowedHost(const QString &host) const;

    // True when the request may go on. Otherwise `response` holds the
    // refusal (403 with a plain-text reason) and a warning is logged.
    bool admit(const HttpRequest &request, HttpResponse *response) const;
    // The decision alone, for an Origin or Referer sent to `requestUrl`.
    bool isAllowedSource(const QString &origin, const QUrl &requestUrl) const;

private:
    bool isAllowedHostName(const QString &host) const;
    bool isLocal(const QUrl &url) const;
    bool isBackend(const QUrl &url) const;

    QUrl m_backend;
    QStringList m_allowedHosts; // lower case
    mutable QString m_lastAllowedHost;
    QHostAddress m_listenAddress;
    quint16 m_port = 0;
};
