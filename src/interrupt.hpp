// Turns the operator's and the host's requests into counts that the bridge
// polls, so that it can park the platform and stop in order instead of being
// killed mid-cycle. The host's: SIGTERM, SIGHUP (the terminal went away: a
// closing terminal sends more than one), on Windows closing the console,
// logoff and shutdown; the operator's: Ctrl+C, on Windows also Ctrl+Break.
// A SIGHUP that was ignored at start (nohup) stays ignored. A console
// program that dies of a closed pipe or a background write to a terminal
// would leave the platform tilted, so SIGPIPE and SIGTTOU are ignored: such
// a console only loses lines. On Linux, SIGUSR1 is the operator's marker
// for the incident recorder, counted, as is the console's marker key
// (marker_key.hpp).
#pragma once

#include <atomic>

namespace interrupt {

struct requests {
    std::atomic<int> stops{0};      // every request to stop, the host's and the operator's
    std::atomic<int> interrupts{0}; // of them, the operator's (counted first)
    std::atomic<int> suspends{0};   // Ctrl+Z, where suspend requests are taken
    std::atomic<int> markers{0};    // SIGUSR1, the console's marker key
};
static_assert(std::atomic<int>::is_always_lock_free, "the counts are raised from signal handlers");

// Installs the handlers. Call once, early in main. On Windows this also
// starts a hidden window of its own thread that turns the end of the
// Windows session into a stop and holds the session's end until the stop
// is complete (see shutdown_complete).
void install_handlers();

// Takes Ctrl+Z (SIGTSTP) as a request to suspend instead of suspending at
// once, so that the platform can be parked first; see suspend_process.
// Nothing on Windows, which has no such request.
void take_suspend_requests();

// The counts the handlers raise.
const requests& current();

// Counts a marker of the operator's, as SIGUSR1 does.
void note_marker();

// Stops the process as Ctrl+Z would have, and returns once it is continued
// (SIGCONT). Nothing on Windows.
void suspend_process();

// The exit status of the signal that asked for the stop, by the shells'
// convention of 128 + its number: 130 for Ctrl+C (and on Windows for every
// console and session event), 143 for SIGTERM, 129 for SIGHUP.
int stop_signal_status();

// The class of the hidden window that takes the Windows session's end.
inline constexpr const wchar_t* session_window_class = L"TelemetryBridgeSessionEnd";

// Tells Windows that the orderly stop is complete, so that closing the
// console or ending the session may end the process. No effect elsewhere.
void shutdown_complete();

} // namespace interrupt
