// A console window of its own: started by a double-click in Explorer, the
// program is the only process of a new console, which closes the moment it
// ends and takes the last lines (a start-up error, --check, the summary)
// with it. Such a window waits for Enter before it closes. The system's
// side is console_window_win32.cpp; elsewhere a terminal outlives the
// program, and nothing waits (console_window_posix.cpp).
#pragma once

#include <iosfwd>

namespace console_window {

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
