// A terminal has no QuickEdit and stays open after the program: nothing changes, nothing waits.
#include "console_window.hpp"

namespace console_window {

quick_edit_off::quick_edit_off() = default;
quick_edit_off::~quick_edit_off() = default;

bool owned_alone() { return false; }

} // namespace console_window
