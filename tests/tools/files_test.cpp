// Files written beside their place until kept, under names as a rig owner's
// folders have them.
#include "files.hpp"
#include "unicode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class PendingFile : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(directory); }

    fs::path directory = fs::temp_directory_path() / ("files-" + std::to_string(std::random_device{}()));
    fs::path folder = directory / unicode::path_from_utf8(GetParam());
    fs::path place = folder / unicode::path_from_utf8("záznam.pcap");
    fs::path partial = folder / unicode::path_from_utf8("záznam.pcap.part");
    std::string name = unicode::utf8_from_path(place);
};

TEST_P(PendingFile, KeptTakesItsPlace) {
    std::ofstream(place, std::ios::binary) << "earlier";
    files::pending_file file(name);
    EXPECT_TRUE(fs::exists(partial));
    file.stream() << "new";
    file.keep();
    EXPECT_EQ(contents(place), "new");
    EXPECT_FALSE(fs::exists(partial));
}

TEST_P(PendingFile, DiscardedLeavesAnEarlierFileAsItWasAndNoPartBehind) {
    std::ofstream(place, std::ios::binary) << "earlier";
    files::pending_file file(name);
    file.stream() << "new";
    EXPECT_EQ(file.discard(), name + " left as it was");
    EXPECT_EQ(contents(place), "earlier");
    EXPECT_FALSE(fs::exists(partial));
}

TEST_P(PendingFile, DiscardedWithoutAnEarlierFileWritesNothing) {
    files::pending_file file(name);
    EXPECT_EQ(file.discard(), "no " + name + " written");
    EXPECT_FALSE(fs::exists(place));
    EXPECT_FALSE(fs::exists(partial));
}

TEST_P(PendingFile, AFileThatCannotBeOpenedIsNamedWithTheSystemsCode) {
    const std::string missing = unicode::utf8_from_path(folder / unicode::path_from_utf8("chybí/záznam.pcap"));
    const std::string directory_name = unicode::utf8_from_path(folder);
    struct failure_case {
        const char* name;
        std::function<void()> attempt;
        std::string what;
        std::errc code;
    };
    const failure_case cases[] = {
        {"reading what is not there", [&] { files::open_for_reading(missing); }, "Cannot open " + missing,
         std::errc::no_such_file_or_directory},
        {"reading a folder", [&] { files::open_for_reading(directory_name); }, "Cannot open " + directory_name,
         std::errc::is_a_directory},
        {"creating in a folder that is not there", [&] { files::create(missing); }, "Cannot create " + missing,
         std::errc::no_such_file_or_directory},
        {"waiting to replace a folder", [&] { files::pending_file{directory_name}; }, "Cannot create " + directory_name,
         std::errc::is_a_directory},
    };
    for (const failure_case& each : cases) {
        SCOPED_TRACE(each.name);
        try {
            each.attempt();
            ADD_FAILURE() << "no failure";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(each.code));
            EXPECT_EQ(std::string(error.what()), each.what + ": " + error.code().message());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, PendingFile, ::testing::Values("plain", "Jiří Řezníček"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                             return param_info.index == 0 ? std::string("Ascii") : std::string("OutsideAscii");
                         });

} // namespace
