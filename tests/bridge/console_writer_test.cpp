// The console writer: the producer never waits for the console, lines keep
// their order, a full queue drops and says so, a closed or failing console
// only loses lines, and closing with a held console gives up in time.
#include "console_writer.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

std::string numbered(int i) { return "line " + std::to_string(i); }

std::string lines_from(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) {
        text += numbered(i) + "\n";
    }
    return text;
}

TEST(ConsoleWriter, LinesArriveWholeAndInOrder) {
    rig::shared_console console;
    std::ostream target(&console);
    console::writer writer(target);
    std::ostream& out = writer.stream();
    const std::string long_line(console::writer::slot_bytes * 3 + 17, 'x');
    const std::string longer_than_a_line(console::writer::line_bytes + 100, 'y');
    out << "first " << 1 << '\n';
    out << long_line << '\n';
    out << longer_than_a_line << '\n';
    EXPECT_TRUE(writer.push("pushed"));
    out << "no newline yet" << std::flush;
    out << ", and its end\n";
    ASSERT_TRUE(writer.close(5.0));
    EXPECT_EQ(console.text(),
              "first 1\n" + long_line + "\n" + longer_than_a_line + "\npushed\nno newline yet, and its end\n");
    EXPECT_EQ(writer.dropped(), 0u);
}

TEST(ConsoleWriter, AHeldConsoleHoldsNoProducerAndLostLinesAreToldInPlace) {
    rig::shared_console console;
    std::ostream target(&console);
    console::writer writer(target);
    console.hold(true);
    // Far more than the queue holds; none of these pushes may wait.
    constexpr int pushed = static_cast<int>(console::writer::slots) + 500;
    int taken = 0;
    for (int i = 0; i < pushed; ++i) {
        taken += writer.push(numbered(i)) ? 1 : 0;
    }
    EXPECT_LT(taken, pushed);
    EXPECT_GE(taken, static_cast<int>(console::writer::slots) - 1) << "the writer holds one line in its hand";
    EXPECT_EQ(writer.dropped(), static_cast<std::uint64_t>(pushed - taken));
    console.hold(false);
    ASSERT_TRUE(console.wait_for(numbered(taken - 1) + "\n"));
    EXPECT_TRUE(writer.push("after the release"));
    ASSERT_TRUE(writer.close(5.0));
    const std::string expected = lines_from(0, taken - 1) + "(" + std::to_string(pushed - taken) +
                                 " console line(s) lost while the console took no output)\nafter the release\n";
    EXPECT_EQ(console.text(), expected);
}

TEST(ConsoleWriter, LinesLostAtTheEndAreToldAtTheEnd) {
    rig::shared_console console;
    std::ostream target(&console);
    console::writer writer(target);
    console.hold(true);
    int taken = 0;
    for (int i = 0; i < static_cast<int>(console::writer::slots) + 3; ++i) {
        taken += writer.push(numbered(i)) ? 1 : 0;
    }
    console.hold(false);
    ASSERT_TRUE(writer.close(5.0));
    EXPECT_TRUE(console.text().ends_with(numbered(taken - 1) + "\n(" +
                                         std::to_string(static_cast<int>(console::writer::slots) + 3 - taken) +
                                         " console line(s) lost while the console took no output)\n"))
        << console.text().substr(console.text().size() - 200);
}

TEST(ConsoleWriter, CloseGivesUpOnAConsoleThatStaysHeld) {
    // Static: the writer's thread, left blocked, outlives the writer and may
    // still touch the console after the test has seen its last line.
    static rig::shared_console console;
    static std::ostream target(&console);
    {
        console::writer writer(target);
        writer.push("stuck");
        console.hold(true);
        writer.push("behind it");
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(writer.close(0.2));
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3)) << "close waited on the console";
    }
    // The writer's thread, left blocked, finishes once the console is released.
    console.hold(false);
    EXPECT_TRUE(console.wait_for("stuck\nbehind it\n"));
}

// A console that fails its first writes, as a closed pipe does.
class failing_console : public std::streambuf {
public:
    explicit failing_console(int failures) : failures_(failures) {}
    std::string text() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::lock_guard lock(mutex_);
        if (failures_ > 0) {
            --failures_;
            return 0;
        }
        text_.append(text, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        const std::lock_guard lock(mutex_);
        if (failures_ > 0) {
            return traits_type::eof();
        }
        text_.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    mutable std::mutex mutex_;
    int failures_;
    std::string text_;
};

TEST(ConsoleWriter, AFailingConsoleOnlyLosesLines) {
    failing_console failing(2);
    std::ostream target(&failing);
    console::writer writer(target);
    writer.push("lost");
    ASSERT_TRUE(writer.close(5.0));
    // The first write failed, and the line is lost whole: the rest goes on.
    failing_console recovers(1);
    std::ostream second_target(&recovers);
    console::writer second(second_target);
    second.push("half");
    second.push("whole");
    ASSERT_TRUE(second.close(5.0));
    EXPECT_EQ(recovers.text(), "whole\n");
    EXPECT_EQ(failing.text(), "");
}

} // namespace
