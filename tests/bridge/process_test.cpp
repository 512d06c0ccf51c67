// The bridge as a whole process and what the host does to it: Ctrl+C,
// SIGTERM and SIGHUP park the platform and end it promptly and in order in
// every phase; a terminal stopped with Ctrl+S, a process stopped and
// continued, Ctrl+Z, and a standard output that is closed hold nothing and
// bring no burst of stale commands; no console output is lost to a signal.
#include "platform_functions.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using telemetry::transmit_vector_platform;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Where the child's standard output goes.
enum class output_to { pipe, terminal, closed_pipe, nowhere };

// A child process whose output the test reads: through a pipe, or as the
// terminal it runs in (a pseudo-terminal whose master side the test holds).
class bridge_process {
public:
    bridge_process(std::uint16_t lfs_port, const rig::loopback_peer& platform, const rig::loopback_peer& simulink,
                   double timeout, output_to where = output_to::pipe)
        : bridge_process({VIRTUAL_RIG_BRIDGE, std::to_string(lfs_port), std::to_string(platform.where().port),
                          std::to_string(simulink.where().port), std::to_string(timeout)},
                         where) {}

    explicit bridge_process(std::vector<std::string> command, output_to where = output_to::pipe) {
        std::vector<char*> argv;
        for (std::string& word : command) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (where == output_to::terminal) {
            start_in_terminal(argv);
        } else {
            start_with_pipe(argv, where);
        }
    }
    bridge_process(const bridge_process&) = delete;
    bridge_process& operator=(const bridge_process&) = delete;
    ~bridge_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_fd_ >= 0) {
            close(output_fd_);
        }
    }

    // Reads the output until `text` shows, or for at most `seconds`.
    bool wait_for_output(const std::string& text, double seconds) {
        const auto start = clock_type::now();
        while (output_.find(text) == std::string::npos) {
            if (seconds_since(start) >= seconds || !read_some(50)) {
                return output_.find(text) != std::string::npos;
            }
        }
        return true;
    }

    // Nothing once the process has ended: kill(-1) would signal every process there is.
    void signal(int number) {
        if (pid_ > 0) {
            kill(pid_, number);
        }
    }
    // Types on the terminal, as the operator's keys do.
    void type(char key) { ASSERT_EQ(write(output_fd_, &key, 1), 1); }
    // Lets the test's side of the output go, so that the child's writes fail.
    void close_output() {
        close(output_fd_);
        output_fd_ = -1;
    }

    // The exit status, or -1 if the process is still running after `seconds`.
    int wait_for_exit(double seconds) {
        const auto start = clock_type::now();
        while (seconds_since(start) < seconds) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                while (output_fd_ >= 0 && read_some(100)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    // True once the process has stopped (as Ctrl+Z stops it), false after `seconds`.
    bool wait_for_stop(double seconds) {
        return rig::eventually(
            seconds,
            [this] {
                int status = 0;
                return waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status);
            },
            std::chrono::milliseconds(5));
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
    void start_with_pipe(std::vector<char*>& argv, output_to where) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_ends[2] = {-1, -1};
        if (where == output_to::nowhere) {
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        } else {
            if (pipe(pipe_ends) != 0) {
                throw std::runtime_error("pipe");
            }
            posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        }
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_ends[1] >= 0) {
            close(pipe_ends[1]);
        }
        output_fd_ = pipe_ends[0];
        if (spawned != 0) {
            throw std::runtime_error(std::string("cannot start ") + argv[0]);
        }
        if (where == output_to::closed_pipe) {
            close_output();
        }
    }

    // The child in a session of its own, with the terminal as its
    // controlling terminal: its keys reach it as signals.
    void start_in_terminal(std::vector<char*>& argv) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        const std::string slave = ptsname(master);
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork");
        }
        if (pid_ == 0) {
            // Only async-signal-safe calls until the exec.
            setsid();
            const int terminal = open(slave.c_str(), O_RDWR); // the session's controlling terminal
            if (terminal < 0) {
                _exit(127);
            }
            dup2(terminal, STDIN_FILENO);
            dup2(terminal, STDOUT_FILENO);
            dup2(terminal, STDERR_FILENO);
            close(master);
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
        output_fd_ = master;
    }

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

// True once a socket is bound to `port` (as /proc/net/udp lists them), for a
// child whose output may say nothing. Binding the port to find out would
// race the child's own bind.
bool bound_within(std::uint16_t port, double seconds) {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", static_cast<unsigned>(port));
    return rig::eventually(
        seconds,
        [&wanted] {
            std::ifstream table("/proc/net/udp");
            for (std::string line; std::getline(table, line);) {
                // "  sl  local_address rem_address ...": the local address is the second field.
                const auto local = line.find(':', line.find(':') + 1);
                if (local != std::string::npos && line.compare(local, 6, wanted) == 0) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::milliseconds(10));
}

// Telemetry at 100 Hz until stopped, as the simulator sends it.
class feeder {
public:
    feeder(rig::loopback_peer& from, std::uint16_t port)
        : thread_([this, &from, port] {
              while (!done_) {
                  telemetry::outsim_pack pack;
                  pack.header = 1.0;
                  pack.roll = 0.1 + 0.001 * (sent_ % 100); // the pose moves a little
                  from.send_to(rig::loopback(port), rig::datagram(pack));
                  ++sent_;
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    feeder(const feeder&) = delete;
    feeder& operator=(const feeder&) = delete;
    ~feeder() { stop(); }

    void stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int sent() const { return sent_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

struct timed_command {
    transmit_vector_platform command;
    double at; // seconds since the recording began
};

// Everything a peer receives, with when it came, on a thread of its own.
class arrivals {
public:
    explicit arrivals(rig::loopback_peer& peer)
        : start_(clock_type::now()), thread_([this, &peer] {
              while (!done_) {
                  if (const auto datagram = peer.receive(0.01)) {
                      const std::lock_guard lock(mutex_);
                      if (datagram->size() == telemetry::platform_datagram_size) {
                          commands_.push_back({rig::platform_of(*datagram), seconds_since(start_)});
                      }
                      times_.push_back(seconds_since(start_));
                  }
              }
          }) {}
    arrivals(const arrivals&) = delete;
    arrivals& operator=(const arrivals&) = delete;
    ~arrivals() { stop(); }

    void stop() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    double now() const { return seconds_since(start_); }
    std::vector<timed_command> commands() const {
        const std::lock_guard lock(mutex_);
        return commands_;
    }
    std::vector<double> times() const {
        const std::lock_guard lock(mutex_);
        return times_;
    }
    // True once `count` datagrams have come, false after `seconds`.
    bool wait_for(std::size_t count, double seconds) const {
        return rig::eventually(
            seconds, [this, count] { return times().size() >= count; }, std::chrono::milliseconds(2));
    }

private:
    const clock_type::time_point start_;
    mutable std::mutex mutex_;
    std::vector<timed_command> commands_;
    std::vector<double> times_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The most commands that arrived within any `window` seconds from `from` on.
std::size_t densest(const std::vector<timed_command>& commands, double from, double window) {
    std::size_t most = 0;
    for (std::size_t first = 0; first < commands.size(); ++first) {
        if (commands[first].at < from) {
            continue;
        }
        std::size_t in_window = 0;
        for (std::size_t i = first; i < commands.size() && commands[i].at - commands[first].at < window; ++i) {
            ++in_window;
        }
        most = std::max(most, in_window);
    }
    return most;
}

// The last ten commands bring the one before them to rest.
void expect_ends_with_a_park(const std::vector<transmit_vector_platform>& commands) {
    ASSERT_GE(commands.size(), 11u);
    const auto& from = commands[commands.size() - 11];
    for (std::size_t step = 0; step < 10; ++step) {
        const auto& park = commands[commands.size() - 10 + step];
        for (std::size_t slot = 0; slot < 9; ++slot) {
            EXPECT_NEAR(park[slot], static_cast<double>(9 - step) / 10.0 * from[slot], 1e-5)
                << "park command " << step << " slot " << slot;
        }
    }
    EXPECT_EQ(commands.back(), transmit_vector_platform{});
}

std::vector<transmit_vector_platform> commands_only(const std::vector<timed_command>& timed) {
    std::vector<transmit_vector_platform> commands;
    for (const timed_command& each : timed) {
        commands.push_back(each.command);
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

// So that CTest's list names the case rather than dumping its bytes.
void PrintTo(const stop_case& stop, std::ostream* out) { *out << stop.name; }

class BridgeProcess : public ::testing::TestWithParam<stop_case> {
protected:
    // The bridge's console once its inbound socket is bound.
    void started(bridge_process& bridge) {
        ASSERT_TRUE(bridge.wait_for_output("Emulator initialized on index:  1", 10.0)) << bridge.output();
        ASSERT_TRUE(bound_within(port, 5.0));
    }
    void send_stream(const telemetry::outsim_pack& pack) {
        for (int i = 0; i < rig_constants::stream_length; ++i) {
            simulator.send_to(rig::loopback(port), rig::datagram(pack));
        }
    }

    udp::network_session network;
    rig::loopback_peer platform;
    rig::loopback_peer simulink;
    rig::loopback_peer simulator;
    std::uint16_t port = free_port();
};

// The rig's own ramp and park pauses, 0.1 s: a whole stop takes at most 1.5 s.
constexpr double stop_bound = 1.5;

TEST_P(BridgeProcess, SignalParksThePlatformAndStopsWithinTheBound) {
    const stop_case& c = GetParam();
    bridge_process bridge(port, platform, simulink, 20.0);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    std::optional<feeder> telemetry;
    std::vector<transmit_vector_platform> commands;
    if (c.when == phase::ramp) {
        telemetry::outsim_pack first;
        first.header = 1.0;
        send_stream(first);
        const auto ramp = platform.receive(5.0);
        ASSERT_TRUE(ramp) << "no ramp command";
        commands.push_back(rig::platform_of(*ramp));
    }
    if (c.when == phase::main_loop) {
        telemetry.emplace(simulator, port);
        ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena\n", 5.0)) << bridge.output();
        ASSERT_TRUE(simulink.receive(5.0)) << "no record";
    }
    const auto signalled = clock_type::now();
    bridge.signal(c.signal);
    EXPECT_EQ(bridge.wait_for_exit(stop_bound), c.exit_status) << bridge.output();
    EXPECT_LE(seconds_since(signalled), stop_bound);
    telemetry.reset();
    const std::string& output = bridge.output();
    EXPECT_EQ(output.find("Connection lost"), std::string::npos);
    EXPECT_EQ(output.find("Inicializace ukoncena") != std::string::npos, c.when == phase::main_loop) << output;

    for (const auto& datagram : platform.drain(0.1)) {
        commands.push_back(rig::platform_of(datagram));
    }
    if (c.when == phase::waiting_for_telemetry) {
        EXPECT_NE(output.find("Interrupted, shutting down\nDatagrams handled: 0"), std::string::npos) << output;
        EXPECT_TRUE(commands.empty()) << "nothing to park";
        return;
    }
    EXPECT_TRUE(rig::in_order(output, {"Interrupted, shutting down\nParking the platform\n", "Datagrams handled: "}))
        << output;
    expect_ends_with_a_park(commands);
}

INSTANTIATE_TEST_SUITE_P(Phases, BridgeProcess,
                         ::testing::Values(stop_case{"SigintWhileWaiting", SIGINT, phase::waiting_for_telemetry, 130},
                                           stop_case{"SigtermWhileWaiting", SIGTERM, phase::waiting_for_telemetry, 130},
                                           stop_case{"SighupWhileWaiting", SIGHUP, phase::waiting_for_telemetry, 130},
                                           stop_case{"SigintDuringRamp", SIGINT, phase::ramp, 130},
                                           stop_case{"SigtermDuringRamp", SIGTERM, phase::ramp, 130},
                                           stop_case{"SighupDuringRamp", SIGHUP, phase::ramp, 130},
                                           stop_case{"SigintInLoop", SIGINT, phase::main_loop, 0},
                                           stop_case{"SigtermInLoop", SIGTERM, phase::main_loop, 0},
                                           stop_case{"SighupInLoop", SIGHUP, phase::main_loop, 0}),
                         [](const ::testing::TestParamInfo<stop_case>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST_F(BridgeProcess, SecondSigintDuringTheParkStopsAtOnce) {
    bridge_process bridge(port, platform, simulink, 20.0);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    {
        const feeder telemetry(simulator, port);
        ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena\n", 5.0)) << bridge.output();
        bridge.signal(SIGINT);
        ASSERT_TRUE(bridge.wait_for_output("Parking the platform\n", 2.0)) << bridge.output();
        // Six park commands: a second press within half a second would be the same request.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const auto second = clock_type::now();
        bridge.signal(SIGINT);
        EXPECT_EQ(bridge.wait_for_exit(1.0), 0) << bridge.output();
        EXPECT_LT(seconds_since(second), 0.3);
    }
    EXPECT_NE(bridge.output().find("Stopped during the park: the platform holds its last command\n"), std::string::npos)
        << bridge.output();
    const auto commands = platform.drain(0.1);
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(rig::platform_of(commands.back()), transmit_vector_platform{}) << "the park was cut short";
}

TEST_F(BridgeProcess, QuietLineEndsTheRunWithStatusZero) {
    bridge_process bridge(port, platform, simulink, 0.5);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    {
        const feeder telemetry(simulator, port);
        ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena\n", 5.0)) << bridge.output();
    }
    EXPECT_EQ(bridge.wait_for_exit(10.0), 0) << bridge.output();
    EXPECT_NE(bridge.output().find("Telemetry stalled, parking the platform\nIf the simulator is not paused"),
              std::string::npos)
        << bridge.output();
    EXPECT_TRUE(rig::in_order(bridge.output(), {"Connection lost, shutting down\n", "Datagrams handled: "}))
        << bridge.output();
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

// Ctrl+S stops a terminal's output, and every write to it blocks until
// Ctrl+Q: the platform still gets every command, parks on a stall on time,
// and Ctrl+C parks it and ends the bridge within the bound.
TEST_F(BridgeProcess, AStoppedTerminalHoldsNothing) {
    constexpr char ctrl_s = 0x13, ctrl_c = 0x03;
    bridge_process bridge(port, platform, simulink, 20.0, output_to::terminal);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    bridge.type(ctrl_s);
    arrivals commands(platform);
    arrivals records(simulink);
    feeder telemetry(simulator, port);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    telemetry.stop();
    const double last_sent = commands.now();
    // Every datagram after the stream reached Simulink, and after the ramp the platform too.
    ASSERT_TRUE(records.wait_for(static_cast<std::size_t>(telemetry.sent() - 3), 2.0))
        << records.times().size() << " of " << telemetry.sent() - 3 << " records";
    const std::vector<timed_command> sent = commands.commands();
    ASSERT_GE(sent.size(), 10u);
    const double ramp_done = sent[9].at + rig_constants::ramp_pause + 0.02; // after the last ramp command's pause
    const auto after_ramp = [ramp_done](const std::vector<double>& times) {
        return std::count_if(times.begin(), times.end(), [ramp_done](double at) { return at > ramp_done; });
    };
    EXPECT_NEAR(static_cast<double>(after_ramp(commands.times())), static_cast<double>(after_ramp(records.times())),
                2.0)
        << "a record without its command";
    // The telemetry stopped: rest within the stall threshold and a second.
    ASSERT_TRUE(commands.wait_for(commands.times().size() + 10, rig_constants::stall_threshold + 1.5));
    const timed_command rest = commands.commands().back();
    EXPECT_EQ(rest.command, transmit_vector_platform{});
    EXPECT_LE(rest.at - last_sent, rig_constants::stall_threshold + 1.0);
    // Ctrl+C, with the terminal still stopped.
    bridge.type(ctrl_c);
    EXPECT_EQ(bridge.wait_for_exit(stop_bound), 0);
}

TEST_F(BridgeProcess, CtrlCOnAStoppedTerminalParksAndEndsWithinTheBound) {
    constexpr char ctrl_s = 0x13, ctrl_c = 0x03;
    bridge_process bridge(port, platform, simulink, 20.0, output_to::terminal);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    arrivals commands(platform);
    feeder telemetry(simulator, port);
    ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena", 5.0)) << bridge.output();
    bridge.type(ctrl_s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // reports pile up behind it
    const auto pressed = clock_type::now();
    bridge.type(ctrl_c);
    EXPECT_EQ(bridge.wait_for_exit(stop_bound), 0);
    EXPECT_LE(seconds_since(pressed), stop_bound);
    telemetry.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    commands.stop();
    expect_ends_with_a_park(commands_only(commands.commands()));
}

// Stopped from outside (SIGSTOP, a debugger, a starved machine) while the
// simulator goes on: once continued, the platform gets a park from its last
// command, not the backlog, and never a burst.
TEST_F(BridgeProcess, AfterSigstopTheFirstCommandIsAParkAndNeverABurst) {
    bridge_process bridge(port, platform, simulink, 20.0);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    arrivals commands(platform);
    feeder telemetry(simulator, port);
    ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena", 5.0)) << bridge.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bridge.signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // what was on its way has come
    const std::size_t before = commands.commands().size();
    const transmit_vector_platform last = commands.commands().back().command;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double continued = commands.now();
    bridge.signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000)); // a park, a stream, a ramp, the loop
    telemetry.stop();
    bridge.signal(SIGINT);
    EXPECT_EQ(bridge.wait_for_exit(stop_bound), 0) << bridge.output();
    commands.stop();
    const std::vector<timed_command> all = commands.commands();
    ASSERT_GT(all.size(), before + 20);
    const transmit_vector_platform park = platform_functions::park_position(last, 0);
    for (std::size_t slot = 0; slot < 9; ++slot) {
        EXPECT_NEAR(all[before].command[slot], park[slot], 1e-5) << "a park from the last command, slot " << slot;
    }
    EXPECT_LE(densest(all, continued, 0.02), 3u) << "a burst after the process was continued";
    EXPECT_NE(bridge.output().find("Telemetry resumed, ramping the platform into the live pose"), std::string::npos)
        << bridge.output();
}

// Ctrl+Z: the platform parks, then the process stops; continued, it ramps
// into the live pose once telemetry flows.
TEST_F(BridgeProcess, CtrlZParksThenSuspendsAndContinuesIntoTheLivePose) {
    bridge_process bridge(port, platform, simulink, 20.0);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    arrivals commands(platform);
    feeder telemetry(simulator, port);
    ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena", 5.0)) << bridge.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bridge.signal(SIGTSTP);
    ASSERT_TRUE(bridge.wait_for_stop(stop_bound)) << "not suspended";
    const std::vector<timed_command> parked = commands.commands();
    expect_ends_with_a_park(commands_only(parked));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the simulator goes on meanwhile
    EXPECT_EQ(commands.commands().size(), parked.size()) << "a stopped process sends nothing";
    const double continued = commands.now();
    bridge.signal(SIGCONT);
    ASSERT_TRUE(commands.wait_for(parked.size() + 20, 5.0)) << bridge.output();
    telemetry.stop();
    bridge.signal(SIGINT);
    EXPECT_EQ(bridge.wait_for_exit(stop_bound), 0) << bridge.output();
    commands.stop();
    const std::vector<timed_command> all = commands.commands();
    const transmit_vector_platform& first_after = all[parked.size()].command;
    for (std::size_t slot = 0; slot < 9; ++slot) {
        EXPECT_LE(std::fabs(first_after[slot]), platform_functions::ramp_step_limit(slot, rig_constants::user_factor))
            << "the first command after the continue is a ramp's first, slot " << slot;
    }
    EXPECT_LE(densest(all, continued, 0.02), 3u);
    const std::string& output = bridge.output();
    EXPECT_NE(output.find("Suspending: parking the platform first\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Continued: the platform ramps into the live pose once telemetry flows\n"),
              std::string::npos);
}

// A standard output that is gone (the reader of a pipe ended, or no output
// at all) only loses lines: the bridge runs, parks and ends in order.
TEST_F(BridgeProcess, AClosedStandardOutputOnlyLosesLines) {
    for (const output_to where : {output_to::closed_pipe, output_to::nowhere}) {
        SCOPED_TRACE(where == output_to::closed_pipe ? "a pipe nobody reads" : "no standard output");
        const std::uint16_t lfs_port = free_port();
        bridge_process bridge(lfs_port, platform, simulink, 20.0, where);
        ASSERT_TRUE(bound_within(lfs_port, 10.0));
        arrivals commands(platform);
        {
            const feeder telemetry(simulator, lfs_port);
            ASSERT_TRUE(commands.wait_for(30, 5.0)) << "the ramp and the loop";
            bridge.signal(SIGINT);
            EXPECT_EQ(bridge.wait_for_exit(stop_bound), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        commands.stop();
        expect_ends_with_a_park(commands_only(commands.commands()));
        simulink.drain(0.0);
    }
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
