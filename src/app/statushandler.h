#pragma once

#include "http/abstracthttphandler.h"

class EventQueue;
class ThreadDb;

// Answers "/quillbox_common/dedovo/off/status": offline or not, version,
// cashier, binding, what still waits in the event queue, and how the last
// reference update went. The same request with "startup" is how a second
// copy of the agent finds this one.
class StatusHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    StatusHandler(ThreadDb *sysDb, EventQueue *queue, QObject *parent = nullptr);

    bool canHandle(HttpRequest *request) override;
    void handle(HttpRequest *request, HttpResponse *response) override;
signals:
    void startup();

private:
    ThreadDb *m_sysDb;
    EventQueue *m_queue;
};
