#pragma once

#include "abstracthttpmiddleware.h"

// Cookies the backend sets are kept by the browser for the agent's own
// address and sent back over plain HTTP: their domain and secure attributes
// are taken out.
class CookieDomainMiddleware : public AbstractHttpMiddleware
{
    Q_OBJECT
public:
    using AbstractHttpMiddleware::AbstractHttpMiddleware;

    bool processRequest(HttpRequest *request, HttpResponse *response) override;
    void processResponse(HttpResponse *response) override;

    // One Set-Cookie value without its domain attribute (when a ";" follows
    // it) and without "secure;".
    static QString rewrite(const QString &setCookie);
};
