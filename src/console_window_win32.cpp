// The processes attached to this console, and whether standard input is it.
#include "console_window.hpp"

#include <windows.h>

#include <array>

namespace console_window {

bool owned_alone() {
    // Room for two is enough to tell one from more.
    std::array<DWORD, 2> processes{};
    const DWORD count = GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size()));
    DWORD mode = 0;
    const bool input_is_console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    return waits_for_enter(count, input_is_console);
}

} // namespace console_window
