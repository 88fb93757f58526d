/*
 * Turns a request's flag bits into holds on the databases and remembers them in m_held, so leave()
 * frees just those.
 */
#include "databasegate.h"

#include "store/threaddb.h"

namespace {
const QString HoldName = QStringLiteral("HttpServer::enter");
}

DatabaseGate::DatabaseGate(const DatabaseSet &set)
    : m_order{{{DatabaseNeed::Goods, set.goods},
               {DatabaseNeed::Queue, set.queue},
               {DatabaseNeed::Reference, set.reference},
               {DatabaseNeed::Sys, set.sys}}}
{
}

void DatabaseGate::stopWaiting()
{
    for (const auto &[flag, db] : m_order) {
        if (db)
            db->stopWaiting();
    }
}

bool DatabaseGate::tryEnter(int needs)
{
    for (const auto &[flag, db] : m_order) {
        if (!(needs & flag) || !db)
            continue;
        if (!db->tryHold(HoldName)) {
            // With Goods held and Queue busy, Goods is let go again here.
            leave();
            return false;
        }
        m_held.append(db);
    }
    return true;
}

void DatabaseGate::leave()
{
    // Last taken, first freed; with nothing held this does nothing.
    while (!m_held.isEmpty())
        m_held.takeLast()->unlock(HoldName);
}
