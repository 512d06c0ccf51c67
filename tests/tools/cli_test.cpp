// The tools as a user runs them: -h/--help, -V/--version, one-line errors
// and exit statuses (0 done, 1 failure, 2 usage), host names, and a player
// run to a loopback peer.
#include "dashboard.hpp"
#include "monitor_csv.hpp"
#include "pcap.hpp"
#include "rig.hpp"
#include "synthetic_drive.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using bytes = std::vector<std::uint8_t>;

using rig::free_port;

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

// The columns of the text's widest line, as a terminal counts them.
std::size_t widest_line(const std::string& text) {
    std::size_t widest = 0, columns = 0;
    for (const char c : text) {
        columns = c == '\n' ? 0 : columns + ((static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0);
        widest = std::max(widest, columns);
    }
    return widest;
}

class ToolsCommandLine : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(directory); }
    void TearDown() override { fs::remove_all(directory); }

    outcome run(const std::string& program, const std::string& arguments, const std::string& input = "/dev/null") {
        const fs::path out = directory / "out", err = directory / "err";
        const std::string command =
            "'" + program + "' " + arguments + " >'" + out.string() + "' 2>'" + err.string() + "' <" + input;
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
        EXPECT_LT(widest_line(help.out), 80u) << help.out;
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
    const dashboard::server web_occupant({.address = {127, 0, 0, 1}, .port = 0}, 30.0);
    const std::string busy_tcp_port = std::to_string(web_occupant.where().port);
    const udp::endpoint closed = rig::loopback(free_port());
    const std::string misspelt_ini = file("misspelt.ini", "platform-prot = 5005\n");
    const std::string elsewhere_ini =
        file("elsewhere.ini", "platform-address = 192.0.2.1\nsimulink-port = " + std::to_string(free_port()) + "\n");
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
        {TELEMETRY_PLAYER, "'" + (directory / "absent.pcap").string() + "'", 1,
         "Cannot open " + (directory / "absent.pcap").string() + ": No such file or directory"},
        {TELEMETRY_PLAYER, "'" + directory.string() + "'", 1, "Cannot open " + directory.string() + ": Is a directory"},
        {TELEMETRY_PLAYER, "'" + not_pcap + "'", 1, "not a pcap file"},
        // Nothing listens there: said once, and every datagram sent all the same.
        {TELEMETRY_PLAYER,
         "--port 30001 '" TOOLS_TEST_DATA "/lo-udp-30000.pcap' --to " + udp::to_string(closed) + " --rate 1000 --quiet",
         0,
         "telemetry-player: nothing listens on " + udp::to_string(closed) +
             " (port unreachable); sending on all the same"},
        {TELEMETRY_PLAYER, "--port 4444 '" TOOLS_TEST_DATA "/lo-udp-30000.pcap'", 1, "no UDP datagrams to port 4444"},
        {TELEMETRY_PLAYER, "'" TOOLS_TEST_DATA "/lo-udp-30000.pcap'", 2,
         "holds UDP datagrams to several ports: 30000 (20 datagrams), 30001 (20 datagrams); choose one with --port"},
        {TELEMETRY_PLAYER, "--synthetic 5 --to 127.0.0.1:0", 2, "--to: port 0 is no destination"},
        {TELEMETRY_PLAYER, "--synthetic 1e9", 2, "--synthetic: at most 604800 (a week): \"1e9\""},
        {TELEMETRY_PLAYER, "--still 5 --rate 1e6", 2, "--rate: at most 10000"},
        {TELEMETRY_PLAYER, "--still 5 --speed 0", 2, "--speed: must be greater than zero"},
        {TELEMETRY_PLAYER, "--still 5 --max-gap 1", 2, "--max-gap goes with a recording FILE"},
        {TELEMETRY_PLAYER, "--still 5 --outsim-opts 7", 2,
         "--outsim-opts: no MAIN block (bit 0x08), which carries the motion: \"7\""},
        {TELEMETRY_PLAYER, "--still 5 --outsim-opts lfst", 2, "--outsim-opts: not hexadecimal OutSim Opts"},
        {TELEMETRY_PLAYER, "--port 30001 '" TOOLS_TEST_DATA "/lo-udp-30000.pcap' --outsim-opts 1ff", 2,
         "--outsim-opts goes with --synthetic or --still: a recording plays as recorded"},
        {TELEMETRY_RECORDER, "", 2, "give exactly one FILE"},
        {TELEMETRY_RECORDER, "--forward 127.0.0.1:0 x.pcap", 2, "--forward: port 0 is no destination"},
        {TELEMETRY_RECORDER, "--port 30001 --forward 127.0.0.1:30001 x.pcap", 2,
         "--forward 127.0.0.1:30001 sends every datagram back to the recorder itself, which listens on "
         "127.0.0.1:30001"},
        {TELEMETRY_RECORDER, "--bind 0.0.0.0 --port 30001 --forward localhost:30001 x.pcap", 2,
         "back to the recorder itself"},
        {TELEMETRY_RECORDER, "--port 70000 x.pcap", 2, "--port: not a port number"},
        {TELEMETRY_RECORDER, "--bind localhost --port " + busy_port + " '" + (directory / "x.pcap").string() + "'", 1,
         "Cannot bind UDP socket to 127.0.0.1:" + busy_port},
        {TELEMETRY_RECORDER, "--port 0 '" + (directory / "no/such/dir/x.pcap").string() + "'", 1,
         "Cannot create " + (directory / "no/such/dir/x.pcap.part").string() + ": No such file or directory"},
        {TELEMETRY_RECORDER, "--port 0 '" + directory.string() + "'", 1,
         "Cannot create " + directory.string() + ": Is a directory"},
        {RIG_MONITOR, "--plot-only '" + empty_csv + "'", 2, "--plot-only needs --plot PNG"},
        {RIG_MONITOR, "--plot-only '" + empty_csv + "' --plot '" + (directory / "p.png").string() + "'", 1,
         "has no rows"},
        {RIG_MONITOR,
         "--platform-port " + busy_port + " --simulink-port 0 --duration 1 --quiet --platform-csv '" + kept_csv + "'",
         1, "Cannot bind UDP socket to 127.0.0.1:" + busy_port},
        {RIG_MONITOR, "stray", 2, "unexpected argument \"stray\""},
        {RIG_MONITOR, "--platform-csv same.csv --simulink-csv ./same.csv", 2, "name the same file: same.csv"},
        {RIG_MONITOR, "--platform-csv ''", 2, "--platform-csv: an empty path"},
        {RIG_MONITOR, "--report platform.csv", 2, "--platform-csv and --report name the same file: platform.csv"},
        {RIG_MONITOR, "--report run.html --plot ./run.html", 2, "--report and --plot name the same file: run.html"},
        {RIG_MONITOR, "--plot-only '" + not_pcap + "' --plot '" + (directory / "p.png").string() + "'", 1,
         "is not a CSV of rig-monitor"},
        {RIG_MONITOR, "--plot-only '" + (directory / "absent.csv").string() + "' --plot p.png", 1,
         "absent.csv: No such file or directory"},
        {RIG_MONITOR, "--web 127.0.0.1:" + busy_tcp_port + " --platform-port 0 --simulink-port 0 --duration 1 --quiet",
         1, "Cannot listen for the dashboard on 127.0.0.1:" + busy_tcp_port},
        {RIG_MONITOR, "--address 127.0.0.256", 2, "--address: not an IPv4 address (A.B.C.D) or host name"},
        // The bridge's settings: a file it would refuse, and one whose platform is not this PC.
        {RIG_MONITOR, "--config '" + misspelt_ini + "'", 2,
         misspelt_ini + " line 1, key \"platform-prot\": not a key of the settings file; did you mean"},
        {RIG_MONITOR, "--config '" + elsewhere_ini + "' --duration 1 --quiet --platform-csv '" + kept_csv + "'", 1,
         "Cannot bind UDP socket to 192.0.2.1:5005: Cannot assign requested address (where " + elsewhere_ini +
             " has the bridge send; --address and the ports given here override it)"},
        // Before the run: a port that cannot be bound would say so first otherwise.
        {RIG_MONITOR,
         "--plot p.png --gnuplot no-such-gnuplot --platform-port " + busy_port +
             " --duration 1 --quiet --platform-csv '" + kept_csv + "'",
         1,
         "--plot needs gnuplot, and there is no program \"no-such-gnuplot\" on the PATH (Debian: apt-get install "
         "gnuplot-nox; Windows: the installer from gnuplot.info"},
    };
    for (const mistake& each : cases) {
        SCOPED_TRACE(std::string(each.path) + " " + each.arguments);
        const outcome result = run(each.path, each.arguments);
        EXPECT_EQ(result.status, each.status) << result.err;
        if (each.status == 0 && each.message.empty()) {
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
    EXPECT_LT(widest_line(help.out), 80u) << help.out;

    const outcome listing = run(TELEMETRY_BRIDGE, "--list-devices");
    EXPECT_EQ(listing.status, 0);
    EXPECT_TRUE(listing.out.find(" joystick devices\n") != std::string::npos) << listing.out;

    rig::loopback_peer occupant;
    const std::string busy_port = std::to_string(occupant.where().port);
    const std::string ini =
        file("rig.ini", "lfs-address = localhost\nlfs-port = " + busy_port + "\nplatform-address = 127.0.0.1\n");
    const std::string cfg = file("cfg.txt", "OutSim Mode 1\r\nOutSim IP 127.0.0.1\r\nOutSim Port " + busy_port +
                                                "\r\nOutSim ID 0\r\nOutSim Opts 1ff\r\n");
    const outcome check = run(TELEMETRY_BRIDGE, "--check --config '" + ini + "' --simulator-cfg '" + cfg + "'");
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("Simulator's cfg.txt " + cfg +
                             ": ok\n"
                             "OutSim Mode 1 (when driving): ok\n"
                             "OutSim IP 127.0.0.1, where the bridge receives (lfs-address): ok\n"
                             "OutSim Port " +
                             busy_port +
                             ", the bridge's lfs-port: ok\n"
                             "OutSim Opts 1ff (280-byte packets): FAILED: the bridge takes outsim-opts 0 (64-byte "
                             "packets): set outsim-opts = 1ff in its settings, or OutSim Opts 0 in cfg.txt\n"
                             "OutSim ID 0 (any works; with OutSim Opts 1ff the packets are 280 bytes): ok\n"),
              std::string::npos)
        << check.out;
    EXPECT_TRUE(check.out.starts_with("Settings from " + ini + ": LFS 127.0.0.1:" + busy_port +
                                      ", platform 127.0.0.1:5005, Simulink 127.0.0.1:5000: ok\n"))
        << check.out;
    EXPECT_NE(check.out.find("Inbound 127.0.0.1:" + busy_port +
                             " is an address of this PC and its port is free: "
                             "FAILED: Cannot bind UDP socket to 127.0.0.1:" +
                             busy_port),
              std::string::npos)
        << check.out;

    const std::string port = std::to_string(free_port());
    const outcome started =
        run(TELEMETRY_BRIDGE, "--config '" + ini + "' --lfs-port " + port + " --wheel-name 'No Such Wheel'");
    EXPECT_EQ(started.status, 1);
    EXPECT_TRUE(started.out.starts_with("Settings from " + ini + " and the command line: LFS 127.0.0.1:" + port +
                                        ", platform 127.0.0.1:5005, Simulink 127.0.0.1:5000\n"
                                        "No wheel named \"No Such Wheel\""))
        << started.out;

    const std::string bad = file("bad.ini", "lfs-port = 30000\nplatform-port = 5005x\n");
    struct mistake {
        std::string arguments;
        std::string line;
    };
    const mistake mistakes[] = {
        {"--lfs-port 70000",
         "telemetry-bridge: --lfs-port: not a port number (0-65535): \"70000\" (see telemetry-bridge --help)"},
        {"--config '" + bad + "'",
         "telemetry-bridge: " + bad + " line 2, key \"platform-port\": not a destination port (1-65535): \"5005x\""},
        {"--ramp-pause 0", "telemetry-bridge: unknown option --ramp-pause (see telemetry-bridge --help)"},
        {"--outsim-opts 1f7",
         "telemetry-bridge: --outsim-opts: no MAIN block (bit 0x08), which carries the motion: \"1f7\" (see "
         "telemetry-bridge --help)"},
        {"--simulator-cfg '" + cfg + "'",
         "telemetry-bridge: --simulator-cfg goes with --check (see telemetry-bridge --help)"},
    };
    for (const mistake& each : mistakes) {
        SCOPED_TRACE(each.arguments);
        const outcome result = run(TELEMETRY_BRIDGE, each.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, each.line + "\n");
    }
}

TEST_F(ToolsCommandLine, AMonitorRunThatReceivedNothingFailsAndKeepsTheOldFiles) {
    const std::string platform = file("platform.csv", "an earlier run's commands\n");
    // Only files that exist are said to be left as they were.
    const std::string simulink = (directory / "simulink.csv").string();
    const std::string report = (directory / "run.html").string();
    const outcome result =
        run(RIG_MONITOR, "--platform-port 0 --simulink-port 0 --duration 0.3 --quiet --platform-csv '" + platform +
                             "' --simulink-csv '" + simulink + "' --report '" + report + "'");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("nothing arrived on 127.0.0.1:"), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with("; " + platform + " left as it was, no " + simulink + " written, no " + report +
                                     " written\n"))
        << result.err;
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(contents(platform), "an earlier run's commands\n");
    EXPECT_FALSE(fs::exists(simulink));
    EXPECT_FALSE(fs::exists(platform + ".part"));
    EXPECT_FALSE(fs::exists(simulink + ".part"));
}

TEST_F(ToolsCommandLine, PlayerPlaysTheOnePortOfACaptureUpToItsCut) {
    // As the recorder writes it: every datagram to its own listening port.
    std::stringstream capture;
    {
        pcap::writer writer(capture, pcap::linktype_raw);
        for (std::uint8_t i = 0; i < 3; ++i) {
            writer.write(i * 10'000'000, pcap::frame_udp(rig::loopback(40000), rig::loopback(30001), bytes(64, i)));
        }
    }
    const std::string whole = capture.str();
    rig::loopback_peer bridge_side;
    const std::string to = " --quiet --to " + udp::to_string(bridge_side.where());
    const outcome played = run(TELEMETRY_PLAYER, "'" + file("one-port.pcap", whole) + "'" + to);
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(bridge_side.drain(0.3).size(), 3u);

    const std::string cut = file("cut.pcap", whole.substr(0, whole.size() - 10));
    const outcome short_play = run(TELEMETRY_PLAYER, "'" + cut + "'" + to);
    EXPECT_EQ(short_play.status, 0) << short_play.err;
    EXPECT_EQ(short_play.err, "telemetry-player: warning: " + cut +
                                  " is cut short (the capture ends inside a packet); playing the 2 datagrams before "
                                  "the cut\n");
    const auto received = bridge_side.drain(0.3);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1], bytes(64, 1));
}

// A tool running beside the test, its output in files, stopped by a signal.
class running_tool {
public:
    running_tool(const std::string& program, const std::string& arguments, const fs::path& out, const fs::path& err) {
        const std::string command =
            "exec '" + program + "' " + arguments + " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    }
    running_tool(const running_tool&) = delete;
    running_tool& operator=(const running_tool&) = delete;
    ~running_tool() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Sends the signal and gives the exit status, or -1 when it died of one.
    int stop(int signal) {
        kill(pid_, signal);
        return wait();
    }
    // Waits for the end by itself.
    int wait() {
        int raw = 0;
        waitpid(pid_, &raw, 0);
        pid_ = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

private:
    pid_t pid_ = -1;
};

// True once the file holds `text`, false after `seconds` without it.
bool wait_for_text(const fs::path& path, const std::string& text, double seconds = 5.0) {
    return rig::eventually(
        seconds, [&] { return contents(path).find(text) != std::string::npos; }, std::chrono::milliseconds(10));
}

// The real executable without hardware: --virtual-devices stands in for the
// wheel and the emulator, and the whole protocol runs on loopback.
TEST_F(ToolsCommandLine, TheBridgeRunsTheWholeProtocolOnVirtualDevices) {
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    const udp::endpoint inbound = rig::loopback(free_port());
    const fs::path out = directory / "out";
    running_tool bridge(TELEMETRY_BRIDGE,
                        "--virtual-devices --lfs-address 127.0.0.1 --lfs-port " + std::to_string(inbound.port) +
                            " --platform-address 127.0.0.1 --platform-port " + std::to_string(platform.where().port) +
                            " --simulink-port " + std::to_string(simulink.where().port),
                        out, directory / "err");
    // The start-up's last line: bound, and waiting as long as the time-out.
    ASSERT_TRUE(wait_for_text(out, "\nWaiting for telemetry on " + udp::to_string(inbound) +
                                       " for up to 20 s (keep-running waits as long as it takes)\n"))
        << contents(out);

    rig::loopback_peer simulator;
    telemetry::outsim_pack pose{};
    pose.roll = 0.1;
    std::size_t commands = 0;
    std::optional<bytes> record;
    for (int datagram = 0; datagram < 90; ++datagram) { // 1.8 s at 50 Hz: the ramp, then the loop
        simulator.send_to(inbound, rig::datagram(pose));
        commands += platform.drain(0.02).size();
        if (auto next = simulink.drain(0.0); !next.empty()) {
            record = next.back();
        }
    }
    EXPECT_EQ(bridge.stop(SIGINT), 0) << contents(out);
    EXPECT_GT(commands, 10u + 20u) << "the ramp's ten commands and the loop's";
    ASSERT_TRUE(record);
    const auto values = rig::simulink_of(*record);
    EXPECT_EQ(values[telemetry::simulink_slot::roll], rig::as_single(0.1));
    for (const std::size_t slot :
         {telemetry::simulink_slot::steering, telemetry::simulink_slot::brake, telemetry::simulink_slot::throttle,
          telemetry::simulink_slot::shift_down, telemetry::simulink_slot::shift_up}) {
        EXPECT_EQ(values[slot], 0.0) << "the virtual wheel reads zeros, slot " << slot;
    }
    const std::string console = contents(out);
    EXPECT_TRUE(console.starts_with(
        "Virtual devices (--virtual-devices): the wheel \"Thrustmaster T300RS Racing Wheel\" and the emulator "
        "\"vJoy Device\" are SDL virtual joysticks of this program, not hardware\n"
        "The virtual wheel reads zeros: steering, brake, throttle and both paddles\n"
        "Settings from the command line: "))
        << console;
    EXPECT_NE(console.find("Inicializace ukoncena\n"), std::string::npos) << console;
}

// A dry run of the extended packet: the player sends the synthetic drive as
// packets of every block to the bridge set to them. Simulink gets every
// record of the stream and the platform its commands as from the legacy
// packets of the same drive, byte for byte.
TEST_F(ToolsCommandLine, TheBridgeMovesThePlatformFromTheExtendedPacketAsFromTheLegacyOne) {
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    const udp::endpoint inbound = rig::loopback(free_port());
    const fs::path out = directory / "out";
    running_tool bridge(TELEMETRY_BRIDGE,
                        "--virtual-devices --outsim-opts 1ff --lfs-address 127.0.0.1 --lfs-port " +
                            std::to_string(inbound.port) + " --platform-address 127.0.0.1 --platform-port " +
                            std::to_string(platform.where().port) + " --simulink-port " +
                            std::to_string(simulink.where().port),
                        out, directory / "err");
    ASSERT_TRUE(wait_for_text(out, "Emulator initialized on index:")) << contents(out);
    outcome played;
    std::thread player([&] {
        played =
            run(TELEMETRY_PLAYER, "--synthetic 2 --rate 100 --outsim-opts 1ff --quiet --to " + udp::to_string(inbound));
    });
    std::vector<bytes> commands, records;
    const auto take = [&](double quiet) {
        for (auto& each : platform.drain(quiet)) {
            commands.push_back(std::move(each));
        }
        for (auto& each : simulink.drain(0.0)) {
            records.push_back(std::move(each));
        }
    };
    const bool stalled = rig::eventually(
        10.0,
        [&] {
            take(0.0);
            return contents(out).find("Telemetry stalled") != std::string::npos;
        },
        std::chrono::milliseconds(10));
    player.join();
    ASSERT_TRUE(stalled) << contents(out);
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_NE(played.out.find("201 datagrams from a synthetic drive (lap of 1"), std::string::npos) << played.out;
    EXPECT_NE(played.out.find(" as OutSim Opts 1ff packets (280 bytes) to "), std::string::npos) << played.out;
    take(0.3); // the park, a command every 0.1 s
    EXPECT_EQ(bridge.stop(SIGINT), 0) << contents(out);

    // What the legacy packets of the same drive give, the virtual wheel at zero.
    const synthetic_drive::circuit_drive drive;
    std::vector<bytes> expected_commands, expected_records;
    for (int i = 0; i <= 200; ++i) {
        const auto legacy = telemetry::encode_outsim(drive.at(i / 100.0));
        const bridge::datagram_step step = bridge::process_datagram(legacy, {}, {}, rig_constants::user_factor);
        const auto command = telemetry::pack_platform(step.command);
        const auto record = telemetry::pack_simulink(step.record);
        expected_commands.emplace_back(command.begin(), command.end());
        expected_records.emplace_back(record.begin(), record.end());
    }
    // Every datagram but the three of the stream reaches Simulink.
    EXPECT_TRUE(std::equal(records.begin(), records.end(), expected_records.begin() + 3, expected_records.end()))
        << records.size() << " records";
    // Between the ramp's ten commands and the park's ten, one a datagram, in
    // order; a datagram held up by the host may move none.
    ASSERT_GT(commands.size(), 20u + 50u) << contents(out);
    auto next = expected_commands.begin();
    for (std::size_t i = 10; i < commands.size() - 10; ++i) {
        next = std::find(next, expected_commands.end(), commands[i]);
        ASSERT_NE(next, expected_commands.end()) << "command " << i << " is no legacy packet's";
    }
    EXPECT_EQ(next, expected_commands.end() - 1) << "the last command is the drive's last datagram's";
    EXPECT_EQ(contents(out).find("Skipped"), std::string::npos) << contents(out);
}

// Kept running, waiting is the bridge's work: a stop before any telemetry,
// from the console or from a service manager, is an end in order. Its lines
// are in the log file too, each after its date and time.
TEST_F(ToolsCommandLine, KeptRunningTheBridgeStoppedBeforeAnyTelemetryEndsWithZero) {
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    for (const int signal : {SIGINT, SIGTERM}) {
        const udp::endpoint inbound = rig::loopback(free_port());
        const fs::path out = directory / ("out-" + std::to_string(signal));
        const fs::path log = directory / ("bridge-" + std::to_string(signal) + ".log");
        running_tool bridge(TELEMETRY_BRIDGE,
                            "--virtual-devices --keep-running --lfs-address 127.0.0.1 --lfs-port " +
                                std::to_string(inbound.port) + " --platform-address 127.0.0.1 --platform-port " +
                                std::to_string(platform.where().port) + " --simulink-port " +
                                std::to_string(simulink.where().port) + " --log-file '" + log.string() + "'",
                            out, directory / "err");
        ASSERT_TRUE(wait_for_text(out, "\nWaiting for telemetry on " + udp::to_string(inbound) +
                                           " for as long as it takes (keep-running)\n"))
            << contents(out);
        EXPECT_EQ(bridge.stop(signal), 0) << contents(out);
        EXPECT_NE(contents(out).find("\nInterrupted, shutting down\n"), std::string::npos) << contents(out);
        const std::string logged = contents(log);
        EXPECT_EQ(logged.find(" Settings from the command line: LFS " + udp::to_string(inbound)), 23u) << logged;
        EXPECT_TRUE(rig::in_order(logged, {" Waiting for telemetry on " + udp::to_string(inbound) +
                                               " for as long as it takes (keep-running)\n",
                                           " Interrupted, shutting down\n"}))
            << logged;
    }
    EXPECT_TRUE(platform.drain(0.05).empty());
}

TEST_F(ToolsCommandLine, TheBridgeShowsTheControlsLiveUntilCtrlC) {
    const fs::path out = directory / "out";
    running_tool watch(TELEMETRY_BRIDGE, "--virtual-devices --emulator-name '' --list-devices --watch", out,
                       directory / "err");
    ASSERT_TRUE(wait_for_text(out, "buttons pressed")) << contents(out);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(watch.stop(SIGINT), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1)) << "Ctrl+C ends the watch";
    const std::string lines = contents(out);
    EXPECT_NE(lines.find("1 joystick devices\n0  \"Thrustmaster T300RS Racing Wheel\"  GUID "), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("  4 axes, 2 buttons  <- the wheel\nNo emulator: emulator-name is empty\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("0.0 s  0: axes 0:+0.00 1:+0.00 2:+0.00 3:+0.00  buttons pressed: none\n"), std::string::npos)
        << lines;
}

TEST_F(ToolsCommandLine, TheRecorderReplacesARecordingOnlyWithOneThatHoldsSomething) {
    const std::string kept = file("keep.pcap", "an earlier recording");
    const std::string absent = (directory / "new.pcap").string();
    struct empty_run {
        std::string path;
        std::string what; // what the line says became of it
    };
    for (const empty_run& each :
         {empty_run{kept, kept + " left as it was"}, empty_run{absent, "no " + absent + " written"}}) {
        SCOPED_TRACE(each.path);
        const outcome result = run(TELEMETRY_RECORDER, "--port 0 --duration 0.3 --quiet '" + each.path + "'");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("telemetry-recorder: nothing arrived on 127.0.0.1:"), std::string::npos)
            << result.err;
        EXPECT_TRUE(result.err.ends_with("; " + each.what + "\n")) << result.err;
        EXPECT_FALSE(fs::exists(each.path + ".part"));
    }
    EXPECT_EQ(contents(kept), "an earlier recording");
    EXPECT_FALSE(fs::exists(absent));

    // A recording that holds datagrams takes the old one's place once it ends, not before.
    const udp::endpoint listen = rig::loopback(free_port());
    running_tool recorder(TELEMETRY_RECORDER, "--port " + std::to_string(listen.port) + " --quiet '" + kept + "'",
                          directory / "out", directory / "err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig::loopback_peer simulator;
    for (std::uint8_t i = 0; i < 5; ++i) {
        simulator.send_to(listen, bytes(64, i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(contents(kept), "an earlier recording");
    EXPECT_TRUE(fs::exists(kept + ".part"));
    EXPECT_EQ(recorder.stop(SIGINT), 0) << contents(directory / "err");
    EXPECT_FALSE(fs::exists(kept + ".part"));
    std::ifstream written(kept, std::ios::binary);
    EXPECT_EQ(pcap::read_udp_payloads(written, listen.port).datagrams.size(), 5u);
}

TEST_F(ToolsCommandLine, ALongSyntheticDriveStartsAtOnceAndSigtermEndsItWith143) {
    rig::loopback_peer bridge_side;
    // Ten hours at 100 Hz: made as it is played, so the first datagram leaves at once.
    running_tool player(TELEMETRY_PLAYER,
                        "--synthetic 36000 --rate 100 --quiet --to " + udp::to_string(bridge_side.where()),
                        directory / "out", directory / "err");
    const auto first = bridge_side.receive(2.0);
    ASSERT_TRUE(first) << "nothing within 2 s";
    EXPECT_EQ(first->size(), telemetry::outsim_size);
    EXPECT_EQ(player.stop(SIGTERM), 143);
    EXPECT_NE(contents(directory / "out").find("3600001 datagrams from a synthetic drive"), std::string::npos)
        << contents(directory / "out");
    EXPECT_NE(contents(directory / "out").find(", interrupted"), std::string::npos) << contents(directory / "out");
}

TEST_F(ToolsCommandLine, PlayerLoopsScalesTimeCapsGapsAndReadsStandardInput) {
    // Three datagrams: 0 s, 0.5 s, and 30 s later.
    std::stringstream capture;
    {
        pcap::writer writer(capture, pcap::linktype_raw);
        const std::int64_t times[] = {0, 500'000'000, 30'500'000'000};
        for (std::uint8_t i = 0; i < 3; ++i) {
            writer.write(times[i], pcap::frame_udp(rig::loopback(40000), rig::loopback(30001), bytes(64, i)));
        }
    }
    const std::string path = file("gap.pcap", capture.str());
    rig::loopback_peer bridge_side;
    const std::string to = " --quiet --to " + udp::to_string(bridge_side.where());

    // The 30 s gap capped at 1 s, at twice the speed: 0.75 s in all, read from standard input.
    const auto started = std::chrono::steady_clock::now();
    const outcome capped = run(TELEMETRY_PLAYER, "- --max-gap 1 --speed 2" + to, "'" + path + "'");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(capped.status, 0) << capped.err;
    EXPECT_NE(capped.out.find("3 datagrams from standard input"), std::string::npos) << capped.out;
    EXPECT_LT(took, 5.0);
    EXPECT_GT(took, 0.7);
    EXPECT_EQ(bridge_side.drain(0.3).size(), 3u);

    // A wait longer than 5 s is announced in one line; stopped while waiting.
    running_tool waiting(TELEMETRY_PLAYER, "'" + path + "'" + to, directory / "wait-out", directory / "wait-err");
    ASSERT_TRUE(bridge_side.receive(2.0));
    ASSERT_TRUE(bridge_side.receive(2.0));
    for (int i = 0; i < 50 && contents(directory / "wait-err").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(waiting.stop(SIGINT), 130);
    EXPECT_EQ(
        contents(directory / "wait-err"),
        "telemetry-player: waiting 30.0 s for the next datagram, as recorded (--max-gap S shortens such waits)\n");

    // Looping: the still pose again and again until stopped.
    running_tool looping(TELEMETRY_PLAYER, "--still 0.05 --rate 100 --loop" + to, directory / "loop-out",
                         directory / "loop-err");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(looping.stop(SIGINT), 130);
    EXPECT_GT(bridge_side.drain(0.2).size(), 12u) << "six datagrams a pass, played more than twice";
}

TEST_F(ToolsCommandLine, RecorderWritesToStandardOutput) {
    rig::loopback_peer bridge_side;
    const udp::endpoint listen = rig::loopback(free_port());
    running_tool recorder(TELEMETRY_RECORDER,
                          "--port " + std::to_string(listen.port) + " --forward " +
                              udp::to_string(bridge_side.where()) + " --quiet -",
                          directory / "capture.pcap", directory / "err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig::loopback_peer simulator;
    for (int i = 0; i < 20; ++i) {
        simulator.send_to(listen, bytes(64, static_cast<std::uint8_t>(i)));
    }
    EXPECT_EQ(bridge_side.drain(0.3).size(), 20u);
    EXPECT_EQ(recorder.stop(SIGINT), 0) << contents(directory / "err");
    std::ifstream written(directory / "capture.pcap", std::ios::binary);
    const pcap::capture_contents capture = pcap::read_udp_payloads(written, listen.port);
    EXPECT_EQ(capture.datagrams.size(), 20u);
    EXPECT_TRUE(capture.cut_short.empty());
    // Its messages leave the capture alone.
    EXPECT_NE(contents(directory / "err").find("20 datagrams (1280 bytes) in standard output, interrupted"),
              std::string::npos)
        << contents(directory / "err");

    // A standard output that takes nothing: the capture is lost, and said so.
    running_tool full(TELEMETRY_RECORDER,
                      "--port " + std::to_string(listen.port) + " --idle 0.2 --duration 5 --quiet -", "/dev/full",
                      directory / "full-err");
    ASSERT_TRUE(wait_for_text(directory / "full-err", "recording 127.0.0.1:"));
    for (int i = 0; i < 20; ++i) {
        simulator.send_to(listen, bytes(64, static_cast<std::uint8_t>(i)));
    }
    EXPECT_EQ(full.wait(), 1);
    EXPECT_TRUE(contents(directory / "full-err")
                    .ends_with("telemetry-recorder: Cannot write standard output: " +
                               std::make_error_code(std::io_errc::stream).message() + "\n"))
        << contents(directory / "full-err");

    // What the recorder wrote plays again without --port: the one port it holds.
    const outcome replayed =
        run(TELEMETRY_PLAYER, "'" + (directory / "capture.pcap").string() + "' --rate 1000 --quiet --to " +
                                  udp::to_string(bridge_side.where()));
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    const auto again = bridge_side.drain(0.3);
    ASSERT_EQ(again.size(), 20u);
    EXPECT_EQ(again[19], bytes(64, 19));
}

TEST_F(ToolsCommandLine, SigtermEndsTheRecorderAndTheMonitorWith143) {
    const udp::endpoint recording = rig::loopback(free_port());
    running_tool recorder(TELEMETRY_RECORDER,
                          "--port " + std::to_string(recording.port) + " --quiet '" + (directory / "r.pcap").string() +
                              "'",
                          directory / "r-out", directory / "r-err");
    running_tool monitor(RIG_MONITOR,
                         "--platform-port 0 --simulink-port 0 --quiet --platform-csv '" +
                             (directory / "p.csv").string() + "' --simulink-csv '" + (directory / "s.csv").string() +
                             "'",
                         directory / "m-out", directory / "m-err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig::loopback_peer simulator;
    simulator.send_to(recording, bytes(64, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder.stop(SIGTERM), 143) << contents(directory / "r-err");
    EXPECT_TRUE(fs::exists(directory / "r.pcap"));
    // Nothing arrived: that failure comes first.
    EXPECT_EQ(monitor.stop(SIGTERM), 1) << contents(directory / "m-err");

    const udp::endpoint platform = rig::loopback(free_port());
    running_tool watching(RIG_MONITOR,
                          "--platform-port " + std::to_string(platform.port) +
                              " --simulink-port 0 --quiet --platform-csv '" + (directory / "p.csv").string() +
                              "' --simulink-csv '" + (directory / "s.csv").string() + "'",
                          directory / "w-out", directory / "w-err");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig::loopback_peer bridge_side;
    const auto command = telemetry::pack_platform({});
    bridge_side.send_to(platform, bytes(command.begin(), command.end()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(watching.stop(SIGTERM), 143) << contents(directory / "w-err");
    EXPECT_NE(contents(directory / "w-out").find("platform 1 command (0 malformed)"), std::string::npos)
        << contents(directory / "w-out");
    const std::string rows = contents(directory / "p.csv");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << "the header and the one command";
}

TEST_F(ToolsCommandLine, TheMonitorListensWhereTheBridgesSettingsFileSends) {
    const udp::endpoint platform = rig::loopback(free_port()), simulink = rig::loopback(free_port());
    const std::string ini = file("rig.ini", "lfs-address = 127.0.0.1\nplatform-address = 127.0.0.1\n"
                                            "platform-port = " +
                                                std::to_string(platform.port) +
                                                "\nsimulink-port = " + std::to_string(simulink.port) + "\n");
    running_tool monitor(RIG_MONITOR,
                         "--config '" + ini + "' --idle 0.5 --quiet --platform-csv '" + (directory / "p.csv").string() +
                             "' --simulink-csv '" + (directory / "s.csv").string() + "'",
                         directory / "out", directory / "err");
    ASSERT_TRUE(wait_for_text(directory / "out", "watching the platform on " + udp::to_string(platform) +
                                                     " and Simulink on " + udp::to_string(simulink)))
        << contents(directory / "out") << contents(directory / "err");
    rig::loopback_peer bridge_side;
    const auto command = telemetry::pack_platform({});
    const auto record = telemetry::pack_simulink({});
    bridge_side.send_to(platform, bytes(command.begin(), command.end()));
    bridge_side.send_to(simulink, bytes(record.begin(), record.end()));
    EXPECT_EQ(monitor.wait(), 0) << contents(directory / "err");
    EXPECT_NE(contents(directory / "out").find("platform 1 command (0 malformed), Simulink 1 record (0 malformed)"),
              std::string::npos)
        << contents(directory / "out");
}

TEST_F(ToolsCommandLine, TheMonitorsLiveViewFitsAnEightyColumnTerminal) {
    const udp::endpoint platform = rig::loopback(free_port());
    const fs::path screen = directory / "screen";
    // A terminal of 80 by 24 from script(1), its output kept as it was drawn.
    const std::string inner = "stty cols 80 rows 24; exec '" RIG_MONITOR "' --platform-port " +
                              std::to_string(platform.port) + " --simulink-port 0 --duration 1.5 --platform-csv '" +
                              (directory / "p.csv").string() + "' --simulink-csv '" + (directory / "s.csv").string() +
                              "'";
    running_tool monitor("/usr/bin/script", "-qec \"" + inner + "\" /dev/null", screen, directory / "err");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    rig::loopback_peer bridge_side;
    const auto command = telemetry::pack_platform({0.5, -3.0, 0, 0, 0, 0, 0, 0, 12.0});
    for (int i = 0; i < 300; ++i) {
        bridge_side.send_to(platform, bytes(command.begin(), command.end()));
        bridge_side.send_to(platform, bytes(12, 0)); // malformed, to lengthen the status
    }
    // The commands broke the limits: status 3, after --duration.
    EXPECT_EQ(monitor.wait(), 3);
    const std::string drawn = contents(screen);
    ASSERT_NE(drawn.find("violations"), std::string::npos) << drawn;
    // Each redraw moves up by as many lines as the frame before it drew.
    std::vector<std::string> frames;
    std::vector<int> moves;
    std::size_t frame_start = 0;
    for (std::size_t at = drawn.find("\x1b["); at != std::string::npos; at = drawn.find("\x1b[", at + 2)) {
        const std::size_t end = drawn.find_first_not_of("0123456789", at + 2);
        if (end != std::string::npos && end > at + 2 && drawn[end] == 'F') {
            frames.push_back(drawn.substr(frame_start, at - frame_start));
            moves.push_back(std::stoi(drawn.substr(at + 2, end - at - 2)));
            frame_start = end + 1;
        }
    }
    ASSERT_GE(moves.size(), 3u) << drawn;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(std::count(frames[i].begin(), frames[i].end(), '\n'), moves[i]) << frames[i];
    }
    // No line of the view wraps: each ends with an erase to its end, at most 79 columns in.
    std::size_t view_lines = 0;
    for (std::size_t at = drawn.find("\x1b[K"); at != std::string::npos; at = drawn.find("\x1b[K", at + 3)) {
        const std::size_t begin = drawn.find_last_of("\nF", at);
        const std::string line = drawn.substr(begin == std::string::npos ? 0 : begin + 1, at - begin - 1);
        const auto columns = std::count_if(line.begin(), line.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
        EXPECT_LT(columns, 80) << line;
        ++view_lines;
    }
    EXPECT_GE(view_lines, 3 * 12u);
}

TEST_F(ToolsCommandLine, PlayerSendsAStillPoseToTheHostGiven) {
    rig::loopback_peer bridge_side;
    const outcome result =
        run(TELEMETRY_PLAYER, "--still 0.2 --rate=50 --roll 5 --heading 270 --quiet --to localhost:" +
                                  std::to_string(bridge_side.where().port));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("sent 11 datagrams"), std::string::npos) << result.out;
    const auto received = bridge_side.drain(0.3);
    ASSERT_EQ(received.size(), 11u);
    ASSERT_EQ(received.front().size(), telemetry::outsim_size);
    const auto pose = telemetry::decode_outsim(
        std::span<const std::uint8_t, telemetry::outsim_size>(received.front().data(), telemetry::outsim_size));
    constexpr double degrees = std::numbers::pi / 180.0;
    EXPECT_DOUBLE_EQ(pose.roll, rig::as_single(5 * degrees));
    // 270 degrees wraps to -90.
    EXPECT_DOUBLE_EQ(pose.header, rig::as_single(-90 * degrees));
    EXPECT_EQ(pose.accel, (telemetry::vec3{0, 0, 0}));
}

// --config: the player sends where the bridge of that file listens, the
// recorder listens on its port, an option of their own still wins, and a
// file the bridge would refuse is refused in the bridge's words.
TEST_F(ToolsCommandLine, ThePlayerAndTheRecorderTakeTheBridgesSettings) {
    rig::loopback_peer bridge_side, elsewhere;
    const std::string port = std::to_string(bridge_side.where().port);
    struct played {
        const char* name;
        std::string settings;
        std::string options;
        rig::loopback_peer& receiver;
    };
    const played plays[] = {
        {"the bridge's endpoint", "lfs-address = localhost\nlfs-port = " + port + "\n", "", bridge_side},
        {"a bridge on every address, reached on loopback",
         "lfs-address = 0.0.0.0\nlfs-port = " + port + "\nsimulink-address = 127.0.0.1\n", "", bridge_side},
        {"--to over the file", "lfs-address = 127.0.0.1\nlfs-port = " + port + "\n",
         " --to " + udp::to_string(elsewhere.where()), elsewhere},
    };
    for (const played& each : plays) {
        SCOPED_TRACE(each.name);
        const std::string ini = file("rig.ini", each.settings);
        const outcome result =
            run(TELEMETRY_PLAYER, "--config '" + ini + "' --still 0.04 --rate 100 --quiet" + each.options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(" to " + udp::to_string(each.receiver.where()) + " over "), std::string::npos)
            << result.out;
        EXPECT_EQ(each.receiver.drain(0.2).size(), 5u);
    }
    EXPECT_TRUE(bridge_side.drain(0.1).empty() && elsewhere.drain(0.1).empty());

    const std::string listened = std::to_string(free_port()), given = std::to_string(free_port());
    const std::string ini = file("recorder.ini", "lfs-port = " + listened + "\nplatform-address = 127.0.0.1\n");
    const std::string capture = "'" + (directory / "x.pcap").string() + "'";
    for (const auto& [options, where] : {std::pair{std::string(), listened}, std::pair{" --port " + given, given}}) {
        SCOPED_TRACE(options);
        const outcome result =
            run(TELEMETRY_RECORDER, "--config '" + ini + "' --duration 0.2 --quiet" + options + " " + capture);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("nothing arrived on 127.0.0.1:" + where + ";"), std::string::npos) << result.err;
    }

    const std::string misspelt = file("misspelt.ini", "lfs-prt = 31000\n");
    const std::string absent = (directory / "absent.ini").string();
    const std::string refusals[][3] = {
        {TELEMETRY_PLAYER, "--still 1 --config '" + misspelt + "'",
         "telemetry-player: " + misspelt +
             " line 1, key \"lfs-prt\": not a key of the settings file; did you mean \"lfs-port\"?\n"},
        {TELEMETRY_RECORDER, "--config '" + absent + "' " + capture,
         "telemetry-recorder: settings file " + absent + ": not found\n"},
    };
    for (const auto& [program, arguments, line] : refusals) {
        SCOPED_TRACE(arguments);
        const outcome result = run(program, arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, line);
    }
}

} // namespace
