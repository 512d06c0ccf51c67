// The console writer: the producer never waits for the console, lines keep
// their order, a full queue drops and says so, a closed or failing console
// only loses lines, and closing with a held console gives up in time.
#include "console_writer.hpp"
#include "rig.hpp"
#include "unicode.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>
#ifndef _WIN32
#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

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

// The log file beside the console, in a folder of the test's own.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(directory); }
    void TearDown() override { fs::remove_all(directory); }

    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path directory = fs::temp_directory_path() /
                         ("bridge-log-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                          "-" + std::to_string(std::random_device{}()));
    fs::path path = directory / "bridge.log";
    std::string log = unicode::utf8_from_path(path);
};

// The moment of a stamp "YYYY-MM-DD HH:MM:SS.mmm ", read back as local time.
std::optional<std::chrono::system_clock::time_point> moment_of(const std::string& line) {
    static const std::regex stamp(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) )");
    std::smatch parts;
    if (!std::regex_search(line, parts, stamp)) {
        return std::nullopt;
    }
    std::tm local{};
    local.tm_year = std::stoi(parts[1]) - 1900;
    local.tm_mon = std::stoi(parts[2]) - 1;
    local.tm_mday = std::stoi(parts[3]);
    local.tm_hour = std::stoi(parts[4]);
    local.tm_min = std::stoi(parts[5]);
    local.tm_sec = std::stoi(parts[6]);
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(std::stoi(parts[7]));
}

TEST_F(LogFile, EveryLineReachesTheFileAfterItsLocalDateAndTimeAndTheConsoleAsItIs) {
    std::ofstream(path, std::ios::binary) << "an earlier run's line\n";
    rig::shared_console console;
    std::ostream target(&console);
    const auto before = std::chrono::system_clock::now();
    {
        console::writer writer(target, console::log_file(log));
        const std::string long_line(console::writer::slot_bytes * 2 + 5, 'x');
        writer.stream() << "first " << 1 << '\n' << long_line << '\n';
        writer.stream() << "no newline yet" << std::flush;
        writer.stream() << ", and its end\n";
        EXPECT_TRUE(writer.push("pushed"));
        writer.stream() << "cut short at the end" << std::flush;
        ASSERT_TRUE(writer.close(5.0));
        EXPECT_EQ(console.text(),
                  "first 1\n" + long_line + "\nno newline yet, and its end\npushed\ncut short at the end");
    }
    const auto after = std::chrono::system_clock::now();
    const std::vector<std::string> lines = lines_of(contents(path));
    ASSERT_EQ(lines.size(), 6u) << contents(path);
    EXPECT_EQ(lines[0], "an earlier run's line") << "appended";
    const std::vector<std::string> texts = {"first 1", std::string(console::writer::slot_bytes * 2 + 5, 'x'),
                                            "no newline yet, and its end", "pushed", "cut short at the end"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& line = lines[i + 1];
        const auto moment = moment_of(line);
        ASSERT_TRUE(moment) << line;
        EXPECT_EQ(line.substr(24), texts[i]);
        // Whole seconds of local time read back, the milliseconds as written.
        EXPECT_GE(*moment, before - std::chrono::seconds(1)) << line;
        EXPECT_LE(*moment, after + std::chrono::seconds(1)) << line;
    }
}

TEST_F(LogFile, ALineThatWouldPassTheSizeMovesTheFileToDotOne) {
    constexpr std::uintmax_t limit = 200; // the rig's is 10 MB
    std::ofstream(directory / "bridge.log.1", std::ios::binary) << "an older rotation\n";
    std::ofstream(path, std::ios::binary) << std::string(150, 'o') << '\n';
    rig::shared_console console;
    std::ostream target(&console);
    console::writer writer(target, console::log_file(log, limit));
    // 24 bytes of stamp, "line NN" and a newline: 32 bytes a line.
    for (int i = 10; i < 30; ++i) {
        EXPECT_TRUE(writer.push(numbered(i)));
    }
    ASSERT_TRUE(writer.close(5.0));
    const std::string current = contents(path);
    const std::string older = contents(directory / "bridge.log.1");
    EXPECT_LE(current.size(), limit);
    EXPECT_LE(older.size(), limit);
    // 151 bytes and line 10 make 183, moved at line 11; since, six lines (192
    // bytes) a file: 11-16, 17-22, 23-28 moved in turn, and 29 begun.
    std::vector<std::string> all = lines_of(older);
    EXPECT_EQ(all.size(), 6u) << older;
    for (const std::string& line : lines_of(current)) {
        all.push_back(line);
    }
    ASSERT_EQ(all.size(), 7u) << older << current;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].substr(24), numbered(23 + static_cast<int>(i))) << "in order";
    }
    EXPECT_EQ(console.text(), lines_from(10, 29));
}

TEST_F(LogFile, AFileThatCannotBeOpenedNamesThePathAndTheReason) {
    const std::string missing = unicode::utf8_from_path(directory / "no such folder" / "bridge.log");
    try {
        console::log_file unopened(missing);
        FAIL() << "opened " << missing;
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot open the log file " + missing + ": " + std::generic_category().message(ENOENT));
    }
    EXPECT_EQ(console::log_file::problem(missing),
              "Cannot open the log file " + missing + ": " + std::generic_category().message(ENOENT));
    // A file the check opens is not left behind, and one that was there stays as it was.
    EXPECT_EQ(console::log_file::problem(log), "");
    EXPECT_FALSE(fs::exists(path));
    std::ofstream(path, std::ios::binary) << "kept\n";
    EXPECT_EQ(console::log_file::problem(log), "");
    EXPECT_EQ(contents(path), "kept\n");
}

#ifndef _WIN32
// A file whose every write fails (/dev/full: "No space left on device"):
// one line on the console, which goes on without it.
TEST_F(LogFile, AFailingFileIsOneLineOnTheConsoleAndTheConsoleGoesOn) {
    rig::shared_console console;
    std::ostream target(&console);
    console::writer writer(target, console::log_file("/dev/full"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(writer.push(numbered(i)));
    }
    ASSERT_TRUE(console.wait_for("line 0\n"));
    for (int i = 3; i < 6; ++i) {
        EXPECT_TRUE(writer.push(numbered(i)));
    }
    ASSERT_TRUE(writer.close(5.0));
    const std::string failed = "Cannot write the log file /dev/full: " + std::generic_category().message(ENOSPC) +
                               "; the console goes on without it\n";
    EXPECT_EQ(console.text().find(failed), console.text().rfind(failed)) << "told once";
    std::string without = console.text();
    ASSERT_NE(without.find(failed), std::string::npos) << without;
    without.erase(without.find(failed), failed.size());
    EXPECT_EQ(without, lines_from(0, 5));
}

// A file that takes nothing (a pipe nobody reads, as a stalled network
// drive would hold its writes): the writer's thread waits in its write, the
// producer never does, and once the file takes bytes again every line that
// the queue held reaches both, with the loss told in its place.
TEST_F(LogFile, AHeldFileHoldsNoProducer) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK); // so that opening it to write does not wait
    ASSERT_GE(reader, 0) << std::strerror(errno);
    rig::shared_console console;
    std::ostream target(&console);
    console::writer writer(target, console::log_file(log));
    const std::string padding(200, '.');
    int pushed = 0;
    // Until the queue is full behind the write the pipe holds, well past what the pipe takes.
    while (writer.dropped() == 0 && pushed < 100000) {
        writer.push(numbered(pushed++) + padding);
    }
    EXPECT_GT(writer.dropped(), 0u) << "the file never held the writer";
    std::string piped;
    std::thread drain([&] {
        std::array<char, 4096> bytes{};
        fcntl(reader, F_SETFL, 0); // blocking, until the writer's end closes
        for (ssize_t got; (got = read(reader, bytes.data(), bytes.size())) > 0;) {
            piped.append(bytes.data(), static_cast<std::size_t>(got));
        }
    });
    ASSERT_TRUE(writer.close(10.0));
    drain.join();
    close(reader);
    EXPECT_NE(console.text().find(" console line(s) lost while the console took no output)\n"), std::string::npos);
    EXPECT_TRUE(console.text().starts_with(numbered(0) + padding + "\n"));
    EXPECT_EQ(lines_of(piped).size(), lines_of(console.text()).size());
    EXPECT_EQ(lines_of(piped).back().substr(24), lines_of(console.text()).back());
}
#endif

} // namespace
