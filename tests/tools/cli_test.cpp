// The tools as a user runs them: -h/--help, -V/--version, one-line errors
// and exit statuses (0 done, 1 failure, 2 usage), host names, and a player
// run to a loopback peer.
#include "rig.hpp"
#include "rig_monitor.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

struct outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ToolsCommandLine : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(directory); }
    void TearDown() override { fs::remove_all(directory); }

    outcome run(const std::string& program, const std::string& arguments) {
        const fs::path out = directory / "out", err = directory / "err";
        const std::string command = "'" + program + "' " + arguments + " >'" + out.string() + "' 2>'" +
                                    err.string() + "' </dev/null";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contents(out), contents(err)};
    }

    std::string file(const std::string& name, const std::string& text) {
        const fs::path path = directory / name;
        std::ofstream(path) << text;
        return path.string();
    }

    // Unique per run: suites of two build trees may run at once.
    fs::path directory = fs::temp_directory_path() /
                         ("tools-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                          "-" + std::to_string(std::random_device{}()));
};

TEST_F(ToolsCommandLine, EveryToolHasHelpAndVersionAndRejectsWhatItDoesNotKnow) {
    struct tool {
        const char* name;
        const char* path;
        const char* an_option; // one its help must list
    };
    const tool tools[] = {
        {"telemetry-player", TELEMETRY_PLAYER, "--synthetic SECONDS"},
        {"telemetry-recorder", TELEMETRY_RECORDER, "--forward HOST:PORT"},
        {"rig-monitor", RIG_MONITOR, "--platform-csv FILE"},
    };
    for (const tool& each : tools) {
        SCOPED_TRACE(each.name);
        const outcome help = run(each.path, "--help");
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.starts_with("Usage: " + std::string(each.name))) << help.out;
        EXPECT_NE(help.out.find(each.an_option), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("-h,--help"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("-V,--version"), std::string::npos) << help.out;
        EXPECT_TRUE(help.err.empty());
        EXPECT_EQ(run(each.path, "-h").out, help.out);

        const std::string version_line = std::string(each.name) + " " + version::text() + "\n";
        for (const char* flag : {"-V", "--version"}) {
            const outcome version = run(each.path, flag);
            EXPECT_EQ(version.status, 0);
            EXPECT_EQ(version.out, version_line);
        }

        const outcome unknown = run(each.path, "--bogus");
        EXPECT_EQ(unknown.status, 2);
        EXPECT_EQ(unknown.err, std::string(each.name) + ": unknown option --bogus (see " + each.name + " --help)\n");
        EXPECT_EQ(run(each.path, "-x").status, 2);
    }
}

TEST_F(ToolsCommandLine, MistakesAndFailuresGiveOneLineAndTheirStatus) {
    const std::string not_pcap = file("notes.txt", "hello, this is not a capture\n");
    const std::string empty_csv = file("empty.csv", rig_monitor::platform_csv_header() + "\n");
    const std::string kept_csv = file("kept.csv", "an earlier run\n");
    rig::loopback_peer occupant;
    const std::string busy_port = std::to_string(occupant.where().port);
    struct mistake {
        const char* path;
        std::string arguments;
        int status;
        std::string message; // the error line holds it
    };
    const mistake cases[] = {
        {TELEMETRY_PLAYER, "", 2, "give exactly one source"},
        {TELEMETRY_PLAYER, "--synthetic 5 --still 5", 2, "give exactly one source"},
        {TELEMETRY_PLAYER, "--synthetic ten", 2, "--synthetic: not a number: \"ten\""},
        {TELEMETRY_PLAYER, "--synthetic 5 --rate 0", 2, "--rate: must be greater than zero"},
        {TELEMETRY_PLAYER, "--synthetic 5 --to 'bad_host!:30000'", 2,
         "--to: not an IPv4 address (A.B.C.D) or host name: \"bad_host!\""},
        {TELEMETRY_PLAYER, "--synthetic 5 --to localhost:port", 2, "--to: not a port number"},
        {TELEMETRY_PLAYER, "--synthetic 5 --to 127.0.0.1", 2, "--to: expected HOST:PORT"},
        {TELEMETRY_PLAYER, "--synthetic 5 --roll 3", 2, "go with --still"},
        {TELEMETRY_PLAYER, "--synthetic 5 --port 30001", 2, "--port goes with a recording FILE"},
        {TELEMETRY_PLAYER, "--synthetic", 2, "--synthetic: 1 required SECONDS missing"},
        {TELEMETRY_PLAYER, "--still 5 --roll five", 2, "--roll: not a number: \"five\""},
        {TELEMETRY_PLAYER, "--synthetic 5 --pause 0", 2, "--pause: must be greater than zero"},
        {TELEMETRY_PLAYER, "'" + (directory / "absent.pcap").string() + "'", 1, "cannot open"},
        {TELEMETRY_PLAYER, "'" + not_pcap + "'", 1, "not a pcap file"},
        {TELEMETRY_PLAYER, "--port 30001 '" TOOLS_TEST_DATA "/lo-udp-30000.pcap' --to 127.0.0.1:9 --rate 1000 --quiet",
         0, ""},
        {TELEMETRY_PLAYER, "--port 4444 '" TOOLS_TEST_DATA "/lo-udp-30000.pcap'", 1, "no UDP datagrams to port 4444"},
        {TELEMETRY_RECORDER, "", 2, "give exactly one FILE"},
        {TELEMETRY_RECORDER, "--port 70000 x.pcap", 2, "--port: not a port number"},
        {TELEMETRY_RECORDER, "--bind localhost --port " + busy_port + " '" + (directory / "x.pcap").string() + "'", 1,
         "Cannot bind UDP socket to 127.0.0.1:" + busy_port},
        {TELEMETRY_RECORDER, "--port 0 '" + (directory / "no/such/dir/x.pcap").string() + "'", 1, "cannot create"},
        {RIG_MONITOR, "--plot-only '" + empty_csv + "'", 2, "--plot-only needs --plot PNG"},
        {RIG_MONITOR, "--plot-only '" + empty_csv + "' --plot '" + (directory / "p.png").string() + "'", 1,
         "has no rows"},
        {RIG_MONITOR, "--platform-port " + busy_port + " --simulink-port 0 --duration 1 --quiet --platform-csv '" +
                          kept_csv + "'", 1, "Cannot bind UDP socket to 127.0.0.1:" + busy_port},
        {RIG_MONITOR, "stray", 2, "unexpected argument \"stray\""},
        {RIG_MONITOR, "--address 127.0.0.256", 2, "--address: not an IPv4 address (A.B.C.D) or host name"},
    };
    for (const mistake& each : cases) {
        SCOPED_TRACE(std::string(each.path) + " " + each.arguments);
        const outcome result = run(each.path, each.arguments);
        EXPECT_EQ(result.status, each.status) << result.err;
        if (each.status == 0) {
            EXPECT_TRUE(result.err.empty()) << result.err;
            continue;
        }
        EXPECT_NE(result.err.find(each.message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_EQ(contents(kept_csv), "an earlier run\n") << "a monitor that could not listen overwrote its CSV";
}

// The bridge's own program: its options reach it, a mistake is one line and
// status 2, and --check and --list-devices end in their statuses. Every run
// is on loopback; none of them gets a wheel, so none of them sends.
TEST_F(ToolsCommandLine, TheBridgeTakesItsSettingsAsAUserGivesThem) {
    const outcome version = run(TELEMETRY_BRIDGE, "-V");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "telemetry-bridge " + version::text() + "\n");
    const outcome help = run(TELEMETRY_BRIDGE, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: telemetry-bridge [OPTIONS]\n")) << help.out;

    const outcome listing = run(TELEMETRY_BRIDGE, "--list-devices");
    EXPECT_EQ(listing.status, 0);
    EXPECT_TRUE(listing.out.find(" joystick devices\n") != std::string::npos) << listing.out;

    rig::loopback_peer occupant;
    const std::string busy_port = std::to_string(occupant.where().port);
    const std::string ini = file("rig.ini", "lfs-address = localhost\nlfs-port = " + busy_port +
                                                "\nplatform-address = 127.0.0.1\n");
    const outcome check = run(TELEMETRY_BRIDGE, "--check --config '" + ini + "'");
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(check.out.starts_with("Settings from " + ini + ": LFS 127.0.0.1:" + busy_port +
                                      ", platform 127.0.0.1:5005, Simulink 127.0.0.1:5000: ok\n"))
        << check.out;
    EXPECT_NE(check.out.find("Inbound 127.0.0.1:" + busy_port + " is an address of this PC and its port is free: "
                             "FAILED: Cannot bind UDP socket to 127.0.0.1:" + busy_port),
              std::string::npos)
        << check.out;

    const outcome started = run(TELEMETRY_BRIDGE, "--config '" + ini + "' --lfs-port 0 --wheel-name 'No Such Wheel'");
    EXPECT_EQ(started.status, 1);
    EXPECT_TRUE(started.out.starts_with("Settings from " + ini + " and the command line: LFS 127.0.0.1:0, "
                                        "platform 127.0.0.1:5005, Simulink 127.0.0.1:5000\n"
                                        "No wheel named \"No Such Wheel\" among the "))
        << started.out;

    const std::string bad = file("bad.ini", "lfs-port = 30000\nplatform-port = 5005x\n");
    struct mistake {
        std::string arguments;
        std::string line;
    };
    const mistake mistakes[] = {
        {"--lfs-port 70000", "telemetry-bridge: --lfs-port: not a port number (0-65535): \"70000\" (see telemetry-bridge --help)"},
        {"--config '" + bad + "'", "telemetry-bridge: " + bad + " line 2, key \"platform-port\": not a port number (0-65535): \"5005x\""},
        {"--ramp-pause 0", "telemetry-bridge: unknown option --ramp-pause (see telemetry-bridge --help)"},
    };
    for (const mistake& each : mistakes) {
        SCOPED_TRACE(each.arguments);
        const outcome result = run(TELEMETRY_BRIDGE, each.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, each.line + "\n");
    }
}

TEST_F(ToolsCommandLine, PlayerSendsAStillPoseToTheHostGiven) {
    rig::loopback_peer bridge_side;
    const outcome result = run(TELEMETRY_PLAYER, "--still 0.2 --rate=50 --roll 5 --heading 270 --quiet --to localhost:" +
                                                     std::to_string(bridge_side.where().port));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("sent 11 datagrams"), std::string::npos) << result.out;
    const auto received = bridge_side.drain(0.3);
    ASSERT_EQ(received.size(), 11u);
    ASSERT_EQ(received.front().size(), telemetry::outsim_size);
    const auto pose = telemetry::decode_outsim(std::span<const std::uint8_t, telemetry::outsim_size>(
        received.front().data(), telemetry::outsim_size));
    constexpr double degrees = std::numbers::pi / 180.0;
    EXPECT_DOUBLE_EQ(pose.roll, rig::as_single(5 * degrees));
    // 270 degrees wraps to -90.
    EXPECT_DOUBLE_EQ(pose.header, rig::as_single(-90 * degrees));
    EXPECT_EQ(pose.accel, (telemetry::vec3{0, 0, 0}));
}

} // namespace
