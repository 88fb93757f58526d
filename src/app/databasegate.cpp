#include "databasegate.h"

#include "store/threaddb.h"

namespace {
const QString HoldName = QStringLiteral("HttpServer::enter");
}

DatabaseGate::DatabaseGate(const DatabaseSet &set)
    : m_set(set)
{
}

void DatabaseGate::stopWaiting()
{
    for (ThreadDb *db : {m_set.goods, m_set.queue, m_set.reference, m_set.sys}) {
        if (db)
            db->stopWaiting();
    }
}

bool DatabaseGate::tryEnter(int needs)
{
    const std::pair<int, ThreadDb *> order[] = {
        {DatabaseNeed::Goods, m_set.goods},
        {DatabaseNeed::Queue, m_set.queue},
        {DatabaseNeed::Reference, m_set.reference},
        {DatabaseNeed::Sys, m_set.sys},
    };
    for (const auto &[flag, db] : order) {
        if (!(needs & flag) || !db)
            continue;
        if (!db->tryHold(HoldName)) {
            leave();
            return false;
        }
        m_held.append(db);
    }
    return true;
}

void DatabaseGate::leave()
{
    while (!m_held.isEmpty())
        m_held.takeLast()->unlock(HoldName);
}
