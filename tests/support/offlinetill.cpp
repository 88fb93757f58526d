#include "offlinetill.h"

#include "testenv.h"
#include "testmain.h"

OfflineTill::OfflineTill()
{
    testEnv().clearSettings();
    settings = std::make_unique<Settings>();
    settings->quillbox()->setPosId(QStringLiteral("3"));
    settings->pos()->setCurName(QStringLiteral("руб."));
    dbs = std::make_unique<TestDatabases>();
    queue = std::make_unique<EventQueue>(dbs->set);
    queue->setUploadDelay(3600000); // no pass during these tests
    server = std::make_unique<HttpServer>();
}

OfflineTill::~OfflineTill()
{
    // The handlers go before the queue and the databases they use.
    server.reset();
    queue.reset();
}
