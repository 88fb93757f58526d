#pragma once

#include "route.h"
#include "requestmatcher.h"

#include <QList>
#include <QObject>
#include <vector>

class HttpRequest;
class HttpResponse;

// A handler says which requests it answers by its routes; the server asks
// the handlers in the order they were registered and the first that claims
// a request answers it. A handler never touches the socket.
class AbstractHttpHandler : public QObject
{
    Q_OBJECT
public:
    explicit AbstractHttpHandler(QObject *parent = nullptr);
    explicit AbstractHttpHandler(const QList<Route> &routes, QObject *parent = nullptr);

    // The requests this handler answers, in the order they are tried.
    const QList<Route> &routes() const { return m_routes; }
    // The first route that takes the request now (method, path, and for an
    // offline route the connectivity); invalid when none does.
    RouteMatch match(const HttpRequest &request) const;

    // By default the first route that takes the request claims it: its
    // match is kept on the request and its claim line logged. A handler
    // overrides this only where its claim is more than a route.
    virtual bool canHandle(HttpRequest *request);
    virtual void handle(HttpRequest *request, HttpResponse *response);
    // Whether this request changes state or drives a device: such requests
    // reach handle() only when the origin guard admits them. By default what
    // the claiming route says.
    virtual bool isGuarded(const HttpRequest &request) const;
    // The databases this request writes (DatabaseNeed flags): the server
    // runs handle() only once they are free for it, and holds them for it
    // while it runs.
    virtual int databaseNeeds(const HttpRequest &request) const;
    // They did not come free within the server's bound: the handler's own
    // answer for "could not be stored" (by default 503 with a plain text).
    virtual void answerUnavailable(HttpRequest *request, HttpResponse *response);

    // Whether the backend was reachable at the last check; handlers that act
    // differently offline read it, the checker's signals set it.
    bool isOnline() const { return m_online; }

public slots:
    void inetConnected() { m_online = true; }
    void inetDisconnected() { m_online = false; }

protected:
    // Takes the request by `route`: keeps the match on it and logs the
    // route's claim line. For a canHandle() of its own.
    bool claim(HttpRequest *request, const RouteMatch &route);
    // The route this handler claimed the request by; matched now for a
    // request that was never claimed (asked directly, as a test does).
    RouteMatch routeOf(const HttpRequest &request) const;

private:
    QList<Route> m_routes;
    std::vector<RequestMatcher> m_matchers; // one per route, compiled once
    bool m_online = true;
};
