#pragma once

#include "abstracthttpmiddleware.h"

// Keeps the front end on the shop and point of sale the agent is bound to:
// the home page of another one is redirected to the bound one.
class ClientPosIdUpdateMiddleware : public AbstractHttpMiddleware
{
    Q_OBJECT
public:
    using AbstractHttpMiddleware::AbstractHttpMiddleware;

    bool processRequest(HttpRequest *request, HttpResponse *response) override;
    void processResponse(HttpResponse *) override {}
};
