#include "terminal.hpp"

#include <ostream>
#include <string>

namespace terminal {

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
