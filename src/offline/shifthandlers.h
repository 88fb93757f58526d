#pragma once

#include "http/abstracthttphandler.h"
#include "http/entrygate.h"
#include "http/requestmatcher.h"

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

    bool canHandle(HttpRequest *request) override;
    void handle(HttpRequest *request, HttpResponse *response) override;
    // Closing a shift is a document for the backend: only the till's pages.
    bool isGuarded(const HttpRequest &request) const override;
    int databaseNeeds(const HttpRequest &) const override { return DatabaseNeed::Queue; }

private:
    EventQueue *m_queue;
    RequestMatcher m_matcher;
};

// The shift status page while the backend is out of reach: a neutral status
// that lets the front end go on selling.
class ShiftStatusHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    explicit ShiftStatusHandler(QObject *parent = nullptr);

    bool canHandle(HttpRequest *request) override;
    void handle(HttpRequest *request, HttpResponse *response) override;

private:
    RequestMatcher m_matcher;
};
