#include "terminal.hpp"

#include <cstdio>
#include <ostream>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace terminal {
namespace {

#ifdef _WIN32
HANDLE handle_of(stream which) {
    return GetStdHandle(which == stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}
#endif

} // namespace

bool is_terminal(stream which) {
#ifdef _WIN32
    DWORD mode = 0;
    return _isatty(_fileno(which == stream::out ? stdout : stderr)) != 0 &&
           GetConsoleMode(handle_of(which), &mode) != 0;
#else
    return isatty(which == stream::out ? STDOUT_FILENO : STDERR_FILENO) == 1;
#endif
}

bool enable_escapes(stream which) {
    if (!is_terminal(which)) {
        return false;
    }
#ifdef _WIN32
    const HANDLE handle = handle_of(which);
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0 &&
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return true;
#endif
}

std::optional<window_size> size_of(stream which) {
    if (!is_terminal(which)) {
        return std::nullopt;
    }
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(handle_of(which), &info) == 0) {
        return std::nullopt;
    }
    return window_size{.columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1),
                       .rows = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1)};
#else
    winsize size{};
    if (ioctl(which == stream::out ? STDOUT_FILENO : STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return window_size{.columns = size.ws_col, .rows = size.ws_row == 0 ? 24u : size.ws_row};
#endif
}

void status_line::show(std::string_view text) {
    if (!active_) {
        return;
    }
    // Spaces rather than an erase sequence: a console without escapes still
    // shows a clean line.
    std::string line(1, '\r');
    line += text;
    if (text.size() < shown_) {
        line.append(shown_ - text.size(), ' ');
    }
    out_ << line << std::flush;
    shown_ = text.size();
}

void status_line::finish() {
    if (active_ && shown_ > 0) {
        out_ << '\n' << std::flush;
    }
    shown_ = 0;
}

} // namespace terminal
