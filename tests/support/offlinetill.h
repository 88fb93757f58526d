#pragma once

#include "settings/settings.h"
#include "http/httpserver.h"
#include "sync/eventqueue.h"
#include "testdatabases.h"

#include <memory>

// A till for the point-of-sale handlers' tests: fresh settings of point of
// sale 3 with "руб." as its currency, the agent's databases (also the ones
// its counters use), the event queue with no pass of its own, and a server
// for the handlers under test (add them, then listen()).
class OfflineTill
{
public:
    OfflineTill();
    ~OfflineTill();

    bool listen() { return server->listen(QHostAddress::LocalHost, 0); }

    std::unique_ptr<Settings> settings;
    std::unique_ptr<TestDatabases> dbs;
    std::unique_ptr<EventQueue> queue;
    std::unique_ptr<HttpServer> server;
};
