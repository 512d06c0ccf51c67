// A window started by a double-click waits for Enter before it closes: the
// condition it checks, and the wait itself.
#include "console_window.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(ConsoleWindow, WaitsOnlyWhenTheProgramIsTheConsolesOneProcessAndReadsFromIt) {
    struct wait_case {
        unsigned long processes; // attached to the console; 0: no console
        bool input_is_console;
        bool waits;
    };
    const wait_case cases[] = {
        {1, true, true},   // a double-click in Explorer
        {2, true, false},  // started from a Command Prompt, which stays open
        {3, true, false},  // from a batch file's cmd.exe, itself in a console
        {1, false, false}, // input redirected: nobody could press Enter
        {0, false, false}, // no console at all
        {0, true, false},
    };
    for (const wait_case& each : cases) {
        EXPECT_EQ(console_window::waits_for_enter(each.processes, each.input_is_console), each.waits)
            << each.processes << " process(es), input " << (each.input_is_console ? "" : "not ") << "the console";
    }
}

TEST(ConsoleWindow, AWindowOfItsOwnSaysSoAndWaitsForALine) {
    std::istringstream in("\nlater input\n");
    std::ostringstream out;
    out << "Settings from ...: FAILED\n";
    { const console_window::hold_at_exit window(in, out, true); }
    EXPECT_EQ(out.str(), "Settings from ...: FAILED\nPress Enter to close this window.\n");
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "later input") << "one line is read, the Enter";

    std::istringstream untouched("typed\n");
    std::ostringstream quiet;
    { const console_window::hold_at_exit window(untouched, quiet, false); }
    EXPECT_EQ(quiet.str(), "");
    std::getline(untouched, rest);
    EXPECT_EQ(rest, "typed");
}

} // namespace
