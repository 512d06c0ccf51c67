// Finding a program as the monitor finds gnuplot, and running one without a
// command interpreter: its arguments as they are, its output in a log.
#include "executable_path.hpp"
#include "process.hpp"
#include "unicode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The helper built beside this test: echo-arguments STATUS ARGUMENT...
fs::path helper() {
    const fs::path folder = executable_path::directory();
    for (const char* name : {"echo-arguments", "echo-arguments.exe"}) {
        if (fs::exists(folder / name)) {
            return folder / name;
        }
    }
    return folder / "echo-arguments";
}

// In text mode: the helper's lines end in CR LF on Windows.
std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Process : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(helper())) << helper();
        fs::create_directories(directory / "bin");
    }
    void TearDown() override { fs::remove_all(directory); }

    fs::path directory = fs::temp_directory_path() / ("process-" + std::to_string(std::random_device{}()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(Process, RunsAProgramWithItsArgumentsAsTheyAreAndItsOutputInTheLog) {
    const fs::path log = directory / "its output.log";
    const std::vector<std::string> arguments{"7",          "plain",           "two words", "a \"quoted\" word",
                                             "trailing\\", "back\\\\\"slash", "",          "it's; $HOME | more"};
    EXPECT_EQ(process::run(helper().string(), arguments, log.string()), 7);
    EXPECT_EQ(contents(log), "[plain]\n[two words]\n[a \"quoted\" word]\n[trailing\\]\n[back\\\\\"slash]\n[]\n"
                             "[it's; $HOME | more]\nand a line to the error stream\n");
    EXPECT_EQ(process::run(helper().string(), {"0"}, log.string()), 0);
    EXPECT_EQ(contents(log), "and a line to the error stream\n") << "the log starts afresh";
}

// A rig owner's folders and files as they are named: found on the PATH,
// started, and given their arguments and their log, all in UTF-8.
TEST_F(Process, NamesOutsideAsciiReachTheProgramAsTheyAre) {
    const fs::path folder = directory / unicode::path_from_utf8("Jiří Řezníček");
    fs::create_directories(folder);
    fs::copy_file(helper(), folder / helper().filename());
    const std::optional<std::string> found = process::find_program("echo-arguments", unicode::utf8_from_path(folder));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(unicode::path_from_utf8(*found), folder / helper().filename());
    const fs::path log = folder / unicode::path_from_utf8("výstup.log");
    EXPECT_EQ(process::run(*found, {"3", "Řezníček ±1"}, unicode::utf8_from_path(log)), 3);
    EXPECT_EQ(contents(log), "[Řezníček ±1]\nand a line to the error stream\n");
}

TEST_F(Process, APathThatIsNoProgramCannotBeRun) {
    const std::string missing = (directory / "no-such-program").string();
    try {
        process::run(missing, {}, (directory / "log").string());
        ADD_FAILURE() << "ran " << missing;
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("Cannot run " + missing), std::string::npos) << error.what();
        EXPECT_TRUE(error.code()) << error.what();
    }
}

TEST_F(Process, FindsAProgramByItsNameOnThePathOrByItsPath) {
    const fs::path bin = directory / "bin", other = directory / "other";
    fs::create_directories(other);
    // The helper under another name, with the extension its system gives programs.
    const std::string extension = helper().extension().string();
    const fs::path tool = bin / ("some-tool" + extension);
    fs::copy_file(helper(), tool);
    fs::create_directories(other / ("a-folder" + extension));
    std::ofstream(other / "not-a-program") << "text\n";
    const std::string separator(1, process::detail::path_separator);
    const std::string search = other.string() + separator + bin.string();

    struct lookup {
        const char* name;
        std::string what;
        std::optional<std::string> found;
    };
    const lookup cases[] = {
        {"a bare name in a later folder of the PATH", "some-tool", tool.string()},
        {"a path as it stands", (bin / "some-tool").string(), tool.string()},
        {"a name in no folder", "no-such-tool", std::nullopt},
        {"a folder named like a program", "a-folder", std::nullopt},
        {"a file that is no program", "not-a-program", std::nullopt},
        {"a path to a file that is no program", (other / "not-a-program").string(), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const lookup& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(process::find_program(each.what, search), each.found);
    }
    // The first folder that holds it wins.
    fs::copy_file(helper(), other / ("some-tool" + extension));
    EXPECT_EQ(process::find_program("some-tool", search), (other / ("some-tool" + extension)).string());
    EXPECT_EQ(process::find_program("some-tool", ""), std::nullopt);
}

} // namespace
