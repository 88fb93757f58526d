#pragma once

#include "abstracthttp.h"
#include "route.h"

#include <QUrl>

// A request as the front end sent it. Parsing never fails: a head that makes
// no sense leaves the defaults (GET, "/", HTTP/1.0) so every request can still
// be dispatched and answered.
class HttpRequest : public AbstractHttp
{
    Q_OBJECT
public:
    explicit HttpRequest(const QByteArray &raw, QObject *parent = nullptr);

    const QUrl &url() const { return m_url; }
    // url().toString(), worked out once.
    const QString &urlText() const { return m_urlText; }
    // The path as the client wrote it: percent escapes stay as they are.
    const QString &path() const { return m_path; }
    int method() const { return m_method; }
    const QString &version() const { return m_version; }

    // The route that claimed this request, kept by the handler that took it.
    void setRouteMatch(const RouteMatch &match) { m_route = match; }
    const RouteMatch &routeMatch() const { return m_route; }
    // The shop of a "/id<shop>/..." path as its route captured it: the one
    // place a handler reads it from. Empty for any other path.
    QString shop() const { return m_route.shop(); }

private:
    void parse(const QByteArray &raw);

    QUrl m_url;
    QString m_urlText;
    QString m_path; // asked by every handler in turn: taken from the URL once
    QString m_version = QStringLiteral("1.0");
    int m_method = -1;
    RouteMatch m_route;
};
