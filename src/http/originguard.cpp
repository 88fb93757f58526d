#include "originguard.h"

#include "httprequest.h"
#include "httpresponse.h"

#include <QDebug>

namespace {
int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool refuse(HttpResponse *response, int status, const QString &reason)
{
    response->setStatus(status);
    response->setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/plain; charset=UTF-8"));
    response->setBody(reason.toUtf8());
    return false;
}
} // namespace

void OriginGuard::setLocal(const QHostAddress &listenAddress, quint16 port)
{
    m_listenAddress = listenAddress;
    m_port = port;
}

bool OriginGuard::isLocal(const QUrl &url) const
{
    if (url.scheme() != QLatin1String("http") || portOf(url) != m_port)
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    if (address.isNull())
        return false;
    if (address.isLoopback())
        return true;
    return !m_listenAddress.isNull() && m_listenAddress != QHostAddress::Any
           && m_listenAddress != QHostAddress::AnyIPv4 && m_listenAddress != QHostAddress::AnyIPv6
           && address.isEqual(m_listenAddress);
}

bool OriginGuard::isBackend(const QUrl &url) const
{
    return m_backend.isValid() && !m_backend.host().isEmpty() && url.scheme() == m_backend.scheme()
           && url.host().compare(m_backend.host(), Qt::CaseInsensitive) == 0 && portOf(url) == portOf(m_backend);
}

bool OriginGuard::isAllowedSource(const QString &origin, const QUrl &requestUrl) const
{
    // Only scheme, host and port count: a Referer carries a whole address.
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false; // "null" (a sandboxed page, a file) and garbage
    if (isLocal(url) || isBackend(url))
        return true;
    // A page this agent served under one of its network addresses (a till
    // that reaches an agent opened to the shop's network). Only an address
    // literal counts: a name could be pointed at us by its owner.
    const QHostAddress address(url.host());
    return !address.isNull() && url.scheme() == QLatin1String("http") && portOf(url) == m_port
           && requestUrl.host().compare(url.host(), Qt::CaseInsensitive) == 0 && portOf(requestUrl) == m_port;
}

void OriginGuard::setAllowedHosts(const QStringList &names)
{
    m_allowedHosts.clear();
    m_lastAllowedHost.clear();
    for (const QString &name : names) {
        const QString trimmed = name.trimmed().toLower();
        if (!trimmed.isEmpty())
            m_allowedHosts << trimmed;
    }
}

bool OriginGuard::isAllowedHost(const QString &host) const
{
    if (host.isEmpty())
        return true; // HTTP/1.0 without a Host: no browser sends that
    // A till's clients name it the same way every time: the answer for the
    // last name let in is kept (the names allowed do not change while the
    // agent runs).
    if (host == m_lastAllowedHost)
        return true;
    if (!isAllowedHostName(host))
        return false;
    m_lastAllowedHost = host;
    return true;
}

bool OriginGuard::isAllowedHostName(const QString &host) const
{
    const QUrl url(QStringLiteral("http://") + host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty())
        return false;
    const QString name = url.host().toLower();
    // An address literal cannot be re-pointed: a page reaches it only at
    // that address.
    if (!QHostAddress(name).isNull())
        return true;
    return name == QLatin1String("localhost") || m_allowedHosts.contains(name);
}

bool OriginGuard::admitHost(const HttpRequest &request, HttpResponse *response) const
{
    const QString host = request.header(QStringLiteral("Host")).trimmed();
    if (isAllowedHost(host))
        return true;
    qWarning().noquote() << "Запрос с чужой страницы отклонён: Host:" << host.left(200) << request.url().path();
    return refuse(response, 421,
                  QStringLiteral("Запрос отклонён: касса отвечает только на своё имя (localhost, адрес или имя "
                                 "из настройки http_server/allowed_hosts)."));
}

bool OriginGuard::admit(const HttpRequest &request, HttpResponse *response) const
{
    const bool hasOrigin = request.hasHeader(QStringLiteral("Origin"));
    const QString origin = request.header(QStringLiteral("Origin")).trimmed();
    const QString referer = request.header(QStringLiteral("Referer")).trimmed();
    const QString site = request.header(QStringLiteral("Sec-Fetch-Site")).trimmed().toLower();

    QString source; // what the refusal names
    bool allowed = true;
    if (hasOrigin) {
        source = origin;
        allowed = isAllowedSource(origin, request.url());
    } else if (!referer.isEmpty()) {
        source = referer;
        allowed = isAllowedSource(referer, request.url());
    }
    // A browser marks a request made by another site's page even when the
    // page hid its address (an image with no referrer, say).
    if (allowed && (site == QLatin1String("cross-site") || site == QLatin1String("same-site"))
        && !(hasOrigin && isAllowedSource(origin, request.url()))) {
        allowed = false;
        if (source.isEmpty())
            source = QStringLiteral("Sec-Fetch-Site: ") + site;
    }
    if (allowed)
        return true;
    qWarning().noquote() << "Запрос с чужой страницы отклонён:" << source << request.url().path();
    return refuse(response, 403,
                  QStringLiteral("Запрос отклонён: команды кассы принимаются только со страниц самой кассы "
                                 "и её сервера."));
}
