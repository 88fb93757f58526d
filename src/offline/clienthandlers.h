#pragma once

#include "http/abstracthttphandler.h"
#include "http/entrygate.h"
#include "store/client.h"

class EventQueue;
class ThreadDb;

// The buyer list while the backend is out of reach, from the local copy:
// one page of the buyers matching the request and how many match in all.
class ClientHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    explicit ClientHandler(ThreadDb *referenceDb, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;

    // The query text as items: split at "&" and at the first "=" first,
    // then each name and value decoded ("+" is a space), so an encoded "&"
    // or "=" stays inside its value.
    static Client::Items queryItems(const QString &encodedQuery);

private:
    ThreadDb *m_reference;
};

// A new buyer, in every connectivity state: stored in the local list at
// once (it shows in the offline list straight away) and queued for upload
// to the backend.
class ClientCreateHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    ClientCreateHandler(EventQueue *queue, ThreadDb *referenceDb, QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;
    int databaseNeeds(const HttpRequest &) const override { return DatabaseNeed::Reference | DatabaseNeed::Queue; }

private:
    EventQueue *m_queue;
    ThreadDb *m_reference;
};
