// The console's output code page while a program runs (built for Windows only).
#include "unicode.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(Utf8Console, Utf8WhileTheProgramRunsAndAsItWasAfter) {
    ASSERT_NE(GetConsoleOutputCP(), 0u) << "no console to test with";
    for (const UINT before : {437u, 852u}) {
        ASSERT_NE(SetConsoleOutputCP(before), 0) << before;
        {
            const unicode::utf8_console utf8;
            EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
        }
        EXPECT_EQ(GetConsoleOutputCP(), before);
    }
}

} // namespace
