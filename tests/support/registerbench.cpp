/*
 * Puts a register driver behind a real HTTP server on loopback and sends it raw requests. Serving
 * goes in a fixed order: the driver opens on the calling thread, moves to a worker, gets its
 * handler, and only then does the server listen on a port the system picks.
 */
#include "registerbench.h"

#include "crm/abstractcrm.h"
#include "crm/crmhandler.h"
#include "http/httpserver.h"
#include "registerworker.h"
#include "settings/settings.h"
#include "testdatabases.h"

#include <QJsonArray>
#include <QJsonDocument>

RegisterBench::RegisterBench()
    : m_settings(std::make_unique<Settings>())
    , m_databases(std::make_unique<TestDatabases>())
    , m_server(std::make_unique<HttpServer>())
{
    m_server->setReadWriteTimeout(5000);
}

RegisterBench::~RegisterBench()
{
    // The server takes the worker and with it the served driver; one that
    // never opened never went to a thread.
    m_server.reset();
    delete m_unserved;
}

bool RegisterBench::serveDriver(AbstractCRM *driver)
{
    if (!driver->init()) {
        // The bench owns the driver even when opening fails, so the caller must not delete it.
        m_unserved = driver;
        return false;
    }
    DeviceWorker *worker = startOnWorker(driver, m_server.get());
    m_handler = registerHandler(driver, worker, m_databases->set, nullptr, m_server.get());
    m_server->addHandler(m_handler);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

RawReply RegisterBench::ask(const QByteArray &raw) const
{
    return parseReply(rawExchange(m_server->serverPort(), raw, 20000));
}

QByteArray markingCodeJson(const QByteArray &code)
{
    QJsonArray bytes;
    for (char c : code)
        bytes.append(int(quint8(c)));
    return QJsonDocument(bytes).toJson(QJsonDocument::Compact);
}
