#pragma once

#include <QtGlobal>

#include "tableschema.h"

class ThreadDb;

// A number that grows with every change to the goods table, kept by
// triggers in the same transaction as the change itself. Whoever keeps a
// copy of the catalogue elsewhere (the search index) compares it to know
// whether the copy is still exact.
class GoodsGeneration
{
public:
    // The counter and its triggers, created where they are missing.
    static TableSchema schema();
    // The current number, read without taking the file's lock: the caller
    // holds it (a transaction). -1 when it cannot be read.
    static qint64 readUnlocked(ThreadDb *db);
};
