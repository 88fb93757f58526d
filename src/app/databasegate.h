#pragma once

#include "http/entrygate.h"
#include "store/databaseset.h"

#include <QList>
#include <array>
#include <utility>

class ThreadDb;

// The server's gate to the four databases: a request runs when the files it
// writes are free for it (no background update in a transaction on them, no
// other program in the middle of a write), and keeps them while it runs.
// Taken all or nothing, in one fixed order, without waiting.
class DatabaseGate : public EntryGate
{
public:
    explicit DatabaseGate(const DatabaseSet &set);

    // From now on the calling thread (the one that serves the requests)
    // never waits for these files.
    void stopWaiting();

    bool tryEnter(int needs) override;
    void leave() override;

private:
    // Each database with its flag, in the one order they are taken in.
    std::array<std::pair<int, ThreadDb *>, 4> m_order;
    QList<ThreadDb *> m_held;
};
