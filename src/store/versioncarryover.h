#pragma once

#include <QString>

struct DatabaseSet;

// Each installed version keeps databases of its own. What the previous
// version's hold that the backend does not have yet comes along to the new
// ones at the version change: the events still waiting for upload (with
// their uids, so that an upload the backend may already have seen is the
// same upload again), the sales those events upload, the document number
// counters (a new offline document must not take a number already used),
// and the files of sales that could not be saved. Reference data is
// downloaded again. Every step can run twice without doubling anything, so
// a carry-over cut short is simply run again at the next start.
class VersionCarryOver
{
public:
    struct Result
    {
        bool ok = true;
        int events = 0;
        int sales = 0;
        int failedSaves = 0;
        int saleNumber = 0; // the counters after the carry-over
        int expenseNumber = 0;
        int returnNumber = 0;
        QString error;
    };

    static Result carry(const QString &previousDirectory, const QString &currentDirectory, const DatabaseSet &set);
};
