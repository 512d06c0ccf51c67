// The operator's marker key on the bridge's console: M (or m), pressed
// while the bridge runs, counts as a marker for the incident recorder
// (interrupt::note_marker), as SIGUSR1 does. On Linux only a terminal in
// the foreground is read, in cbreak mode for the while (each key at once,
// not echoed; Ctrl+C and Ctrl+Z as ever), the terminal's modes restored on
// every way out and around a suspension; on Windows the console's input.
// Standard input that is no terminal or console is never read.
#pragma once

#include <memory>

namespace marker_key {

class reader {
public:
    // Starts reading on a thread of its own when standard input is a terminal.
    reader();
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;
    ~reader();

    bool reading() const { return state_ != nullptr; }

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The bridge's suspension (Ctrl+Z): the terminal as it was while the
// process is stopped, the marker key's mode again once it is continued.
void suspend_process();

} // namespace marker_key
