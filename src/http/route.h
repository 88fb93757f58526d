#pragma once

#include <QRegularExpressionMatch>
#include <QString>
#include <optional>

class AbstractHttpHandler;

// One kind of request a handler answers: the method (-1: any), a pattern the
// whole path must match, the debug line the handler logs when it takes a
// request by this route, and whether the origin guard stands in front of it.
// A handler's routes are its whole claim: the server asks the handlers in
// registration order, and each handler its routes in their own order.
//
// A path that starts with the shop names that number "shop":
// "/id(?<shop>[0-9]+)/...". Its other captures are numbered as usual.
struct Route
{
    enum Access { Open, Guarded };
    // A handler that stands in for the backend only while it is out of
    // reach: online, the same request goes on to the backend.
    enum When { Always, Offline };

    Route(int method, const QString &pattern, const QString &claimLog = QString(), Access access = Open,
          When when = Always, int id = 0)
        : method(method)
        , pattern(pattern)
        , claimLog(claimLog)
        , access(access)
        , when(when)
        , id(id)
    {
    }

    int method;       // HttpMethods, -1 for any
    QString pattern;
    QString claimLog; // empty: the claim is not logged
    Access access;
    When when;
    int id;           // the handler's own name for the route (a command, a kind of request)

    bool guarded() const { return access == Guarded; }
    // The route's line in the route list: method, pattern, handler, guarded.
    QString describe(const QString &handler) const;
};

// The route that claimed a request and what its pattern captured. Kept on
// the request by the handler that took it, so handle() reads the captures
// instead of matching again.
class RouteMatch
{
public:
    RouteMatch() = default;
    RouteMatch(const AbstractHttpHandler *handler, int index, const Route &route, const QRegularExpressionMatch &captures)
        : m_handler(handler)
        , m_index(index)
        , m_id(route.id)
        , m_captures(captures)
    {
    }

    bool isValid() const { return m_handler != nullptr; }
    // Whose route it is: only compared, never followed (the request may
    // outlive the handler).
    const AbstractHttpHandler *handler() const { return m_handler; }
    // Its place in the handler's routes, and the handler's name for it.
    int index() const { return m_index; }
    int id() const { return m_id; }
    QString captured(int n) const { return m_captures ? m_captures->captured(n) : QString(); }
    // The "shop" capture; empty for a route without one.
    QString shop() const { return m_captures ? m_captures->captured(QStringLiteral("shop")) : QString(); }

private:
    const AbstractHttpHandler *m_handler = nullptr;
    int m_index = -1;
    int m_id = 0;
    // None for no match: every handler a request passes by answers one,
    // and an empty match object is an allocation.
    std::optional<QRegularExpressionMatch> m_captures;
};
