// Turns the operator's request to stop (Ctrl+C and SIGTERM; on Windows also
// Ctrl+Break and closing the console) into a flag that the bridge polls, so
// that it can shut down in order instead of being killed mid-cycle.
#pragma once

#include <atomic>

namespace interrupt {

// Installs the handlers. Call once, early in main.
void install_handlers();

// Set by the handlers; never cleared.
const std::atomic<bool>& requested();

// How many stops have been requested so far: the bridge parks the platform
// on the first and stops at once on a second.
const std::atomic<int>& request_count();

// The exit status that tells how the stop was asked for, by the shells'
// convention of 128 + the signal's number: 130 for Ctrl+C (and on Windows
// for every console event), 143 for SIGTERM.
int exit_status();

// Tells the Windows console that the orderly stop is complete, so that a
// close of the console window may end the process. No effect elsewhere.
void shutdown_complete();

} // namespace interrupt
