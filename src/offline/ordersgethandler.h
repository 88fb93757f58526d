#pragma once

#include "http/abstracthttphandler.h"

class EventQueue;
class ThreadDb;

// Opens a single stored sale while the backend is out of reach: the sales
// made here and those the sales list brought down.
class OrdersGetHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    OrdersGetHandler(EventQueue *queue, ThreadDb *referenceDb, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;

private:
    ThreadDb *m_reference;
};
