// The console window on Windows, for the run and at its end. While the
// bridge runs, QuickEdit mode is off: it lets a click in the window start a
// selection, and while a selection lasts every write to the console blocks,
// and with it the console's writer. At the end, a console window of its own
// (started by a double-click in Explorer, the program is the only process of
// a new console, which closes the moment it ends and takes the last lines
// with it: a start-up error, --check, the summary) waits for Enter before it
// closes. The system's side is console_window_win32.cpp; elsewhere a
// terminal has no QuickEdit and outlives the program, and nothing changes
// or waits (console_window_linux.cpp).
#pragma once

#include <iosfwd>

namespace console_window {

// QuickEdit off from construction; the console's input mode as it was
// after destruction. Without a console, nothing changes.
class quick_edit_off {
public:
    quick_edit_off();
    quick_edit_off(const quick_edit_off&) = delete;
    quick_edit_off& operator=(const quick_edit_off&) = delete;
    ~quick_edit_off();

private:
    // Windows only; the Linux side changes nothing.
    [[maybe_unused]] void* input_ = nullptr; // the console's input buffer, while the mode is changed
    [[maybe_unused]] unsigned long saved_mode_ = 0;
};

// Whether to wait: the console holds this one process, and standard input
// is that console, so that a user can press Enter in it.
bool waits_for_enter(unsigned long console_processes, bool input_is_console);

// waits_for_enter() for this process, from what the system says.
bool owned_alone();

// On destruction, when `waits` (by default: the window is the program's
// alone, as asked when made), says so on `out` and waits for a line on `in`.
class hold_at_exit {
public:
    hold_at_exit(std::istream& in, std::ostream& out, bool waits = owned_alone());
    hold_at_exit(const hold_at_exit&) = delete;
    hold_at_exit& operator=(const hold_at_exit&) = delete;
    ~hold_at_exit();

private:
    std::istream& in_;
    std::ostream& out_;
    bool waits_;
};

} // namespace console_window
