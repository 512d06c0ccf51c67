// The bridge's run-time settings: command lines and settings files, their
// mistakes, which wins, host names, the example file; the pre-flight check
// and the whole protocol with the ports given as options.
#include "network.hpp"
#include "preflight.hpp"
#include "rig.hpp"
#include "settings.hpp"
#include "unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Documentation addresses: the built-in ones are never used to send anything
// here. Simulink's is none: the reading makes it follow the LFS address.
bridge::bridge_settings built_in() {
    bridge::bridge_settings settings;
    settings.lfs_socket.address = {192, 0, 2, 10};
    settings.platform.address = {192, 0, 2, 20};
    return settings;
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(directory); }
    void TearDown() override { fs::remove_all(directory); }

    // Reads `words` as the command line; `default_ini` is the file beside the program.
    settings::reading read(std::vector<std::string> words) {
        words.insert(words.begin(), "telemetry-bridge");
        std::vector<const char*> argv;
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        console.str("");
        return settings::read(static_cast<int>(argv.size()), argv.data(), built_in(), {default_ini, system_ini},
                              console);
    }

    // The file beside the program: `text`, or none when empty.
    void beside(const std::string& text) {
        fs::remove(default_ini);
        if (!text.empty()) {
            file("telemetry-bridge.ini", text);
        }
    }
    // `text` with FILE standing for the path of the file beside the program.
    std::string with_path(std::string text) const {
        if (const auto at = text.find("FILE"); at != std::string::npos) {
            text.replace(at, 4, unicode::utf8_from_path(default_ini));
        }
        return text;
    }

    std::string file(const std::string& name, const std::string& text) {
        const fs::path path = directory / unicode::path_from_utf8(name);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return unicode::utf8_from_path(path);
    }

    fs::path directory =
        fs::temp_directory_path() /
        ("bridge-settings-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
         std::to_string(std::random_device{}()));
    fs::path default_ini = directory / "telemetry-bridge.ini";
    fs::path system_ini = directory / "etc" / "telemetry-bridge.ini"; // read when none is beside the program
    std::ostringstream console;
};

TEST_F(Settings, WithoutOptionsOrFileTheBuiltInSettingsStandUnchanged) {
    const settings::reading reading = read({});
    EXPECT_EQ(reading.ended, std::nullopt);
    EXPECT_EQ(reading.what, settings::mode::run);
    bridge::bridge_settings as_run = built_in();
    as_run.simulink.address = as_run.lfs_socket.address; // Simulink on this PC
    EXPECT_TRUE(reading.bridge == as_run);
    EXPECT_EQ(reading.bridge.receive_timeout, rig_constants::receive_timeout);
    EXPECT_EQ(reading.bridge.user_factor, rig_constants::user_factor);
    EXPECT_EQ(reading.bridge.wheel_name, rig_constants::wheel_name);
    EXPECT_EQ(settings::summary_line(reading),
              "Settings built in: LFS 192.0.2.10:30000, platform 192.0.2.20:5005, Simulink 192.0.2.10:5000");
    EXPECT_EQ(console.str(), "");
}

TEST_F(Settings, TheSummaryLineSaysWhichPacketsOutsimOptsExpects) {
    const std::string settings = "Settings from the command line: LFS 192.0.2.10:30000, platform 192.0.2.20:5005, "
                                 "Simulink 192.0.2.10:5000";
    EXPECT_EQ(settings::summary_line(read({"--outsim-opts", "1FF"})),
              settings + ", outsim-opts 1ff (280-byte packets)");
    EXPECT_EQ(settings::summary_line(read({"--outsim-opts", "e"})), settings + ", outsim-opts e (68-byte packets)");
    EXPECT_EQ(settings::summary_line(read({"--outsim-opts", "0"})), settings) << "the legacy packet, as always";
}

// Notepad's "Unicode" and "Unicode big endian": UTF-16 after a byte-order mark.
std::string utf16(std::u16string_view text, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

TEST_F(Settings, CommandLinesAndFilesGiveTheirSettings) {
    struct expected {
        std::string lfs = "192.0.2.10:30000";
        std::string platform = "192.0.2.20:5005";
        std::string simulink = "192.0.2.10:5000";
        std::string wheel = std::string(rig_constants::wheel_name);
        std::string emulator = std::string(rig_constants::emulator_name);
        controller_functions::wheel_layout layout{};
        bool keep_running = false;
        scheduling::priority priority = scheduling::priority::raised;
        std::string simulator = "0.0.0.0:0"; // any sender
        std::string relay{};                 // the destinations, blank between them
        std::uint32_t outsim_opts = 0;
        std::string log_file{};
    };
    struct good_case {
        const char* what;
        std::vector<std::string> words;
        std::string ini; // beside the program; empty: none
        std::string origin;
        expected result;
    };
    const good_case cases[] = {
        {"ports",
         {"--lfs-port", "31000", "--platform-port=6005", "--simulink-port", "65535"},
         "",
         "from the command line",
         {.lfs = "192.0.2.10:31000", .platform = "192.0.2.20:6005", .simulink = "192.0.2.10:65535"}},
        {"Simulink follows the LFS address",
         {"--lfs-address", "127.0.0.2"},
         "",
         "from the command line",
         {.lfs = "127.0.0.2:30000", .simulink = "127.0.0.2:5000"}},
        {"the simulator's address",
         {"--simulator-address", "192.0.2.30"},
         "",
         "from the command line",
         {.simulator = "192.0.2.30:0"}},
        {"the relay, on the command line",
         {"--relay", "127.0.0.1:4123", "--relay=localhost:4124"},
         "",
         "from the command line",
         {.relay = "127.0.0.1:4123 127.0.0.1:4124"}},
        {"the relay, in the file",
         {},
         "relay = 127.0.0.1:4123 , 127.0.0.1:4124\n",
         "from FILE",
         {.relay = "127.0.0.1:4123 127.0.0.1:4124"}},
        {"the simulator's address and port",
         {},
         "simulator-address = 192.0.2.30:40000\n",
         "from FILE",
         {.simulator = "192.0.2.30:40000"}},
        {"Simulink's own address",
         {"--lfs-address", "127.0.0.2", "--simulink-address", "127.0.0.3"},
         "",
         "from the command line",
         {.lfs = "127.0.0.2:30000", .simulink = "127.0.0.3:5000"}},
        {"an empty Simulink address follows the LFS address",
         {"--lfs-address", "127.0.0.2", "--simulink-address", ""},
         "",
         "from the command line",
         {.lfs = "127.0.0.2:30000", .simulink = "127.0.0.2:5000"}},
        {"host names",
         {"--lfs-address", "localhost", "--platform-address", "localhost"},
         "",
         "from the command line",
         {.lfs = "127.0.0.1:30000", .platform = "127.0.0.1:5005", .simulink = "127.0.0.1:5000"}},
        {"device names",
         {"--wheel-name", "Fanatec CSL DD", "--emulator-name", "vJoy Device 2"},
         "",
         "from the command line",
         {.wheel = "Fanatec CSL DD", .emulator = "vJoy Device 2"}},
        {"no emulator", {"--emulator-name", ""}, "", "from the command line", {.emulator = ""}},
        {"no emulator, written as in the file",
         {"--emulator-name=", "--keep-running"},
         "",
         "from the command line",
         {.emulator = "", .keep_running = true}},
        {"another wheel's layout and keep-running",
         {"--steering-axis", "2", "--brake-axis=5", "--throttle-axis", "4", "--shift-down-button", "12",
          "--shift-up-button", "255", "--keep-running"},
         "",
         "from the command line",
         {.layout = {.steering_axis = 2,
                     .brake_axis = 5,
                     .throttle_axis = 4,
                     .shift_down_button = 12,
                     .shift_up_button = 255},
          .keep_running = true}},
        {"the file beside the program",
         {},
         "# comment\n; comment too\n\nlfs-port = 31001\nwheel-name = My Wheel\nplatform-address=localhost\n",
         "from FILE",
         {.lfs = "192.0.2.10:31001", .platform = "127.0.0.1:5005", .wheel = "My Wheel"}},
        {"quotes, blanks, a byte-order mark and CRLF",
         {},
         "\xEF\xBB\xBF  emulator-name  =  \"vJoy Device\"  \r\n\twheel-name = \" Wheel \"\r\nsimulink-port = "
         "\"5001\"\r\n",
         "from FILE",
         {.simulink = "192.0.2.10:5001", .wheel = " Wheel "}},
        {"quotes within a name stay",
         {},
         "wheel-name = My \"Pro\" Wheel\n",
         "from FILE",
         {.wheel = "My \"Pro\" Wheel"}},
        {"keys without a value: no emulator, Simulink on the LFS address",
         {},
         "lfs-address = 127.0.0.5\nemulator-name =\nsimulink-address =\n",
         "from FILE",
         {.lfs = "127.0.0.5:30000", .simulink = "127.0.0.5:5000", .emulator = ""}},
        {"an emulator name of two quotes is none", {}, "emulator-name = \"\"\n", "from FILE", {.emulator = ""}},
        {"the layout and keep-running in the file",
         {},
         "steering-axis = 1\nbrake-axis = 2\nthrottle-axis = 0\nshift-down-button = 4\nshift-up-button = 5\n"
         "keep-running = true\n",
         "from FILE",
         {.layout =
              {.steering_axis = 1, .brake_axis = 2, .throttle_axis = 0, .shift_down_button = 4, .shift_up_button = 5},
          .keep_running = true}},
        {"keep-running in words", {}, "keep-running = no\n", "from FILE", {.keep_running = false}},
        {"the system's own scheduling",
         {"--priority", "normal"},
         "",
         "from the command line",
         {.priority = scheduling::priority::normal}},
        {"the scheduling in the file, in any case",
         {},
         "priority = Normal\n",
         "from FILE",
         {.priority = scheduling::priority::normal}},
        {"OutSim Opts as cfg.txt has them",
         {"--outsim-opts", "1ff"},
         "",
         "from the command line",
         {.outsim_opts = 0x1ff}},
        {"OutSim Opts with 0x and capitals, in the file",
         {},
         "outsim-opts = 0x0E\n",
         "from FILE",
         {.outsim_opts = 0x0e}},
        {"OutSim Opts 0, the legacy packet", {"--outsim-opts", "0"}, "", "from the command line", {}},
        {"Notepad's Unicode",
         {},
         utf16(u"# Settings\r\nwheel-name = Volant Š\r\nlfs-port = 31003\r\n", false),
         "from FILE",
         {.lfs = "192.0.2.10:31003", .wheel = "Volant \xC5\xA0"}},
        {"Notepad's Unicode big endian",
         {},
         utf16(u"wheel-name = Volant \U0001F3CE\r\n", true),
         "from FILE",
         {.wheel = "Volant \xF0\x9F\x8F\x8E"}},
        {"the command line wins over the file",
         {"--lfs-port", "31002", "--keep-running"},
         "lfs-port = 31001\nlfs-address = 127.0.0.4\nkeep-running = false\n",
         "from FILE and the command line",
         {.lfs = "127.0.0.4:31002", .simulink = "127.0.0.4:5000", .keep_running = true}},
        {"a log file",
         {"--log-file", "C:\\rig\\bridge.log"},
         "",
         "from the command line",
         {.log_file = "C:\\rig\\bridge.log"}},
        {"a log file in the file, in a folder of any name",
         {},
         "log-file = \"/var/log/Jiří/bridge.log\"\n",
         "from FILE",
         {.log_file = "/var/log/Jiří/bridge.log"}},
        {"a log-file key without a value is none", {}, "log-file =\n", "from FILE", {.log_file = ""}},
        {"a file of comments only sets nothing", {}, "# lfs-port = 1\n", "built in (FILE sets nothing)", {}},
        {"an empty file with a command line",
         {"--lfs-port", "31004"},
         "\xEF\xBB\xBF",
         "from the command line (FILE sets nothing)",
         {.lfs = "192.0.2.10:31004"}},
    };
    for (const good_case& each : cases) {
        SCOPED_TRACE(each.what);
        beside(each.ini);
        const settings::reading reading = read(each.words);
        ASSERT_EQ(reading.ended, std::nullopt) << console.str();
        EXPECT_EQ(reading.problem, "");
        const bridge::bridge_settings& got = reading.bridge;
        EXPECT_EQ(reading.origin, with_path(each.origin));
        EXPECT_EQ(udp::to_string(got.lfs_socket), each.result.lfs);
        EXPECT_EQ(udp::to_string(got.platform), each.result.platform);
        EXPECT_EQ(udp::to_string(got.simulink), each.result.simulink);
        EXPECT_EQ(got.wheel_name, each.result.wheel);
        EXPECT_EQ(got.emulator_name, each.result.emulator);
        EXPECT_TRUE(got.wheel_layout == each.result.layout);
        EXPECT_EQ(got.keep_running, each.result.keep_running);
        EXPECT_EQ(got.priority, each.result.priority);
        EXPECT_EQ(udp::to_string(got.simulator), each.result.simulator);
        std::string relay;
        for (const udp::endpoint& destination : got.relay) {
            relay += (relay.empty() ? "" : " ") + udp::to_string(destination);
        }
        EXPECT_EQ(relay, each.result.relay);
        EXPECT_EQ(got.outsim_opts, each.result.outsim_opts);
        EXPECT_EQ(got.log_file, each.result.log_file);
        // Nothing else changes.
        EXPECT_EQ(got.receive_timeout, built_in().receive_timeout);
        EXPECT_EQ(got.timer, built_in().timer);
        EXPECT_EQ(got.user_factor, built_in().user_factor);
        EXPECT_EQ(got.ramp_pause, built_in().ramp_pause);
        EXPECT_FALSE(reading.virtual_devices);
    }
}

// Beside the program first; the system's file only when there is none there.
TEST_F(Settings, TheSystemsFileIsReadWhenNoneIsBesideTheProgram) {
    file("etc/telemetry-bridge.ini", "lfs-port = 31005\n");
    settings::reading reading = read({});
    EXPECT_EQ(reading.origin, "from " + unicode::utf8_from_path(system_ini));
    EXPECT_EQ(reading.bridge.lfs_socket.port, 31005);
    beside("lfs-port = 31006\n");
    reading = read({});
    EXPECT_EQ(reading.origin, "from " + unicode::utf8_from_path(default_ini));
    EXPECT_EQ(reading.bridge.lfs_socket.port, 31006);
}

// A folder as a Czech user names it, given on the command line as UTF-8.
TEST_F(Settings, AFileInAFolderOfAnyNameIsRead) {
    const std::string path = file("Jiří Řezníček/rig.ini", "lfs-port = 31007\n");
    ASSERT_TRUE(fs::exists(unicode::path_from_utf8(path))) << path;
    const settings::reading reading = read({"--config", path});
    ASSERT_EQ(reading.ended, std::nullopt) << console.str();
    EXPECT_EQ(reading.bridge.lfs_socket.port, 31007);
    EXPECT_EQ(reading.origin, "from " + path);
    EXPECT_NE(settings::summary_line(reading).find("Jiří Řezníček"), std::string::npos)
        << settings::summary_line(reading);
}

TEST_F(Settings, MistakesGiveOneLineAndStatusTwo) {
    struct bad_case {
        std::vector<std::string> words;
        std::string ini;  // beside the program; empty: none
        std::string line; // FILE stands for the file's path
    };
    const std::string hint = " (see telemetry-bridge --help)";
    const bad_case cases[] = {
        {{"--lfs-port", "70000"}, "", "telemetry-bridge: --lfs-port: not a port number (0-65535): \"70000\"" + hint},
        {{"--platform-port", "-1"},
         "",
         "telemetry-bridge: --platform-port: not a destination port (1-65535): \"-1\"" + hint},
        {{"--simulink-port", "0"},
         "",
         "telemetry-bridge: --simulink-port: not a destination port (1-65535): \"0\"" + hint},
        {{"--lfs-address", "300.1.1.1"},
         "",
         "telemetry-bridge: --lfs-address: not an IPv4 address (A.B.C.D) or host name: \"300.1.1.1\"" + hint},
        {{"--wheel-name", ""}, "", "telemetry-bridge: --wheel-name: a device name cannot be empty" + hint},
        {{"--steering-axis", "-1"},
         "",
         "telemetry-bridge: --steering-axis: not an axis or button index (0-255): \"-1\"" + hint},
        {{"--shift-up-button", "256"},
         "",
         "telemetry-bridge: --shift-up-button: not an axis or button index (0-255): \"256\"" + hint},
        {{"--factor", "1"}, "", "telemetry-bridge: unknown option --factor" + hint},
        {{"--lfs-adress", "127.0.0.1"},
         "",
         "telemetry-bridge: unknown option --lfs-adress; did you mean --lfs-address?" + hint},
        {{"--priority", "highest"},
         "",
         "telemetry-bridge: --priority: not a priority (raised or normal): \"highest\"" + hint},
        {{"--simulator-address", "127.0.0.1:0"},
         "",
         "telemetry-bridge: --simulator-address: not an IPv4 address, nor one with a port: \"127.0.0.1:0\"" + hint},
        {{"--simulator-address", "simulator-pc"},
         "",
         "telemetry-bridge: --simulator-address: not an IPv4 address, nor one with a port: \"simulator-pc\"" + hint},
        {{"--list-devices", "--check"}, "", "telemetry-bridge: give --list-devices or --check, not both" + hint},
        {{"--watch"}, "", "telemetry-bridge: --watch goes with --list-devices" + hint},
        {{"--simulator-cfg", "cfg.txt"}, "", "telemetry-bridge: --simulator-cfg goes with --check" + hint},
        {{"--outsim-opts", "main"},
         "",
         "telemetry-bridge: --outsim-opts: not hexadecimal OutSim Opts as cfg.txt has them (e.g. 1ff): \"main\"" +
             hint},
        {{"--outsim-opts", "0x"},
         "",
         "telemetry-bridge: --outsim-opts: not hexadecimal OutSim Opts as cfg.txt has them (e.g. 1ff): \"0x\"" + hint},
        {{"--outsim-opts", "-8"},
         "",
         "telemetry-bridge: --outsim-opts: not hexadecimal OutSim Opts as cfg.txt has them (e.g. 1ff): \"-8\"" + hint},
        {{"--outsim-opts", "3ff"},
         "",
         "telemetry-bridge: --outsim-opts: bits above 1ff, which no OutSim block has: \"3ff\"" + hint},
        {{"--outsim-opts", "1000000000"},
         "",
         "telemetry-bridge: --outsim-opts: bits above 1ff, which no OutSim block has: \"1000000000\"" + hint},
        {{},
         "outsim-opts = 1f7\n",
         "telemetry-bridge: FILE line 1, key \"outsim-opts\": no MAIN block (bit 0x08), which carries the motion: "
         "\"1f7\""},
        {{"--config", "absent.ini"}, "", "telemetry-bridge: settings file absent.ini: not found"},
        {{},
         "lfs-adress = 127.0.0.1\n",
         "telemetry-bridge: FILE line 1, key \"lfs-adress\": not a key of the settings file; did you mean "
         "\"lfs-address\"?"},
        {{},
         "platfrom-port = 5005\n",
         "telemetry-bridge: FILE line 1, key \"platfrom-port\": not a key of the settings file; did you mean "
         "\"platform-port\"?"},
        {{}, "colour = red\n", "telemetry-bridge: FILE line 1, key \"colour\": not a key of the settings file"},
        {{},
         "# the rig\n\nlfs-port = 30000\nplatform-port = 65536\n",
         "telemetry-bridge: FILE line 4, key \"platform-port\": not a destination port (1-65535): \"65536\""},
        {{},
         "lfs-address = rig_pc\n",
         "telemetry-bridge: FILE line 1, key \"lfs-address\": not an IPv4 address (A.B.C.D) or host name: \"rig_pc\""},
        {{}, "lfs-port 30000\n", "telemetry-bridge: FILE line 1: expected KEY = VALUE, got \"lfs-port 30000\""},
        {{}, "[bridge]\n", "telemetry-bridge: FILE line 1: expected KEY = VALUE, got \"[bridge]\""},
        {{},
         "check = true\n",
         "telemetry-bridge: FILE line 1, key \"check\": not a key of the settings file (--check is an option of the "
         "command line only)"},
        {{},
         "virtual-devices = true\n",
         "telemetry-bridge: FILE line 1, key \"virtual-devices\": not a key of the settings file (--virtual-devices is "
         "an option of the command line only)"},
        {{}, "user-factor = 1\n", "telemetry-bridge: FILE line 1, key \"user-factor\": not a key of the settings file"},
        {{}, "lfs-port = 1\nlfs-port = 2\n", "telemetry-bridge: FILE line 2, key \"lfs-port\": given twice"},
        {{}, "wheel-name =\n", "telemetry-bridge: FILE line 1, key \"wheel-name\": no value"},
        {{}, "wheel-name = \"\"\n", "telemetry-bridge: FILE line 1, key \"wheel-name\": no value"},
        {{}, "lfs-port =\n", "telemetry-bridge: FILE line 1, key \"lfs-port\": no value"},
        {{},
         "\nwheel-name = \"T300 RS\n",
         "telemetry-bridge: FILE line 2, key \"wheel-name\": a quote opens the value and none closes it"},
        {{},
         "wheel-name = T300 RS\"\n",
         "telemetry-bridge: FILE line 1, key \"wheel-name\": a quote closes the value and none opens it"},
        {{},
         "emulator-name = \"\n",
         "telemetry-bridge: FILE line 1, key \"emulator-name\": a quote opens the value and none closes it"},
        {{},
         "keep-running = maybe\n",
         "telemetry-bridge: FILE line 1, key \"keep-running\": expected true or false, got \"maybe\""},
        {{},
         "throttle-axis = three\n",
         "telemetry-bridge: FILE line 1, key \"throttle-axis\": not an axis or button index (0-255): \"three\""},
        {{},
         std::string("\xFF\xFE"
                     "l\0f",
                     5),
         "telemetry-bridge: settings file FILE: UTF-16 with an odd number of bytes: cut short?"},
        {{},
         std::string("l\0f\0s\0", 6),
         "telemetry-bridge: settings file FILE: UTF-16 without a byte-order mark, or not text: save it as UTF-8 or "
         "Unicode"},
        // A bad file is bad even where the command line overrides the key.
        {{"--lfs-port", "31000"},
         "lfs-port = x\n",
         "telemetry-bridge: FILE line 1, key \"lfs-port\": not a port number (0-65535): \"x\""},
    };
    for (const bad_case& each : cases) {
        SCOPED_TRACE(each.line);
        beside(each.ini);
        const settings::reading reading = read(each.words);
        EXPECT_EQ(reading.ended, 2);
        EXPECT_EQ(console.str(), with_path(each.line) + "\n");
    }
}

// Endpoints that no rig can mean, from the command line or the file: one
// line naming the keys, status 2, before anything is opened.
TEST_F(Settings, EndpointsThatCannotBeMeantAreMistakes) {
    struct bad_case {
        std::vector<std::string> words;
        std::string ini; // beside the program; empty: none
        std::string message;
    };
    const bad_case cases[] = {
        {{"--lfs-port", "0"}, "", "--lfs-port: port 0 is not one the simulator can send to: \"0\""},
        {{}, "lfs-port = 0\n", "FILE line 1, key \"lfs-port\": port 0 is not one the simulator can send to: \"0\""},
        {{"--platform-address", "192.0.2.10", "--platform-port", "5000"},
         "",
         "platform-address:platform-port and simulink-address (following lfs-address):simulink-port are one endpoint, "
         "192.0.2.10:5000: the platform would get Simulink's records"},
        {{},
         "simulink-address = 192.0.2.20\nsimulink-port = 5005\n",
         "platform-address:platform-port and simulink-address:simulink-port are one endpoint, 192.0.2.20:5005: the "
         "platform would get Simulink's records"},
        {{"--platform-address", "192.0.2.10", "--platform-port", "30000"},
         "",
         "platform-address:platform-port 192.0.2.10:30000 is the bridge's own inbound lfs-address:lfs-port "
         "192.0.2.10:30000: the bridge would receive what it sends"},
        {{"--simulink-port", "30000"},
         "",
         "simulink-address (following lfs-address):simulink-port 192.0.2.10:30000 is the bridge's own inbound "
         "lfs-address:lfs-port 192.0.2.10:30000: the bridge would receive what it sends"},
        {{"--lfs-address", "0.0.0.0", "--simulink-address", "127.0.0.1", "--simulink-port", "30000"},
         "",
         "simulink-address:simulink-port 127.0.0.1:30000 is the bridge's own inbound lfs-address:lfs-port "
         "0.0.0.0:30000: the bridge would receive what it sends"},
        {{"--lfs-address", "0.0.0.0"},
         "",
         "simulink-address (following lfs-address) 0.0.0.0 is no host to send to; give simulink-address"},
        {{}, "platform-address = 0.0.0.0\n", "platform-address 0.0.0.0 is no host to send to"},
        {{"--platform-address", "224.0.0.1"},
         "",
         "platform-address 224.0.0.1 is a multicast address: the bridge sends to one host"},
        {{"--simulink-address", "239.255.255.250"},
         "",
         "simulink-address 239.255.255.250 is a multicast address: the bridge sends to one host"},
        {{"--platform-address", "255.255.255.255"},
         "",
         "platform-address 255.255.255.255 is the broadcast address: the bridge sends to one host"},
        {{"--relay", "192.0.2.10:30000"},
         "",
         "relay 192.0.2.10:30000 is the bridge's own inbound lfs-address:lfs-port 192.0.2.10:30000: the bridge "
         "would receive what it relays, again and again"},
        {{}, "relay = 192.0.2.20:5005\n", "relay 192.0.2.20:5005 is platform-address:platform-port"},
        {{"--relay", "192.0.2.10:5000"}, "", "relay 192.0.2.10:5000 is simulink-address (following lfs-address)"},
        {{}, "relay = 127.0.0.1:4123, 127.0.0.1:4123\n", "relay 127.0.0.1:4123 is named twice"},
        {{"--relay", "0.0.0.0:4123"}, "", "relay 0.0.0.0:4123: 0.0.0.0 is no host to send to"},
        {{}, "relay = 127.0.0.1:0\n", "relay 127.0.0.1:0: port 0 is no destination"},
        {{"--relay", "224.0.0.1:4123"}, "", "relay 224.0.0.1:4123: 224.0.0.1 is a multicast address"},
        {{"--relay", "255.255.255.255:4123"}, "", "relay 255.255.255.255:4123: 255.255.255.255 is the broadcast"},
        {{},
         "relay = 127.0.0.1:1, 127.0.0.1:2, 127.0.0.1:3, 127.0.0.1:4, 127.0.0.1:5, 127.0.0.1:6, 127.0.0.1:7, "
         "127.0.0.1:8, 127.0.0.1:9\n",
         "relay names 9 destinations; it takes 8 at most"},
        {{"--relay", "127.0.0.1"}, "", "--relay: expected HOST:PORT, got \"127.0.0.1\""},
    };
    for (const bad_case& each : cases) {
        SCOPED_TRACE(each.message);
        beside(each.ini);
        const settings::reading reading = read(each.words);
        EXPECT_EQ(reading.ended, 2);
        const std::string line = console.str();
        EXPECT_TRUE(line.starts_with("telemetry-bridge: ")) << line;
        EXPECT_NE(line.find(with_path(each.message)), std::string::npos) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
    // Near misses that a rig can mean.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--platform-address", "192.0.2.10", "--platform-port", "5001"},
          {"--simulink-address", "192.0.2.20", "--simulink-port", "5006"},
          {"--lfs-address", "0.0.0.0", "--simulink-address", "127.0.0.1"},
          {"--platform-address", "223.255.255.255", "--simulink-address", "240.0.0.1"}}) {
        beside("");
        EXPECT_EQ(read(words).ended, std::nullopt) << console.str();
    }
}

TEST_F(Settings, HelpNamesTheSettingsAndWhatIsNotSettable) {
    const settings::reading reading = read({"--help"});
    EXPECT_EQ(reading.ended, 0);
    const std::string help = console.str();
    EXPECT_TRUE(help.starts_with("Usage: telemetry-bridge [OPTIONS]\n")) << help;
    for (const char* part :
         {"--lfs-address ADDRESS", "--simulink-port PORT", "--wheel-name NAME", "--config FILE",
          "--steering-axis INDEX", "--shift-up-button INDEX", "--keep-running", "--list-devices", "--watch", "--check",
          "--virtual-devices", "-V,--version", "(default 192.0.2.20)",
          "Not settable, on purpose: the safety factor, the platform's limits", "the 20 s time-out"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

// The example installed beside the program: with every key uncommented it
// reads as the built-in settings, and it has every key.
TEST_F(Settings, TheExampleFileShowsEveryKeyWithItsDefault) {
    std::ifstream example(BRIDGE_EXAMPLE_INI);
    ASSERT_TRUE(example) << BRIDGE_EXAMPLE_INI;
    // "# key = value" or "# key =" shows a key with its built-in value;
    // "key = value", one that the example sets. Keys are lower case and dashes.
    std::string uncommented;
    std::string named; // every key, shown or set
    int keys = 0;
    for (std::string line; std::getline(example, line);) {
        const bool shown = line.starts_with("# ");
        const std::string setting = shown ? line.substr(2) : line;
        const std::size_t equals = setting.find(" =");
        if (equals != std::string::npos && equals > 0 &&
            setting.substr(0, equals).find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos) {
            uncommented += shown ? setting + "\n" : "";
            named += setting + "\n";
            ++keys;
        }
    }
    const std::string path = file("example.ini", uncommented);
    bridge::bridge_settings build_defaults;
    build_defaults.lfs_socket.address = udp::parse_ipv4(BRIDGE_LFS_ADDRESS).value();
    build_defaults.platform.address = udp::parse_ipv4(BRIDGE_PLATFORM_ADDRESS).value();
    const char* argv[] = {"telemetry-bridge", "--config", path.c_str()};
    const settings::reading reading = settings::read(3, argv, build_defaults, {default_ini}, console);
    ASSERT_EQ(reading.ended, std::nullopt) << console.str();
    bridge::bridge_settings as_run = build_defaults;
    as_run.simulink.address = build_defaults.lfs_socket.address;
    EXPECT_TRUE(reading.bridge == as_run);
    // Simulink follows the LFS address, uncommented as it stands.
    const char* moved[] = {"telemetry-bridge", "--config", path.c_str(), "--lfs-address", "127.0.0.7"};
    EXPECT_EQ(udp::to_string(settings::read(5, moved, build_defaults, {default_ini}, console).bridge.simulink.address),
              "127.0.0.7");
    // The example as it stands: the built-in values, but on Linux, which has
    // no vJoy, no emulator.
    const char* shipped[] = {"telemetry-bridge", "--config", BRIDGE_EXAMPLE_INI};
    const settings::reading as_shipped = settings::read(3, shipped, build_defaults, {default_ini}, console);
    ASSERT_EQ(as_shipped.ended, std::nullopt) << console.str();
    bridge::bridge_settings expected = as_run;
#ifndef _WIN32
    expected.emulator_name.clear();
#endif
    EXPECT_TRUE(as_shipped.bridge == expected) << "emulator \"" << as_shipped.bridge.emulator_name << "\"";

    // Every option of the help's settings group is one of the example's keys.
    read({"--help"});
    const std::string help = console.str();
    const std::size_t group_at = help.find("Settings (also the keys of the settings file):");
    ASSERT_NE(group_at, std::string::npos) << help;
    const std::string group = help.substr(group_at, help.find("\n\n", group_at) - group_at);
    int options = 0;
    for (std::size_t at = group.find("\n  --"); at != std::string::npos; at = group.find("\n  --", at + 1)) {
        const std::string name = group.substr(at + 5, group.find(' ', at + 5) - (at + 5));
        EXPECT_NE(named.find(name + " ="), std::string::npos) << name;
        ++options;
    }
    EXPECT_EQ(keys, options);
    EXPECT_EQ(keys, 22);
}

// The file alone, as the tools read it: the settings the bridge would run
// on, or the very line the bridge prints for the file after its name.
TEST_F(Settings, TheFileAloneGivesWhatTheBridgeRunsOnOrTheBridgesLine) {
    const std::string rig = file("rig.ini", "lfs-address = localhost\nlfs-port = 31000\nplatform-port = 5105\n");
    const bridge::bridge_settings values = settings::read_file(unicode::path_from_utf8(rig), built_in());
    EXPECT_TRUE(values == read({"--config", rig}).bridge);
    EXPECT_EQ(udp::to_string(values.lfs_socket), "127.0.0.1:31000");
    EXPECT_EQ(udp::to_string(values.platform), "192.0.2.20:5105");
    EXPECT_EQ(udp::to_string(values.simulink), "127.0.0.1:5000") << "Simulink follows the LFS address";
    EXPECT_EQ(udp::to_string(settings::built_in().lfs_socket.address), BRIDGE_LFS_ADDRESS);
    EXPECT_EQ(udp::to_string(settings::built_in().platform.address), BRIDGE_PLATFORM_ADDRESS);

    struct refused {
        const char* name;
        std::string path;
    };
    const refused files[] = {
        {"a misspelt key", file("misspelt.ini", "lfs-adress = 127.0.0.1\n")},
        {"a port out of range", file("port.ini", "lfs-port = 30000\nplatform-port = 70000\n")},
        {"UTF-16 without its mark", file("utf16.ini", std::string("l\0f\0s\0", 6))},
        {"endpoints that cannot be meant",
         file("one-endpoint.ini",
              "platform-address = 127.0.0.1\nsimulink-address = 127.0.0.1\nsimulink-port = 5005\n")},
        {"no file", unicode::utf8_from_path(directory / "absent.ini")},
    };
    for (const refused& each : files) {
        SCOPED_TRACE(each.name);
        try {
            settings::read_file(unicode::path_from_utf8(each.path), built_in());
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& error) {
            const settings::reading bridge = read({"--config", each.path});
            EXPECT_EQ(bridge.ended, 2);
            EXPECT_TRUE(console.str().starts_with("telemetry-bridge: " + std::string(error.what())))
                << console.str() << " against " << error.what();
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << error.what();
        }
    }
}

// The pre-flight against virtual devices and loopback peers: one line per
// check, a taken port FAILED, and not one datagram sent.
class Preflight : public Settings {
protected:
    std::vector<std::string> loopback_words(std::uint16_t lfs_port) {
        return {"--check",
                "--incident-folder",
                unicode::utf8_from_path(directory / "incidents"),
                "--lfs-address",
                "127.0.0.1",
                "--lfs-port",
                std::to_string(lfs_port),
                "--platform-address",
                "localhost",
                "--platform-port",
                std::to_string(platform.where().port),
                "--simulink-port",
                std::to_string(simulink.where().port)};
    }
    std::string check(const std::vector<std::string>& words, int& status) {
        const settings::reading reading = read(words);
        EXPECT_EQ(reading.ended, std::nullopt) << console.str();
        std::ostringstream out;
        status = preflight::check(reading, out);
        return out.str();
    }

    rig::sdl_joysticks joysticks;
    udp::network_session network;
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
};

// The firewall's lines of a check, taken out of `lines`: none without a
// Windows Firewall, "unknown" under Wine, one line per active profile on
// Windows itself.
std::string take_firewall_lines(std::string& lines) {
    std::string taken;
    for (std::size_t at = lines.find("Firewall"); at != std::string::npos; at = lines.find("Firewall", at)) {
        const std::size_t end = lines.find('\n', at) + 1;
        taken += lines.substr(at, end - at);
        lines.erase(at, end - at);
    }
    return taken;
}

TEST_F(Preflight, EveryCheckPassesOnAWorkingRig) {
    const rig::virtual_joystick wheel{std::string(rig_constants::wheel_name)};
    const rig::virtual_joystick emulator{std::string(rig_constants::emulator_name)};
    int status = -1;
    const std::string p = std::to_string(platform.where().port), s = std::to_string(simulink.where().port);
    const std::string l = std::to_string(rig::free_port());
    std::string lines = check(loopback_words(static_cast<std::uint16_t>(std::stoi(l))), status);
    const std::string firewall = take_firewall_lines(lines);
    EXPECT_EQ(lines, "Settings from the command line: LFS 127.0.0.1:" + l + ", platform 127.0.0.1:" + p +
                         ", Simulink 127.0.0.1:" + s +
                         ": ok\n"
                         "Inbound 127.0.0.1:" +
                         l +
                         " is an address of this PC and its port is free: ok\n"
                         "Wheel \"Thrustmaster T300RS Racing Wheel\" is present and opens: ok\n"
                         "Emulator \"vJoy Device\" is present and opens: ok\n"
                         "Platform 127.0.0.1:" +
                         p +
                         " is on this PC: ok\n"
                         "Simulink 127.0.0.1:" +
                         s + " is on this PC: ok\n" + "Incident folder " +
                         unicode::utf8_from_path(directory / "incidents") + " can be written: ok\n");
    EXPECT_FALSE(fs::exists(directory / "incidents")) << "the check leaves no folder behind";
#ifdef _WIN32
    EXPECT_EQ(firewall, "Firewall: 127.0.0.1 is loopback, which it does not filter: ok\n");
#else
    EXPECT_EQ(firewall, "") << "a Windows Firewall checked elsewhere";
#endif
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(platform.drain(0.1).empty());
    EXPECT_TRUE(simulink.drain(0.1).empty());
}

// The simulator's cfg.txt, as the test writes it, line by line against the
// settings; a file that is missing or is not the simulator's is one line.
TEST_F(Preflight, TheSimulatorsOwnSettingsAreCheckedLineByLine) {
    const rig::virtual_joystick wheel{std::string(rig_constants::wheel_name)};
    const rig::virtual_joystick emulator{std::string(rig_constants::emulator_name)};
    const std::uint16_t port = rig::free_port();
    const std::string l = std::to_string(port);
    const auto check_with = [&](const std::string& cfg, std::vector<std::string> more, int& status) {
        std::vector<std::string> words = loopback_words(port);
        words.insert(words.end(), {"--simulator-cfg", cfg});
        words.insert(words.end(), more.begin(), more.end());
        std::string lines = check(words, status);
        take_firewall_lines(lines);
        return lines;
    };
    int status = -1;
    const std::string good = file("LFS/cfg.txt", "Game Version 0.7F\r\nOutSim Mode 1\r\nOutSim Delay 1\r\nOutSim IP "
                                                 "127.0.0.1\r\nOutSim Port " +
                                                     l + "\r\nOutSim ID 2\r\nOutSim Opts 1ff\r\n");
    std::string lines = check_with(good, {"--outsim-opts", "1ff"}, status);
    EXPECT_NE(lines.find(" is an address of this PC and its port is free: ok\n"
                         "Simulator's cfg.txt " +
                         good +
                         ": ok\n"
                         "OutSim Mode 1 (when driving): ok\n"
                         "OutSim IP 127.0.0.1, where the bridge receives (lfs-address): ok\n"
                         "OutSim Port " +
                         l +
                         ", the bridge's lfs-port: ok\n"
                         "OutSim Opts 1ff, the bridge's outsim-opts (280-byte packets): ok\n"
                         "OutSim ID 2 (any works; with OutSim Opts 1ff the packets are 280 bytes): ok\n"
                         "Wheel "),
              std::string::npos)
        << lines;
    EXPECT_EQ(status, 0) << lines;

    // The legacy packet the simulator sends by default, where the bridge expects another.
    lines = check_with(good, {}, status);
    EXPECT_NE(lines.find("OutSim Opts 1ff (280-byte packets): FAILED: the bridge takes outsim-opts 0 (64-byte "
                         "packets): set outsim-opts = 1ff in its settings, or OutSim Opts 0 in cfg.txt\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(status, 1);

    const std::string off = file("off/cfg.txt", "OutSim Mode 0\nOutSim IP 0.0.0.0\nOutSim Port 0\n");
    lines = check_with(off, {}, status);
    EXPECT_NE(lines.find("Simulator's cfg.txt " + off +
                         ": ok\n"
                         "OutSim Mode 0: FAILED: OutSim is off: set OutSim Mode 1 (when driving) or 2 (in replays "
                         "too) in cfg.txt\n"
                         "OutSim IP 0.0.0.0: FAILED: the simulator's default, which sends nowhere: set OutSim IP "
                         "127.0.0.1 in cfg.txt\n"
                         "OutSim Port 0: FAILED: the bridge receives on lfs-port " +
                         l + ": set OutSim Port " + l +
                         " in cfg.txt\n"
                         "OutSim Opts: FAILED: no \"OutSim Opts\" line in the file\n"
                         "OutSim ID: FAILED: no \"OutSim ID\" line in the file\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(status, 1);

    const std::string absent = unicode::utf8_from_path(directory / "absent" / "cfg.txt");
    const std::string not_lfs = file("other.txt", "lfs-port = 30000\n");
    for (const auto& [cfg, line] :
         {std::pair{absent, "Simulator's cfg.txt " + absent + ": FAILED: not found\n"},
          std::pair{not_lfs,
                    "Simulator's cfg.txt " + not_lfs + ": FAILED: no OutSim line: is it the simulator's cfg.txt?\n"}}) {
        lines = check_with(cfg, {}, status);
        EXPECT_NE(lines.find(line + "Wheel "), std::string::npos) << lines;
        EXPECT_EQ(status, 1);
    }
}

// A bridge on every address takes an OutSim IP of this PC only: the check
// asks the system whether the address is one, by a bind to it.
TEST_F(Preflight, OnEveryAddressTheSimulatorMustSendToThisPc) {
    if (rig::under_wine()) {
        GTEST_SKIP() << "Wine binds a socket to an address of no interface of this PC, as Windows does not";
    }
    const std::string cfg = file("cfg.txt", "OutSim IP 192.0.2.77\n");
    int status = -1;
    const std::string lines =
        check({"--check", "--lfs-address", "0.0.0.0", "--lfs-port", std::to_string(rig::free_port()),
               "--simulink-address", "127.0.0.1", "--simulator-cfg", cfg},
              status);
    EXPECT_NE(lines.find("OutSim IP 192.0.2.77: FAILED: not an address of this PC, where the bridge receives "
                         "(lfs-address 0.0.0.0)\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(status, 1);
}

// On another address than loopback the firewall's rules count: Windows
// tells them, Wine cannot.
TEST_F(Preflight, TheFirewallIsAskedForTheInboundPortOnTheSimulatorsLink) {
    int status = -1;
    std::string lines = check({"--check", "--lfs-address", "192.0.2.10", "--lfs-port", "30000", "--platform-address",
                               "127.0.0.1", "--simulink-address", "127.0.0.1"},
                              status);
    const std::string firewall = take_firewall_lines(lines);
    EXPECT_EQ(status, 1) << "192.0.2.10 is no address of this PC";
#ifdef _WIN32
    if (rig::under_wine()) {
        EXPECT_TRUE(firewall.starts_with("Firewall for UDP port 30000: unknown: the system does not say ("))
            << firewall;
        EXPECT_EQ(std::count(firewall.begin(), firewall.end(), '\n'), 1) << firewall;
    } else {
        EXPECT_TRUE(firewall.starts_with("Firewall of the ")) << firewall;
    }
#else
    EXPECT_EQ(firewall, "") << "a Windows Firewall checked elsewhere";
#endif
}

TEST_F(Preflight, AWheelWithoutTheLayoutsControlsFailsAndNoEmulatorPasses) {
    const rig::virtual_joystick wheel{"Pedal-less Wheel", 3, 2};
    std::vector<std::string> words = loopback_words(rig::free_port());
    for (const char* word : {"--wheel-name", "Pedal-less Wheel", "--emulator-name", "", "--throttle-axis", "3",
                             "--shift-up-button", "4"}) {
        words.emplace_back(word);
    }
    int status = -1;
    const std::string lines = check(words, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(lines.find("Wheel \"Pedal-less Wheel\" is present and opens: FAILED: The wheel \"Pedal-less Wheel\" has "
                         "3 axes (0-2) and 2 buttons (0-1), not throttle-axis = 3, shift-up-button = 4; see "
                         "telemetry-bridge --list-devices --watch\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Emulator: none (emulator-name is empty): ok\n"), std::string::npos) << lines;
}

TEST_F(Preflight, EndpointsThatCannotBeMeantAreTheFailedFirstCheck) {
    const settings::reading reading = read({"--check", "--platform-address", "192.0.2.10", "--platform-port", "5000"});
    EXPECT_EQ(reading.ended, std::nullopt);
    EXPECT_EQ(console.str(), "");
    std::ostringstream out;
    EXPECT_EQ(preflight::check(reading, out), 1);
    EXPECT_EQ(out.str(), "Settings from the command line: FAILED: platform-address:platform-port and simulink-address "
                         "(following lfs-address):simulink-port are one endpoint, 192.0.2.10:5000: the platform would "
                         "get Simulink's records\n");
}

TEST_F(Preflight, ATakenPortAndAMissingDeviceFail) {
    const rig::virtual_joystick wheel{std::string(rig_constants::wheel_name)};
    const rig::virtual_joystick other{"vJoy Device 2"};
    const rig::loopback_peer occupant;
    const std::string taken = std::to_string(occupant.where().port);
    int status = -1;
    const std::string lines = check(loopback_words(occupant.where().port), status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(lines.find("Inbound 127.0.0.1:" + taken +
                         " is an address of this PC and its port is free: FAILED: "
                         "Cannot bind UDP socket to 127.0.0.1:" +
                         taken + ": " + udp::error_text(rig::address_in_use) + "\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Wheel \"Thrustmaster T300RS Racing Wheel\" is present and opens: ok\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Emulator \"vJoy Device\" is present and opens: FAILED: No emulator named \"vJoy Device\" "
                         "among the 2 joystick devices: \"Thrustmaster T300RS Racing Wheel\", \"vJoy Device 2\"; "
                         "see telemetry-bridge --list-devices\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Platform 127.0.0.1:" + std::to_string(platform.where().port) + " is on this PC: ok\n"),
              std::string::npos)
        << lines;
    EXPECT_TRUE(platform.drain(0.1).empty());
}

bool directly_connected(const network::ipv4& address) {
    const network::way found = network::way_to(address);
    return !found.this_pc && !found.error && !found.taken.gateway;
}

// The build's link-local placeholders, left as they are: the inbound check
// names this PC's addresses, and each destination says what it is.
TEST_F(Preflight, TheBuildsPlaceholdersAreCalledWhatTheyAre) {
    if (directly_connected({169, 254, 10, 2})) {
        GTEST_SKIP() << "this PC is on a link-local network itself";
    }
    bridge::bridge_settings placeholders;
    placeholders.lfs_socket = {.address = {169, 254, 10, 1}, .port = rig::free_port()};
    placeholders.platform.address = {169, 254, 10, 2};
    const char* argv[] = {"telemetry-bridge", "--check"};
    const settings::reading reading = settings::read(2, argv, placeholders, {default_ini}, console);
    ASSERT_EQ(reading.ended, std::nullopt) << console.str();
    std::ostringstream out;
    EXPECT_EQ(preflight::check(reading, out), 1);
    const std::string lines = out.str();
    const std::string inbound = "Inbound " + udp::to_string(placeholders.lfs_socket) +
                                " is an address of this PC and its port is free: FAILED: Cannot bind UDP socket to " +
                                udp::to_string(placeholders.lfs_socket) + ": ";
    if (const std::size_t at = lines.find(inbound); at != std::string::npos) {
        const std::string inbound_line = lines.substr(at, lines.find('\n', at) - at);
        EXPECT_NE(inbound_line.find(". This PC's IPv4 addresses: 127.0.0.1 ("), std::string::npos) << inbound_line;
        EXPECT_TRUE(inbound_line.ends_with("; set lfs-address to the one on the simulator's link")) << inbound_line;
    } else {
        // Wine binds an address that no interface has.
        EXPECT_TRUE(rig::under_wine()) << lines;
    }
    EXPECT_TRUE(rig::in_order(lines, {"Platform 169.254.10.2:5005 is reachable: FAILED: the build's link-local "
                                      "placeholder: set platform-address\n",
                                      "Simulink 169.254.10.1:5000 is reachable: FAILED: the build's link-local "
                                      "placeholder: set lfs-address or simulink-address\n"}))
        << lines;
}

TEST_F(Preflight, ALinkLocalAddressOfTheSettingsOnNoNetworkOfThisPCFails) {
    if (directly_connected({169, 254, 3, 7})) {
        GTEST_SKIP() << "this PC is on a link-local network itself";
    }
    std::vector<std::string> words = loopback_words(rig::free_port());
    words.insert(words.end(), {"--simulink-address", "169.254.3.7"});
    int status = -1;
    const std::string lines = check(words, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(lines.find("Simulink 169.254.3.7:" + std::to_string(simulink.where().port) +
                         " is reachable: FAILED: a link-local address on no network of this PC: set "
                         "simulink-address, or give this PC an address on its link\n"),
              std::string::npos)
        << lines;
}

// A folder under a file cannot be made; with the recorder off, no folder is checked.
TEST_F(Preflight, TheIncidentFolderIsCheckedUnlessTheRecorderIsOff) {
    const rig::virtual_joystick wheel{std::string(rig_constants::wheel_name)};
    const rig::virtual_joystick emulator{std::string(rig_constants::emulator_name)};
    const std::string blocked = unicode::utf8_from_path(directory / "a-file" / "incidents");
    file("a-file", "not a folder");
    std::vector<std::string> words = loopback_words(rig::free_port());
    words[2] = blocked; // the value of --incident-folder
    int status = -1;
    std::string lines = check(words, status);
    EXPECT_EQ(status, 1) << lines;
    EXPECT_NE(lines.find("Incident folder " + blocked + " can be written: FAILED: cannot make it: "), std::string::npos)
        << lines;
    words.insert(words.end(), {"--incident-recorder", "off"});
    lines = check(words, status);
    EXPECT_EQ(status, 0) << lines;
    EXPECT_EQ(lines.find("Incident folder"), std::string::npos) << lines;
}

TEST_F(Preflight, TheLogFileIsCheckedForWritingAndNotLeftBehind) {
    const std::string log = unicode::utf8_from_path(directory / "bridge.log");
    const std::string unwritable = unicode::utf8_from_path(directory / "no such folder" / "bridge.log");
    struct log_case {
        std::string path;
        std::string line;
        int status;
    };
    const log_case cases[] = {
        {log, "Log file " + log + " can be written: ok\n", 0},
        {unwritable,
         "Log file " + unwritable + " can be written: FAILED: Cannot open the log file " + unwritable + ": " +
             std::generic_category().message(ENOENT) + "\n",
         1},
    };
    const rig::virtual_joystick wheel{std::string(rig_constants::wheel_name)};
    const rig::virtual_joystick emulator{std::string(rig_constants::emulator_name)};
    for (const log_case& c : cases) {
        std::vector<std::string> words = loopback_words(rig::free_port());
        words.insert(words.end(), {"--log-file", c.path});
        int status = -1;
        const std::string lines = check(words, status);
        EXPECT_EQ(status, c.status) << lines;
        EXPECT_TRUE(lines.ends_with(c.line)) << lines;
        EXPECT_FALSE(fs::exists(unicode::path_from_utf8(c.path)));
    }
}

TEST_F(Preflight, ABadFileIsTheFailedFirstCheck) {
    beside("lfs-port = 99999\n");
    const settings::reading reading = read({"--check"});
    EXPECT_EQ(reading.ended, std::nullopt);
    EXPECT_EQ(console.str(), "");
    std::ostringstream out;
    EXPECT_EQ(preflight::check(reading, out), 1);
    const std::string file = unicode::utf8_from_path(default_ini);
    EXPECT_EQ(out.str(), "Settings from " + file + ": FAILED: " + file +
                             " line 1, key \"lfs-port\": not a port number (0-65535): \"99999\"\n");
}

// The options reach the sockets: the whole protocol on loopback, with every
// port other than the rig's and given on the command line.
TEST_F(Settings, PortsGivenAsOptionsCarryTheWholeProtocol) {
    rig::virtual_rig rig;
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    // A port that was free a moment ago, as a user would pick one.
    const std::uint16_t lfs_port = rig::free_port();
    ASSERT_NE(lfs_port, rig_constants::lfs_port);
    const settings::reading reading =
        read({"--lfs-address", "localhost", "--lfs-port", std::to_string(lfs_port), "--platform-address", "127.0.0.1",
              "--platform-port", std::to_string(platform.where().port), "--simulink-port",
              std::to_string(simulink.where().port)});
    ASSERT_EQ(reading.ended, std::nullopt) << console.str();

    // The sockets as the program opens them from these settings, and the loop.
    rig::running_bridge bridge(rig.input, reading.bridge);
    rig::loopback_peer simulator;
    telemetry::outsim_pack pose{};
    pose.roll = 0.5;
    for (int datagram = 0; datagram < rig_constants::stream_length; ++datagram) {
        simulator.send_to(rig::loopback(lfs_port), rig::datagram(pose));
    }
    for (int command = 0; command < rig_constants::ramp_length; ++command) {
        ASSERT_TRUE(platform.receive(2.0)) << "the ramp stopped after " << command << " commands";
    }
    pose.roll = 0.25;
    simulator.send_to(rig::loopback(lfs_port), rig::datagram(pose));
    const auto record = simulink.receive(2.0);
    const auto command = platform.receive(2.0);
    const bridge::bridge_result result = bridge.interrupt();
    ASSERT_TRUE(record && command) << bridge.console();
    EXPECT_EQ(rig::simulink_of(*record)[telemetry::simulink_slot::roll], rig::as_single(0.25));
    EXPECT_GT(rig::platform_of(*command)[telemetry::platform_slot::roll], 0.0);
    EXPECT_EQ(result.summary.handled, 4u);
}

} // namespace
