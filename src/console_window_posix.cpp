// A terminal stays open after the program: nothing waits.
#include "console_window.hpp"

namespace console_window {

bool owned_alone() { return false; }

} // namespace console_window
