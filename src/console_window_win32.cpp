// QuickEdit in the console's input mode; the processes attached to this
// console, and whether standard input is it.
#include "console_window.hpp"

#include <windows.h>

#include <array>

namespace console_window {

quick_edit_off::quick_edit_off() {
    // The window's own input buffer, whatever standard input is redirected from.
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD mode = 0;
    // QuickEdit changes only together with ENABLE_EXTENDED_FLAGS.
    if (GetConsoleMode(input, &mode) == 0 ||
        SetConsoleMode(input, (mode | ENABLE_EXTENDED_FLAGS) & ~DWORD{ENABLE_QUICK_EDIT_MODE}) == 0) {
        CloseHandle(input);
        return;
    }
    input_ = input;
    saved_mode_ = mode;
}

quick_edit_off::~quick_edit_off() {
    if (input_ != nullptr) {
        SetConsoleMode(input_, static_cast<DWORD>(saved_mode_) | ENABLE_EXTENDED_FLAGS);
        CloseHandle(input_);
    }
}

bool owned_alone() {
    // Room for two is enough to tell one from more.
    std::array<DWORD, 2> processes{};
    const DWORD count = GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size()));
    DWORD mode = 0;
    const bool input_is_console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    return waits_for_enter(count, input_is_console);
}

} // namespace console_window
