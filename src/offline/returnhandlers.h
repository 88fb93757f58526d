#pragma once

#include "http/abstracthttphandler.h"
#include "http/entrygate.h"
#include "store/databaseset.h"

class EventQueue;

// Makes a return in every connectivity state: numbered (the front end's
// number or the return counter's), stored in the refunds table and queued
// for the backend in one transaction.
class ReturnineditnullHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    ReturnineditnullHandler(EventQueue *queue, const DatabaseSet &databases, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;
    int databaseNeeds(const HttpRequest &) const override { return DatabaseNeed::Sys | DatabaseNeed::Queue; }

private:
    EventQueue *m_queue;
    DatabaseSet m_databases;
};

// The form of a return made offline (id off_N_off): answered from the stored
// return; each post of it is queued for the backend.
class ReturnineditHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    ReturnineditHandler(EventQueue *queue, const DatabaseSet &databases, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;
    int databaseNeeds(const HttpRequest &) const override { return DatabaseNeed::Queue; }

private:
    EventQueue *m_queue;
    DatabaseSet m_databases;
};
