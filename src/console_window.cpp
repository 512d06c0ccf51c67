#include "console_window.hpp"

#include <istream>
#include <ostream>
#include <string>

namespace console_window {

bool waits_for_enter(unsigned long console_processes, bool input_is_console) {
    return console_processes == 1 && input_is_console;
}

hold_at_exit::hold_at_exit(std::istream& in, std::ostream& out, bool waits) : in_(in), out_(out), waits_(waits) {}

hold_at_exit::~hold_at_exit() {
    if (!waits_) {
        return;
    }
    out_ << "Press Enter to close this window.\n" << std::flush;
    std::string line;
    std::getline(in_, line);
}

} // namespace console_window
