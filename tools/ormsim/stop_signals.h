// ormsim stopped by SIGINT or SIGTERM: the programs it started (their whole
// process groups) are ended and the emulated bus's directory is removed
// before it ends, so nothing outlives it and nothing is left behind.
#pragma once

#include <string>

namespace ormsim {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread started
// after it; the programs ormsim runs unblock them again.
void blockStopSignals();

// Starts the thread that takes the blocked signals: it ends every command's
// process group, removes `busDirectory` and ends ormsim with 128 + the signal.
void handleStopSignals(std::string busDirectory);

// Called before ormsim ends by itself: while a stop signal is being handled
// (its programs ending may have ended the session too), it does not return,
// so that ormsim ends the way the signal asks.
void waitIfStopping();

}  // namespace ormsim
