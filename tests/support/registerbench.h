#pragma once

#include "rawclient.h"
#include "roadagent.h"

#include <QByteArray>
#include <functional>
#include <memory>

class AbstractCRM;
class CRMHandler;
class HttpServer;
class Settings;
class TestDatabases;

// A register driver behind the printer commands, as the agent runs it: its
// own settings (read from the test's settings at construction), databases
// and server; the driver opened on this thread, then handed to a device
// worker of its own.
class RegisterBench
{
public:
    RegisterBench();
    ~RegisterBench();

    Settings &settings() { return *m_settings; }
    // Opens `driver` (taking it over), its waits cut to nothing, and serves
    // it; false when it does not open.
    template<typename Driver>
    bool serve(Driver *driver)
    {
        driver->setPause([](int) { return true; });
        return serveDriver(driver);
    }
    CRMHandler *handler() const { return m_handler; }
    RawReply ask(const QByteArray &raw) const;

private:
    bool serveDriver(AbstractCRM *driver);

    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<TestDatabases> m_databases;
    std::unique_ptr<HttpServer> m_server;
    AbstractCRM *m_unserved = nullptr;
    CRMHandler *m_handler = nullptr;
};

// A driver of `Driver` on a fresh simulator of `Simulator`, which
// `configure` sets up before the driver opens.
template<typename Driver, typename Simulator>
Driver *simulatedDriver(const std::function<void(Simulator *)> &configure, Simulator **sim)
{
    auto owned = std::make_unique<Simulator>();
    *sim = owned.get();
    if (configure)
        configure(*sim);
    return new Driver(std::move(owned));
}

// A scanned marking code (with its group separator), and any code as the
// front end sends it: a JSON array of its bytes.
inline const QByteArray SampleMarkingCode = "010460043993125621JgXJ5.T\x1d" "91EE06";
QByteArray markingCodeJson(const QByteArray &code);
