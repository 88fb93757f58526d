#pragma once

class ThreadDb;

// The shop's buyers, in reference.db.
class Client
{
public:
    static bool init_table(ThreadDb *reference);
};
