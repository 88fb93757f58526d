#pragma once

struct DatabaseSet;
class PosSettings;

// Creates the tables missing from the four databases, in the fixed order
// goods, queue, reference, sys, and records this start in startup_log.
// Failures are logged and the start goes on; a missing table then shows as
// SQL errors where it is used.
class DbSchema
{
public:
    static void initialize(const DatabaseSet &set, PosSettings *pos);
};
