#pragma once

class HttpRequest;

// What a handler needs free before it runs: the databases it writes. The
// server asks the gate; while the gate says no (another program in the
// middle of a write, a background update in a transaction) the request
// waits by a timer, never by holding up the thread that serves everyone.
namespace DatabaseNeed {
enum : int { None = 0, Goods = 1, Queue = 2, Reference = 4, Sys = 8 };
}

class EntryGate
{
public:
    virtual ~EntryGate() = default;
    // Takes what `needs` names (DatabaseNeed flags) for a handler about to
    // run, all or nothing, without waiting.
    virtual bool tryEnter(int needs) = 0;
    // Gives back what the last successful tryEnter took.
    virtual void leave() = 0;
};
