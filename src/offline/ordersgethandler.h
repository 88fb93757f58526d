#pragma once

#include "http/abstracthttphandler.h"
#include "http/requestmatcher.h"

class EventQueue;
class ThreadDb;

// Opens a single stored sale while the backend is out of reach: the sales
// made here and those the sales list brought down.
class OrdersGetHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    OrdersGetHandler(EventQueue *queue, ThreadDb *referenceDb, QObject *parent = nullptr);

    bool canHandle(HttpRequest *request) override;
    void handle(HttpRequest *request, HttpResponse *response) override;

private:
    ThreadDb *m_reference;
    RequestMatcher m_matcher;
};
