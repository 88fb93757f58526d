#pragma once

#include "http/abstracthttphandler.h"
#include "http/entrygate.h"

class EventQueue;
class ThreadDb;

// Pays a sale in every connectivity state: the stored sale takes the paid
// document (so offline reads show it paid) and the payment is queued for the
// backend as it was posted. The two go together or not at all.
class OutcomePayHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    OutcomePayHandler(EventQueue *queue, ThreadDb *referenceDb, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;
    int databaseNeeds(const HttpRequest &) const override { return DatabaseNeed::Reference | DatabaseNeed::Queue; }

    // A member's natural text: a string as is, a number in its shortest
    // decimal form, true or false; empty for anything else.
    static QString textOf(const QJsonValue &value);

private:
    EventQueue *m_queue;
    ThreadDb *m_reference;
};

// A comment to a sale, queued for the backend as it was posted.
class CommentHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    explicit CommentHandler(EventQueue *queue, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;
    int databaseNeeds(const HttpRequest &) const override { return DatabaseNeed::Queue; }

private:
    EventQueue *m_queue;
};
