// The bridge as a whole process: Ctrl+C and SIGTERM must reach the bridge
// (not SDL), park the platform and end it promptly and in order, in every
// phase, and lose none of its console output.
#include "rig.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A child process whose standard output the test reads.
class bridge_process {
public:
    bridge_process(std::uint16_t lfs_port, const rig::loopback_peer& platform, const rig::loopback_peer& simulink,
                   double timeout)
        : bridge_process({VIRTUAL_RIG_BRIDGE, std::to_string(lfs_port), std::to_string(platform.where().port),
                          std::to_string(simulink.where().port), std::to_string(timeout)}) {}

    explicit bridge_process(std::vector<std::string> command) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        std::vector<char*> argv;
        for (std::string& word : command) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_ends[1]);
        output_fd_ = pipe_ends[0];
        if (spawned != 0) {
            throw std::runtime_error("cannot start " + command[0]);
        }
    }
    bridge_process(const bridge_process&) = delete;
    bridge_process& operator=(const bridge_process&) = delete;
    ~bridge_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_fd_);
    }

    // Reads the output until `text` shows, or for at most `seconds`.
    bool wait_for_output(const std::string& text, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !read_some(50)) {
                return output_.find(text) != std::string::npos;
            }
        }
        return true;
    }

    void signal(int number) { kill(pid_, number); }

    // The exit status, or -1 if the process is still running after `seconds`.
    int wait_for_exit(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                while (read_some(100)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    const std::string& output() const { return output_; }

    // Reads everything, a chunk every `pause`, so that the child's writes
    // block on a full pipe.
    void read_slowly(std::chrono::microseconds pause) {
        while (read_some(1000)) {
            std::this_thread::sleep_for(pause);
        }
    }
    pid_t pid() const { return pid_; }

private:
    // False once the output is closed.
    bool read_some(int timeout_ms) {
        pollfd ready{.fd = output_fd_, .events = POLLIN, .revents = 0};
        const int events = poll(&ready, 1, timeout_ms);
        if (events == 0) {
            return true; // nothing yet
        }
        if (events < 0) {
            return errno == EINTR;
        }
        char chunk[4096];
        const ssize_t got = read(output_fd_, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        output_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::string output_;
};

std::uint16_t free_port() { return rig::loopback_peer().where().port; }

// Telemetry at 100 Hz until stopped, as the simulator sends it.
class feeder {
public:
    feeder(rig::loopback_peer& from, std::uint16_t port)
        : thread_([this, &from, port] {
              while (!done_) {
                  telemetry::outsim_pack pack;
                  pack.header = 1.0;
                  pack.roll = 0.1;
                  from.send_to(rig::loopback(port), rig::datagram(pack));
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    feeder(const feeder&) = delete;
    feeder& operator=(const feeder&) = delete;
    ~feeder() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The platform commands that have arrived, decoded.
std::vector<telemetry::transmit_vector_platform> commands_of(rig::loopback_peer& platform) {
    std::vector<telemetry::transmit_vector_platform> commands;
    for (const auto& datagram : platform.drain(0.1)) {
        commands.push_back(rig::platform_of(datagram));
    }
    return commands;
}

enum class phase { waiting_for_telemetry, ramp, main_loop };

struct stop_case {
    const char* name;
    int signal;
    phase when;
    int exit_status;
};

class BridgeProcess : public ::testing::TestWithParam<stop_case> {
protected:
    // The bridge's console once its inbound socket is bound.
    void started(bridge_process& bridge) {
        ASSERT_TRUE(bridge.wait_for_output("Emulator initialized on index:  1\n", 10.0)) << bridge.output();
        // The socket is bound once the report is out; give it a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    udp::network_session network;
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    rig::loopback_peer simulator;
};

// The rig's own ramp and park pauses, 0.1 s: a whole stop takes at most 1.5 s.
constexpr double stop_bound = 1.5;

TEST_P(BridgeProcess, SignalParksThePlatformAndStopsWithinTheBound) {
    const stop_case& c = GetParam();
    const std::uint16_t port = free_port();
    bridge_process bridge(port, platform, simulink, 20.0);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    std::optional<feeder> telemetry;
    std::vector<telemetry::transmit_vector_platform> commands;
    if (c.when == phase::ramp) {
        telemetry::outsim_pack first;
        first.header = 1.0;
        simulator.send_to(rig::loopback(port), rig::datagram(first));
        const auto ramp = platform.receive(5.0);
        ASSERT_TRUE(ramp) << "no ramp command";
        commands.push_back(rig::platform_of(*ramp));
    }
    if (c.when == phase::main_loop) {
        telemetry.emplace(simulator, port);
        ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena\n", 5.0)) << bridge.output();
        ASSERT_TRUE(simulink.receive(5.0)) << "no record";
    }
    const auto signalled = std::chrono::steady_clock::now();
    bridge.signal(c.signal);
    EXPECT_EQ(bridge.wait_for_exit(stop_bound), c.exit_status) << bridge.output();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_LE(took, stop_bound);
    telemetry.reset();
    const std::string& output = bridge.output();
    EXPECT_EQ(output.find("Connection lost"), std::string::npos);
    EXPECT_EQ(output.find("Inicializace ukoncena") != std::string::npos, c.when == phase::main_loop) << output;

    for (const auto& command : commands_of(platform)) {
        commands.push_back(command);
    }
    if (c.when == phase::waiting_for_telemetry) {
        EXPECT_NE(output.find("Interrupted, shutting down\nDatagrams handled: 0"), std::string::npos) << output;
        EXPECT_TRUE(commands.empty()) << "nothing to park";
        return;
    }
    EXPECT_NE(output.find("Interrupted, shutting down\nParking the platform\nDatagrams handled: "), std::string::npos)
        << output;
    // The last ten commands bring the one before them to rest.
    ASSERT_GE(commands.size(), 11u);
    const auto& from = commands[commands.size() - 11];
    for (std::size_t step = 0; step < 10; ++step) {
        const auto& park = commands[commands.size() - 10 + step];
        for (std::size_t slot = 0; slot < 9; ++slot) {
            EXPECT_NEAR(park[slot], static_cast<double>(9 - step) / 10.0 * from[slot], 1e-5)
                << "park command " << step << " slot " << slot;
        }
    }
    EXPECT_EQ(commands.back(), telemetry::transmit_vector_platform{});
}

INSTANTIATE_TEST_SUITE_P(
    Phases, BridgeProcess,
    ::testing::Values(stop_case{"SigintWhileWaiting", SIGINT, phase::waiting_for_telemetry, 130},
                      stop_case{"SigtermWhileWaiting", SIGTERM, phase::waiting_for_telemetry, 130},
                      stop_case{"SigintDuringRamp", SIGINT, phase::ramp, 130},
                      stop_case{"SigtermDuringRamp", SIGTERM, phase::ramp, 130},
                      stop_case{"SigintInLoop", SIGINT, phase::main_loop, 0},
                      stop_case{"SigtermInLoop", SIGTERM, phase::main_loop, 0}),
    [](const ::testing::TestParamInfo<stop_case>& param_info) { return std::string(param_info.param.name); });

TEST_F(BridgeProcess, SecondSigintDuringTheParkStopsAtOnce) {
    const std::uint16_t port = free_port();
    bridge_process bridge(port, platform, simulink, 20.0);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    {
        const feeder telemetry(simulator, port);
        ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena\n", 5.0)) << bridge.output();
        bridge.signal(SIGINT);
        ASSERT_TRUE(bridge.wait_for_output("Parking the platform\n", 2.0)) << bridge.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(250)); // two or three park commands
        const auto second = std::chrono::steady_clock::now();
        bridge.signal(SIGINT);
        EXPECT_EQ(bridge.wait_for_exit(1.0), 0) << bridge.output();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count(), 0.3);
    }
    EXPECT_NE(bridge.output().find("Stopped during the park: the platform holds its last command\n"),
              std::string::npos)
        << bridge.output();
    const auto commands = commands_of(platform);
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(commands.back(), telemetry::transmit_vector_platform{}) << "the park ran to its end";
}

TEST_F(BridgeProcess, QuietLineEndsTheRunWithStatusZero) {
    const std::uint16_t port = free_port();
    bridge_process bridge(port, platform, simulink, 0.5);
    ASSERT_TRUE(bridge.wait_for_output("Emulator initialized on index:  1\n", 10.0)) << bridge.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    simulator.send_to(rig::loopback(port), rig::datagram(telemetry::outsim_pack{}));
    ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena\n", 5.0)) << bridge.output();
    simulator.send_to(rig::loopback(port), rig::datagram(telemetry::outsim_pack{}));
    EXPECT_EQ(bridge.wait_for_exit(10.0), 0) << bridge.output();
    const std::string& output = bridge.output();
    EXPECT_NE(output.find("Connection lost, shutting down\nDatagrams handled: 2, skipped: 0, sends failed: 0\n"),
              std::string::npos)
        << output;
}

TEST_F(BridgeProcess, TakenPortEndsStartUpWithOneLineAndStatusOne) {
    bridge_process bridge(simulator.where().port, platform, simulink, 20.0);
    EXPECT_EQ(bridge.wait_for_exit(10.0), 1);
    EXPECT_EQ(bridge.output(), "Wheel initialized on index:  0\nEmulator initialized on index:  1\n"
                               "Cannot bind UDP socket to 127.0.0.1:" +
                                   std::to_string(simulator.where().port) + ": " +
                                   udp::error_text(rig::address_in_use) + "\n");
    EXPECT_FALSE(platform.receive(0.1));
}

// A write to a full pipe or a stalled terminal blocks; a signal that arrives
// meanwhile must not make it fail, or the rest of the console is lost.
TEST(ConsoleUnderSignals, EveryLineArrivesWhileSignalsRainOnTheWriter) {
    constexpr int lines = 20000;
    bridge_process flood({CONSOLE_FLOOD, std::to_string(lines)});
    // Output shows that the handlers are in place.
    ASSERT_TRUE(flood.wait_for_output("line 0 ", 10.0));
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread signaller([&] {
        while (!done.load()) {
            kill(flood.pid(), sent.fetch_add(1) % 2 == 0 ? SIGINT : SIGTERM);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    flood.read_slowly(std::chrono::microseconds(500));
    done = true;
    signaller.join();
    EXPECT_EQ(flood.wait_for_exit(5.0), 0) << "the writer saw its stream fail";
    EXPECT_GT(sent.load(), 100);
    std::string expected;
    for (int line = 0; line < lines; ++line) {
        expected += "line " + std::to_string(line) + " of the flood, long enough to fill a pipe quickly\n";
    }
    expected += "end\n";
    const std::string& output = flood.output();
    ASSERT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected);
}

} // namespace
