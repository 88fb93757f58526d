#pragma once

#include <QObject>

class HttpRequest;
class HttpResponse;

// Sees every request before the handlers and every response after them.
class AbstractHttpMiddleware : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // True: the middleware answered the request itself and dispatch ends.
    virtual bool processRequest(HttpRequest *request, HttpResponse *response) = 0;
    virtual void processResponse(HttpResponse *response) = 0;
};
