// The Windows console's QuickEdit mode while the bridge runs (built for Windows only).
#include "console_window.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

HANDLE console_input() {
    return CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

DWORD mode_of(HANDLE input) {
    DWORD mode = 0;
    EXPECT_NE(GetConsoleMode(input, &mode), 0);
    return mode;
}

TEST(QuickEdit, OffWhileTheBridgeRunsAndAsItWasAfter) {
    HANDLE input = console_input();
    ASSERT_NE(input, INVALID_HANDLE_VALUE) << "no console to test with";
    const DWORD before = ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE | ENABLE_PROCESSED_INPUT |
                         ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
    ASSERT_NE(SetConsoleMode(input, before), 0);
    ASSERT_EQ(mode_of(input), before);
    {
        const console_window::quick_edit_off quick_edit;
        const DWORD during = mode_of(input);
        EXPECT_EQ(during & ENABLE_QUICK_EDIT_MODE, 0u);
        EXPECT_EQ(during | ENABLE_QUICK_EDIT_MODE, before) << "only QuickEdit changes";
    }
    EXPECT_EQ(mode_of(input), before);
    CloseHandle(input);
}

} // namespace
