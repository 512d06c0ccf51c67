// The bridge's run-time settings: command lines and settings files, their
// mistakes, which wins, host names, the example file; the pre-flight check
// and the whole protocol with the ports given as options.
#include "preflight.hpp"
#include "rig.hpp"
#include "settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Documentation addresses: the built-in ones are never used to send anything here.
bridge::bridge_settings built_in() {
    return {.lfs_address = "192.0.2.10", .platform_address = "192.0.2.20", .simulink_address = "192.0.2.10"};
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
        return settings::read(static_cast<int>(argv.size()), argv.data(), built_in(), default_ini, console);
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
            text.replace(at, 4, default_ini.string());
        }
        return text;
    }

    std::string file(const std::string& name, const std::string& text) {
        const fs::path path = directory / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path directory = fs::temp_directory_path() /
                         ("bridge-settings-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                          "-" + std::to_string(std::random_device{}()));
    fs::path default_ini = directory / "telemetry-bridge.ini";
    std::ostringstream console;
};

TEST_F(Settings, WithoutOptionsOrFileTheBuiltInSettingsStandUnchanged) {
    const settings::reading reading = read({});
    EXPECT_EQ(reading.ended, std::nullopt);
    EXPECT_EQ(reading.what, settings::mode::run);
    EXPECT_TRUE(reading.bridge == built_in());
    EXPECT_EQ(reading.bridge.receive_timeout, rig_constants::receive_timeout);
    EXPECT_EQ(reading.bridge.user_factor, rig_constants::user_factor);
    EXPECT_EQ(reading.bridge.wheel_name, rig_constants::wheel_name);
    EXPECT_EQ(settings::summary_line(reading),
              "Settings built in: LFS 192.0.2.10:30000, platform 192.0.2.20:5005, Simulink 192.0.2.10:5000");
    EXPECT_EQ(console.str(), "");
}

TEST_F(Settings, CommandLinesAndFilesGiveTheirSettings) {
    struct expected {
        std::string lfs = "192.0.2.10:30000";
        std::string platform = "192.0.2.20:5005";
        std::string simulink = "192.0.2.10:5000";
        std::string wheel = std::string(rig_constants::wheel_name);
        std::string emulator = std::string(rig_constants::emulator_name);
    };
    struct good_case {
        const char* what;
        std::vector<std::string> words;
        std::string ini; // beside the program; empty: none
        std::string origin;
        expected result;
    };
    const good_case cases[] = {
        {"ports", {"--lfs-port", "31000", "--platform-port=6005", "--simulink-port", "65535"}, "", "from the command line",
         {.lfs = "192.0.2.10:31000", .platform = "192.0.2.20:6005", .simulink = "192.0.2.10:65535"}},
        {"Simulink follows the LFS address", {"--lfs-address", "127.0.0.2"}, "", "from the command line",
         {.lfs = "127.0.0.2:30000", .simulink = "127.0.0.2:5000"}},
        {"Simulink's own address", {"--lfs-address", "127.0.0.2", "--simulink-address", "127.0.0.3"}, "",
         "from the command line", {.lfs = "127.0.0.2:30000", .simulink = "127.0.0.3:5000"}},
        {"host names", {"--lfs-address", "localhost", "--platform-address", "localhost"}, "", "from the command line",
         {.lfs = "127.0.0.1:30000", .platform = "127.0.0.1:5005", .simulink = "127.0.0.1:5000"}},
        {"device names", {"--wheel-name", "Fanatec CSL DD", "--emulator-name", "vJoy Device 2"}, "",
         "from the command line", {.wheel = "Fanatec CSL DD", .emulator = "vJoy Device 2"}},
        {"the file beside the program", {},
         "# comment\n; comment too\n\nlfs-port = 31001\nwheel-name = My Wheel\nplatform-address=localhost\n", "from FILE",
         {.lfs = "192.0.2.10:31001", .platform = "127.0.0.1:5005", .wheel = "My Wheel"}},
        {"quotes, blanks, a byte-order mark and CRLF", {},
         "\xEF\xBB\xBF  emulator-name  =  \"vJoy Device\"  \r\n\twheel-name = \" Wheel \"\r\n", "from FILE",
         {.wheel = " Wheel "}},
        {"the command line wins over the file", {"--lfs-port", "31002"},
         "lfs-port = 31001\nlfs-address = 127.0.0.4\n", "from FILE and the command line",
         {.lfs = "127.0.0.4:31002", .simulink = "127.0.0.4:5000"}},
        {"a file of comments only", {}, "# lfs-port = 1\n", "from FILE", {}},
    };
    for (const good_case& each : cases) {
        SCOPED_TRACE(each.what);
        beside(each.ini);
        const settings::reading reading = read(each.words);
        ASSERT_EQ(reading.ended, std::nullopt) << console.str();
        EXPECT_EQ(reading.problem, "");
        const bridge::bridge_settings& got = reading.bridge;
        const auto endpoint = [](const std::string& address, std::uint16_t port) {
            return address + ":" + std::to_string(port);
        };
        EXPECT_EQ(reading.origin, with_path(each.origin));
        EXPECT_EQ(endpoint(got.lfs_address, got.lfs_port), each.result.lfs);
        EXPECT_EQ(endpoint(got.platform_address, got.platform_port), each.result.platform);
        EXPECT_EQ(endpoint(got.simulink_address, got.simulink_port), each.result.simulink);
        EXPECT_EQ(got.wheel_name, each.result.wheel);
        EXPECT_EQ(got.emulator_name, each.result.emulator);
        // Nothing else changes.
        EXPECT_EQ(got.receive_timeout, built_in().receive_timeout);
        EXPECT_EQ(got.timer, built_in().timer);
        EXPECT_EQ(got.user_factor, built_in().user_factor);
        EXPECT_EQ(got.ramp_pause, built_in().ramp_pause);
    }
}

TEST_F(Settings, MistakesGiveOneLineAndStatusTwo) {
    struct bad_case {
        std::vector<std::string> words;
        std::string ini; // beside the program; empty: none
        std::string line; // FILE stands for the file's path
    };
    const std::string hint = " (see telemetry-bridge --help)";
    const bad_case cases[] = {
        {{"--lfs-port", "70000"}, "", "telemetry-bridge: --lfs-port: not a port number (0-65535): \"70000\"" + hint},
        {{"--platform-port", "-1"}, "", "telemetry-bridge: --platform-port: not a destination port (1-65535): \"-1\"" + hint},
        {{"--simulink-port", "0"}, "", "telemetry-bridge: --simulink-port: not a destination port (1-65535): \"0\"" + hint},
        {{"--lfs-address", "300.1.1.1"}, "",
         "telemetry-bridge: --lfs-address: not an IPv4 address (A.B.C.D) or host name: \"300.1.1.1\"" + hint},
        {{"--wheel-name", ""}, "", "telemetry-bridge: --wheel-name: a device name cannot be empty" + hint},
        {{"--factor", "1"}, "", "telemetry-bridge: unknown option --factor" + hint},
        {{"--list-devices", "--check"}, "", "telemetry-bridge: give --list-devices or --check, not both" + hint},
        {{"--config", "absent.ini"}, "", "telemetry-bridge: settings file absent.ini: not found"},
        {{}, "lfs-adress = 127.0.0.1\n", "telemetry-bridge: FILE line 1, key \"lfs-adress\": not a key of the settings file"},
        {{}, "# the rig\n\nlfs-port = 30000\nplatform-port = 65536\n",
         "telemetry-bridge: FILE line 4, key \"platform-port\": not a destination port (1-65535): \"65536\""},
        {{}, "lfs-address = rig_pc\n",
         "telemetry-bridge: FILE line 1, key \"lfs-address\": not an IPv4 address (A.B.C.D) or host name: \"rig_pc\""},
        {{}, "lfs-port 30000\n", "telemetry-bridge: FILE line 1: expected KEY = VALUE, got \"lfs-port 30000\""},
        {{}, "[bridge]\n", "telemetry-bridge: FILE line 1: expected KEY = VALUE, got \"[bridge]\""},
        {{}, "check = true\n", "telemetry-bridge: FILE line 1, key \"check\": not a key of the settings file"},
        {{}, "user-factor = 1\n", "telemetry-bridge: FILE line 1, key \"user-factor\": not a key of the settings file"},
        {{}, "lfs-port = 1\nlfs-port = 2\n", "telemetry-bridge: FILE line 2, key \"lfs-port\": given twice"},
        {{}, "emulator-name =\n", "telemetry-bridge: FILE line 1, key \"emulator-name\": no value"},
        {{}, "emulator-name = \"\"\n", "telemetry-bridge: FILE line 1, key \"emulator-name\": no value"},
        // A bad file is bad even where the command line overrides the key.
        {{"--lfs-port", "31000"}, "lfs-port = x\n",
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

TEST_F(Settings, HelpNamesTheSettingsAndWhatIsNotSettable) {
    const settings::reading reading = read({"--help"});
    EXPECT_EQ(reading.ended, 0);
    const std::string help = console.str();
    EXPECT_TRUE(help.starts_with("Usage: telemetry-bridge [OPTIONS]\n")) << help;
    for (const char* part : {"--lfs-address ADDRESS", "--simulink-port PORT", "--wheel-name NAME", "--config FILE",
                             "--list-devices", "--check", "-V,--version", "(default 192.0.2.20)",
                             "Not settable, on purpose: the safety factor, the platform's limits",
                             "the 20 s time-out"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

// The example installed beside the program: with every key uncommented it
// reads as the built-in settings, and it has every key.
TEST_F(Settings, TheExampleFileShowsEveryKeyWithItsDefault) {
    std::ifstream example(BRIDGE_EXAMPLE_INI);
    ASSERT_TRUE(example) << BRIDGE_EXAMPLE_INI;
    std::string uncommented;
    int keys = 0;
    for (std::string line; std::getline(example, line);) {
        // "# key = value", the key in lower case and dashes.
        const std::size_t equals = line.find(" = ");
        if (line.starts_with("# ") && equals != std::string::npos &&
            line.substr(2, equals - 2).find_first_not_of("abcdefghijklmnopqrstuvwxyz-") == std::string::npos) {
            uncommented += line.substr(2) + "\n";
            ++keys;
        }
    }
    const std::string path = file("example.ini", uncommented);
    const bridge::bridge_settings build_defaults{
        .lfs_address = BRIDGE_LFS_ADDRESS, .platform_address = BRIDGE_PLATFORM_ADDRESS,
        .simulink_address = BRIDGE_LFS_ADDRESS};
    const char* argv[] = {"telemetry-bridge", "--config", path.c_str()};
    const settings::reading reading = settings::read(3, argv, build_defaults, default_ini, console);
    ASSERT_EQ(reading.ended, std::nullopt) << console.str();
    EXPECT_TRUE(reading.bridge == build_defaults);

    // Every option of the help's settings group is one of the example's keys.
    read({"--help"});
    const std::string help = console.str();
    const std::string group = help.substr(help.find("Settings (also the keys of the settings file):"));
    int options = 0;
    for (std::size_t at = group.find("\n  --"); at != std::string::npos; at = group.find("\n  --", at + 1)) {
        const std::string name = group.substr(at + 5, group.find(' ', at + 5) - (at + 5));
        EXPECT_NE(uncommented.find(name + " = "), std::string::npos) << name;
        ++options;
    }
    EXPECT_EQ(keys, options);
    EXPECT_EQ(keys, 8);
}

// The pre-flight against virtual devices and loopback peers: one line per
// check, a taken port FAILED, and not one datagram sent.
class Preflight : public Settings {
protected:
    std::vector<std::string> loopback_words(std::uint16_t lfs_port) {
        return {"--check", "--lfs-address", "127.0.0.1", "--lfs-port", std::to_string(lfs_port),
                "--platform-address", "localhost", "--platform-port", std::to_string(platform.where().port),
                "--simulink-port", std::to_string(simulink.where().port)};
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

TEST_F(Preflight, EveryCheckPassesOnAWorkingRig) {
    const rig::virtual_joystick wheel{std::string(rig_constants::wheel_name)};
    const rig::virtual_joystick emulator{std::string(rig_constants::emulator_name)};
    int status = -1;
    const std::string p = std::to_string(platform.where().port), s = std::to_string(simulink.where().port);
    const std::string lines = check(loopback_words(0), status);
    EXPECT_EQ(lines, "Settings from the command line: LFS 127.0.0.1:0, platform 127.0.0.1:" + p +
                         ", Simulink 127.0.0.1:" + s + ": ok\n"
                         "Inbound 127.0.0.1:0 is an address of this PC and its port is free: ok\n"
                         "Wheel \"Thrustmaster T300RS Racing Wheel\" is present and opens: ok\n"
                         "Emulator \"vJoy Device\" is present and opens: ok\n"
                         "Platform 127.0.0.1:" + p + " is routable: ok\n"
                         "Simulink 127.0.0.1:" + s + " is routable: ok\n");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(platform.drain(0.1).empty());
    EXPECT_TRUE(simulink.drain(0.1).empty());
}

TEST_F(Preflight, ATakenPortAndAMissingDeviceFail) {
    const rig::virtual_joystick wheel{std::string(rig_constants::wheel_name)};
    const rig::virtual_joystick other{"vJoy Device 2"};
    const rig::loopback_peer occupant;
    const std::string taken = std::to_string(occupant.where().port);
    int status = -1;
    const std::string lines = check(loopback_words(occupant.where().port), status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(lines.find("Inbound 127.0.0.1:" + taken + " is an address of this PC and its port is free: FAILED: "
                         "Cannot bind UDP socket to 127.0.0.1:" + taken + ": " + udp::error_text(rig::address_in_use) + "\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Wheel \"Thrustmaster T300RS Racing Wheel\" is present and opens: ok\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Emulator \"vJoy Device\" is present and opens: FAILED: No emulator named \"vJoy Device\" "
                         "among the 2 joystick devices: \"Thrustmaster T300RS Racing Wheel\", \"vJoy Device 2\"; "
                         "see telemetry-bridge --list-devices\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("is routable: ok\n"), std::string::npos) << lines;
    EXPECT_TRUE(platform.drain(0.1).empty());
}

TEST_F(Preflight, ABadFileIsTheFailedFirstCheck) {
    beside("lfs-port = 99999\n");
    const settings::reading reading = read({"--check"});
    EXPECT_EQ(reading.ended, std::nullopt);
    EXPECT_EQ(console.str(), "");
    std::ostringstream out;
    EXPECT_EQ(preflight::check(reading, out), 1);
    EXPECT_EQ(out.str(), "Settings from " + default_ini.string() + ": FAILED: " + default_ini.string() +
                             " line 1, key \"lfs-port\": not a port number (0-65535): \"99999\"\n");
}

// The options reach the sockets: the whole protocol on loopback, with every
// port other than the rig's and given on the command line.
TEST_F(Settings, PortsGivenAsOptionsCarryTheWholeProtocol) {
    rig::virtual_rig rig;
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    // A port that was free a moment ago, as a user would pick one.
    std::uint16_t lfs_port = 0;
    {
        udp::socket probe = udp::socket::open();
        probe.bind(rig::loopback(0));
        lfs_port = probe.local_endpoint().port;
    }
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
