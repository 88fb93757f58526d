#pragma once

// The shared pause: waits `ms` milliseconds in a local event loop, so the
// thread keeps serving its events meanwhile (on the main thread: further HTTP
// requests). Every "wait N ms" of the agent goes through here.
void waitWithEvents(int ms);
