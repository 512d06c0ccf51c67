// Text to and from the system as UTF-8: UTF-16 converted, paths of any
// name, and the system's messages.
#include "unicode.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

TEST(Unicode, Utf16BecomesUtf8) {
    struct conversion {
        std::u16string utf16;
        std::string utf8;
    };
    const conversion cases[] = {
        {u"", ""},
        {u"vJoy Device", "vJoy Device"},
        {u"Ji\u0159\u00ed", "Ji\xC5\x99\xC3\xAD"},              // two bytes each
        {u"\u20AC \uFFFD", "\xE2\x82\xAC \xEF\xBF\xBD"},        // three
        {u"\U0001F3CE", "\xF0\x9F\x8F\x8E"},                    // a surrogate pair, four
        {std::u16string(1, u'\xD83C') + u"x", "\xEF\xBF\xBDx"}, // a high surrogate alone
        {u"x" + std::u16string(1, u'\xDF8E'), "x\xEF\xBF\xBD"}, // a low one alone
        {std::u16string(1, u'\xDF8E') + std::u16string(1, u'\xD83C'), "\xEF\xBF\xBD\xEF\xBF\xBD"}, // in the wrong order
    };
    for (const conversion& each : cases) {
        EXPECT_EQ(unicode::utf8_from_utf16(each.utf16), each.utf8) << each.utf8;
    }
}

TEST(Unicode, AFolderOfAnyNameHoldsFilesAndKeepsItsName) {
    namespace fs = std::filesystem;
    const std::string name = "Jiří Řezníček " + std::to_string(std::random_device{}());
    const fs::path folder = fs::temp_directory_path() / unicode::path_from_utf8(name);
    fs::create_directories(folder);
    std::ofstream(folder / "rig.ini") << "lfs-port = 30000\n";
    EXPECT_TRUE(fs::is_regular_file(folder / "rig.ini"));
    EXPECT_TRUE(unicode::utf8_from_path(folder).ends_with(name)) << unicode::utf8_from_path(folder);
    bool listed = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::temp_directory_path())) {
        listed = listed || unicode::utf8_from_path(entry.path().filename()) == name;
    }
    EXPECT_TRUE(listed) << "the system holds the name as given";
    fs::remove_all(folder);
}

TEST(Unicode, TheSystemsMessagesHaveNoTrailingPeriodOrLineEnd) {
#ifdef _WIN32
    const int files[] = {2, 5};           // file not found, access denied
    const int sockets[] = {10048, 10051}; // address in use, network unreachable
#else
    const int files[] = {ENOENT, EACCES};
    const int sockets[] = {EADDRINUSE, ENETUNREACH};
#endif
    const auto well_formed = [](const std::string& message) {
        return !message.empty() && !message.ends_with(".") && !message.ends_with("\n") && !message.ends_with("\r");
    };
    for (const int code : files) {
        const std::string message = unicode::system_message(code);
        EXPECT_TRUE(well_formed(message)) << message;
        EXPECT_NE(message, "error " + std::to_string(code)) << "the system has a text for it";
    }
    for (const int code : sockets) {
        const std::string message = unicode::system_message(code);
        EXPECT_TRUE(well_formed(message)) << message;
        // Wine has no texts for Winsock's codes: the code, named as one.
        EXPECT_NE(message, "error " + std::to_string(code)) << message;
    }
}

} // namespace
