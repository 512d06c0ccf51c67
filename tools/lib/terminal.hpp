// The terminal side of the tools: whether an output stream is a terminal,
// the window's size, turning on escape sequences where a console needs it
// (Windows), and a status line redrawn in place. Each system's side is a
// file of its own (terminal_linux.cpp, terminal_win32.cpp).
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace terminal {

enum class stream { out, err };

bool is_terminal(stream which);

// True when the stream is a terminal that renders ANSI escape sequences,
// after asking a Windows console to do so.
bool enable_escapes(stream which);

struct window_size {
    std::size_t columns = 80;
    std::size_t rows = 24;
};

// The size of the terminal the stream writes to, or nothing when it is not one.
std::optional<window_size> size_of(stream which);

// One line of progress, redrawn in place on a terminal and silent
// elsewhere, so that redirected output stays free of carriage returns.
class status_line {
public:
    status_line(std::ostream& out, bool on_terminal) : out_(out), active_(on_terminal) {}
    status_line(const status_line&) = delete;
    status_line& operator=(const status_line&) = delete;
    ~status_line() { finish(); }

    void show(std::string_view text);
    // Leaves the last text standing and moves to a new line.
    void finish();

private:
    std::ostream& out_;
    bool active_;
    std::size_t shown_ = 0; // length of the text on screen, to blank its rest
};

} // namespace terminal
