#pragma once

// Rests for `ms` in the calling worker thread's own event loop (its queued
// calls keep running meanwhile). False when the thread is asked to end
// during the rest. Only for updaters in threads of their own.
bool restInThisThread(int ms);
