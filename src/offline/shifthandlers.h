#pragma once

#include "http/abstracthttphandler.h"
#include "http/entrygate.h"

class EventQueue;

// Closes the cashier's shift in every connectivity state: the close is
// queued as a SHIFT_CLOSE event and the front end is sent back to its start
// page. The shift pusher adds the backend's shift id at upload when the
// front end did not know it.
class ShiftCloseHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    ShiftCloseHandler(EventQueue *queue, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;
    int databaseNeeds(const HttpRequest &) const override { return DatabaseNeed::Queue; }

private:
    EventQueue *m_queue;
};

// The shift status page while the backend is out of reach: a neutral status
// that lets the front end go on selling.
class ShiftStatusHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    explicit ShiftStatusHandler(QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;
};
