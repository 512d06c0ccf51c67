#include "terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace terminal {
namespace {

int descriptor_of(stream which) { return which == stream::out ? STDOUT_FILENO : STDERR_FILENO; }

} // namespace

bool is_terminal(stream which) { return isatty(descriptor_of(which)) == 1; }

bool enable_escapes(stream which) { return is_terminal(which); }

std::optional<window_size> size_of(stream which) {
    if (!is_terminal(which)) {
        return std::nullopt;
    }
    winsize size{};
    if (ioctl(descriptor_of(which), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return window_size{.columns = size.ws_col, .rows = size.ws_row == 0 ? 24u : size.ws_row};
}

} // namespace terminal
