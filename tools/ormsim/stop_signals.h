/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// ormsim stopped by SIGINT or SIGTERM: the programs it started (their whole
// process groups) are ended and the emulated bus's directory is removed
// before it ends, so nothing outlives it and nothing is left behind.
//
// An interactive session takes a Ctrl-C as a shell does: SIGINT goes to the
// program the session waits for, and at the prompt it drops the line being
// typed; the session goes on. SIGTERM always ends it.
#pragma once

#include <string>

namespace ormsim {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread started
// after it; the programs ormsim runs unblock them again.
void blockStopSignals();

// Starts the thread that takes the blocked signals: it ends every command's
// process group, removes `busDirectory` and ends ormsim with 128 + the
// signal; in an interactive session SIGINT is passed on instead (see above).
void handleStopSignals(std::string busDirectory, bool interactive);

// In an interactive session: a descriptor that becomes readable when SIGINT
// came while no program was waited for (the prompt's to drain); -1 before
// handleStopSignals or outside an interactive session.
int promptInterrupts();

// Called before ormsim ends by itself: while a stop signal is being handled
// (its programs ending may have ended the session too), it does not return,
// so that ormsim ends the way the signal asks.
void waitIfStopping();

}  // namespace ormsim
