#pragma once

// A pause that keeps the calling thread's events flowing: waits `ms`
// milliseconds in a local event loop. For worker threads of their own (the
// updaters); the main thread never pauses, it continues from a timer.
void waitWithEvents(int ms);
