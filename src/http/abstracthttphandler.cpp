/*
 * Finds the route that takes a request and keeps that choice on the request. canHandle() matches
 * and claims; isGuarded() then reads the kept match through routeOf(). The other virtuals are
 * plain defaults for handlers to override.
 */
#include "abstracthttphandler.h"
#include "loglines.h"

#include "entrygate.h"
#include "httprequest.h"
#include "httpresponse.h"

#include <QDebug>

// Without routes match() finds nothing, so such a handler claims requests only through its own
// canHandle().
AbstractHttpHandler::AbstractHttpHandler(QObject *parent)
    : QObject(parent)
{
}

AbstractHttpHandler::AbstractHttpHandler(const QList<Route> &routes, QObject *parent)
    : QObject(parent)
    , m_routes(routes)
{
    // Built in the order of m_routes, because match() uses one index for both lists.
    m_matchers.reserve(size_t(m_routes.size()));
    for (const Route &route : std::as_const(m_routes))
        m_matchers.emplace_back(route.method, route.pattern);
}

RouteMatch AbstractHttpHandler::match(const HttpRequest &request) const
{
    for (qsizetype i = 0; i < m_routes.size(); ++i) {
        const Route &route = m_routes.at(i);
        // Skipping lets a later route take the same path: with an offline route at 0 and an
        // ordinary one at 1, an online request gets 1.
        if (route.when == Route::Offline && isOnline())
            continue;
        if (std::optional<QRegularExpressionMatch> captures = m_matchers.at(size_t(i)).match(request))
            return RouteMatch(this, int(i), route, *captures);
    }
    return RouteMatch();
}

bool AbstractHttpHandler::claim(HttpRequest *request, const RouteMatch &route)
{
    request->setRouteMatch(route);
    // The index is looked up in this handler's list, so the match must be valid and its own.
    const QString &line = m_routes.at(route.index()).claimLog;
    if (!line.isEmpty())
        LogLines::debug(line);
    return true;
}

bool AbstractHttpHandler::canHandle(HttpRequest *request)
{
    const RouteMatch route = match(*request);
    return route.isValid() && claim(request, route);
}

RouteMatch AbstractHttpHandler::routeOf(const HttpRequest &request) const
{
    // The claimed match is preferred because connectivity may have changed since, and matching
    // again could pick another route.
    if (request.routeMatch().handler() == this)
        return request.routeMatch();
    return match(request);
}

void AbstractHttpHandler::handle(HttpRequest *, HttpResponse *)
{
}

bool AbstractHttpHandler::isGuarded(const HttpRequest &request) const
{
    const RouteMatch route = routeOf(request);
    return route.isValid() && m_routes.at(route.index()).guarded();
}

int AbstractHttpHandler::databaseNeeds(const HttpRequest &) const
{
    return DatabaseNeed::None;
}

void AbstractHttpHandler::answerUnavailable(HttpRequest *, HttpResponse *response)
{
    response->setText(503, QStringLiteral("База данных занята другой программой, повторите запрос позже"));
}
