#include "terminal.hpp"

#include <cstdio>
#include <io.h>
#include <windows.h>

namespace terminal {
namespace {

HANDLE handle_of(stream which) { return GetStdHandle(which == stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

} // namespace

bool is_terminal(stream which) {
    DWORD mode = 0;
    return _isatty(_fileno(which == stream::out ? stdout : stderr)) != 0 &&
           GetConsoleMode(handle_of(which), &mode) != 0;
}

bool enable_escapes(stream which) {
    if (!is_terminal(which)) {
        return false;
    }
    const HANDLE handle = handle_of(which);
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0 && SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<window_size> size_of(stream which) {
    if (!is_terminal(which)) {
        return std::nullopt;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(handle_of(which), &info) == 0) {
        return std::nullopt;
    }
    return window_size{.columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1),
                       .rows = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

} // namespace terminal
