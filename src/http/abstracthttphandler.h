#pragma once

#include <QObject>

class HttpRequest;
class HttpResponse;

// A handler decides for itself which requests it answers; the server asks the
// handlers in the order they were registered and the first that says yes
// answers. A handler never touches the socket.
class AbstractHttpHandler : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool canHandle(HttpRequest *request);
    virtual void handle(HttpRequest *request, HttpResponse *response);
    // Whether this request changes state or drives a device: such requests
    // reach handle() only when the origin guard admits them.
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

private:
    bool m_online = true;
};
