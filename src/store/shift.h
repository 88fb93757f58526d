#pragma once

class ThreadDb;

// Shifts closed offline, in queue.db.
class Shift
{
public:
    static bool initTable(ThreadDb *queue);
};
