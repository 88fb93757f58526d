#pragma once

#include "devices/deviceworker.h"

// A register driver in a device worker of its own, as the agent runs it.
// The driver must have no parent; it is deleted in its thread when the
// worker (a child of `parent`) goes.
inline DeviceWorker *startOnWorker(QObject *driver, QObject *parent, int maxWaitMs = 60000)
{
    auto *worker = new DeviceWorker(QStringLiteral("test register"), parent);
    worker->setMaxWait(maxWaitMs);
    worker->start(driver);
    return worker;
}

#include "crm/crmhandler.h"
#include "marking/markingcheck.h"

// The register's endpoint as the agent wires it: the codes of permit-mode
// groups checked online, through the local module `lmchz` when there is one.
inline CRMHandler *registerHandler(AbstractCRM *crm, DeviceWorker *worker, const DatabaseSet &databases, LMChZ *lmchz,
                                   QObject *parent)
{
    auto *handler = new CRMHandler(crm, worker, DeviceDatabases::share(databases), parent);
    handler->setOnlineCheck(MarkingCheck::onlineCheck(lmchz));
    return handler;
}
