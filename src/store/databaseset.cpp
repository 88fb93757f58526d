/*
 * Holds the process-wide DatabaseSet pointer atomically; it is null until setGlobal() runs.
 */
#include "databaseset.h"

#include <atomic>

namespace {
std::atomic<DatabaseSet *> g_set{nullptr};
}

DatabaseSet *DatabaseSet::global()
{
    return g_set.load();
}

void DatabaseSet::setGlobal(DatabaseSet *set)
{
    g_set.store(set);
}
