#pragma once

#include "http/abstracthttphandler.h"
#include "http/entrygate.h"
#include "store/databaseset.h"

class EventQueue;
class ThreadDb;

// Creates a cash expense in every connectivity state: numbered from the
// local expense counter, stored in the cost table and queued for the
// backend in one transaction, so there is never an expense without its
// upload or an upload without its expense.
class EditnullCreateHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    EditnullCreateHandler(EventQueue *queue, const DatabaseSet &databases, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;
    int databaseNeeds(const HttpRequest &) const override { return DatabaseNeed::Sys | DatabaseNeed::Queue; }

private:
    EventQueue *m_queue;
    ThreadDb *m_queueDb;
    ThreadDb *m_sys;
};

// The expense form, built from the locally stored expense categories.
class EditnullHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    explicit EditnullHandler(const DatabaseSet &databases, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;

private:
    ThreadDb *m_reference;
};
