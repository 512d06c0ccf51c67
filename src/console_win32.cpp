#include "console.hpp"

#include <windows.h>

namespace console {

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

} // namespace console
