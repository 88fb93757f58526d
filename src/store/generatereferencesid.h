#pragma once

#include "tableschema.h"

class ThreadDb;

// The offline counters of sys.db: document numbers, cash-expense ids and
// return ids. Each increment is one transaction under the sys lock, so two
// callers on any threads never receive the same value. 0 means no id was
// issued and must be treated as a failure.
class GenerateReferencesId
{
public:
    static int generateId(ThreadDb *sys);
    static int generateCostId(ThreadDb *sys);
    static int generateReturnId(ThreadDb *sys);
    // The current document counter, unchanged.
    static int getId(ThreadDb *sys);

    // Gives back a number taken with generateId (or generateReturnId) for a
    // document that was not made, if no later number has been taken since;
    // otherwise the number stays used (a gap, never a duplicate). True when
    // it was given back.
    static bool releaseId(int value, ThreadDb *sys);
    static bool releaseReturnId(int value, ThreadDb *sys);

    // The counters' table, made with its one row.
    static TableSchema schema();
};
