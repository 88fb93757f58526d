#pragma once

#include "startcontext.h"

#include <QList>
#include <functional>

// Modules start in three steps: the handlers before the server listens, the
// connectivity checker, updaters and timers once it does, and what needs the
// first look at the backend once the start is complete.
enum class StartPhase { BeforeListening, AfterListening, Started };

// One module of the agent as start-up sees it: what it creates, what it logs
// at start, which handlers it registers at which slot, and what must end
// with the agent, all in its `start`. A start that returns false ends the
// agent's start (the module has raised its start error).
struct Module
{
    const char *name;
    StartPhase phase;
    std::function<bool(StartContext &)> start;
};

// Every module, in the order they start (and write their start lines).
// Adding a module is one row here.
const QList<Module> &moduleTable();
