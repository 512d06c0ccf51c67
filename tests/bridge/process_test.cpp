// The bridge as a whole process and what the host does to it: Ctrl+C,
// SIGTERM and SIGHUP park the platform and end it promptly and in order in
// every phase, and the host's requests, however many (a closed terminal
// sends two SIGHUPs), never cut the park short; under nohup a SIGHUP
// changes nothing; a terminal stopped with Ctrl+S, a process stopped and
// continued, Ctrl+Z, a process of a higher priority that takes the
// bridge's core, and a standard output that is closed hold nothing and
// bring no burst of stale commands nor a pose of before; a real-time
// bridge under a flood leaves its core to others now and then; no console
// output is lost to a signal.
#include "platform_functions.hpp"
#include "rig.hpp"
#include "scheduling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/prctl.h>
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

    // The first whole line that begins with `start`, or "" if none comes within `seconds`.
    std::string wait_for_line(std::string_view start, double seconds) {
        const auto begun = clock_type::now();
        while (true) {
            const auto at = output_.find(start);
            const auto end = at == std::string::npos ? at : output_.find('\n', at);
            if (end != std::string::npos) {
                return output_.substr(at, end - at);
            }
            if (seconds_since(begun) >= seconds || !read_some(50)) {
                return "";
            }
        }
    }

    // Reads the output for `seconds`, or until it is closed.
    void read_for(double seconds) {
        const auto start = clock_type::now();
        while (seconds_since(start) < seconds && read_some(20)) {
        }
    }

    // Nothing once the process has ended: kill(-1) would signal every process there is.
    void signal(int number) {
        if (pid_ > 0) {
            kill(pid_, number);
        }
    }
    // Types on the terminal, as the operator's keys do.
    void type(char key) { ASSERT_EQ(write(output_fd_, &key, 1), 1); }
    void type(std::string_view keys) {
        ASSERT_EQ(write(output_fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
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

// A car leaning into a bend, roll and pitch towards `sign`: roll 4.58 and
// pitch 3.44 on the platform, for +1.
telemetry::outsim_pack tilted(double sign) {
    telemetry::outsim_pack pack = rig::feeder::cruising();
    pack.roll = 0.8 * sign;
    pack.pitch = 0.6 * sign;
    return pack;
}

bool is_rest(const transmit_vector_platform& command) { return command == transmit_vector_platform{}; }

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

constexpr std::string_view ramp_done_line = "Inicializace ukoncena\n";

// Sleeps until `at` seconds of `clock`'s recording.
void sleep_until(const arrivals& clock, double at) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, at - clock.now())));
}

// The process that runs `parent`'s child, if it has one: the job a shell started.
std::optional<pid_t> child_of(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) {
            continue;
        }
        // "PID (NAME) STATE PPID ...", where NAME may hold spaces and parentheses.
        const auto after_name = text.rfind(')');
        std::istringstream fields(text.substr(after_name + 1));
        char state = 0;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) {
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
    }
    return std::nullopt;
}

// While alive, this process adopts the orphans among its descendants, as a
// shell's job is when the shell ends first: their statuses come here.
class adopting_orphans {
public:
    adopting_orphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    adopting_orphans(const adopting_orphans&) = delete;
    adopting_orphans& operator=(const adopting_orphans&) = delete;
    ~adopting_orphans() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The exit status of `process` once it has ended and been adopted, or -1 if
// it is still running after `seconds`.
int wait_for_adopted(pid_t process, double seconds) {
    const auto start = clock_type::now();
    while (seconds_since(start) < seconds) {
        int status = 0;
        if (waitpid(process, &status, WNOHANG) == process) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// One core that the bridge shares with whatever the test puts beside it;
// the test's own threads, made after, keep to the other cores, so that
// neither the telemetry nor the recording waits behind what runs there.
// One such test at a time on this machine, whoever runs it: two would take
// each other's cores.
class shared_core {
public:
    shared_core()
        : lock_(open((std::filesystem::temp_directory_path() / "telemetry-bridge-tests-shared-core.lock").c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (lock_ >= 0) {
            flock(lock_, LOCK_EX);
        }
        CPU_ZERO(&given_);
        sched_getaffinity(0, sizeof given_, &given_);
        // The core this test runs on, which another test running at the same time is less likely to take.
        core_ = sched_getcpu();
        cpu_set_t others = given_;
        CPU_CLR(core_, &others);
        usable_ =
            CPU_ISSET(core_, &given_) && CPU_COUNT(&others) > 0 && sched_setaffinity(0, sizeof others, &others) == 0;
    }
    shared_core(const shared_core&) = delete;
    shared_core& operator=(const shared_core&) = delete;
    ~shared_core() {
        sched_setaffinity(0, sizeof given_, &given_);
        if (lock_ >= 0) {
            close(lock_);
        }
    }

    // False with a single core, which the test would then take from itself.
    bool usable() const { return usable_; }
    int core() const { return core_; }
    // Every thread of `process` onto the core.
    bool pin(pid_t process) const {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(core_, &only);
        int pinned = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task")) {
            const auto thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
            if (sched_setaffinity(thread, sizeof only, &only) != 0) {
                return false;
            }
            ++pinned;
        }
        return pinned > 0;
    }

private:
    int lock_;
    cpu_set_t given_;
    int core_ = 0;
    bool usable_ = false;
};

// A child process that spins on one core for a while, reading the steady
// clock, and tells the longest gap between two of its reads. At SCHED_FIFO
// above the bridge's priority it is whatever of the PC's takes the core
// from the bridge; at the normal priority, any other program on that core.
class spinner {
public:
    static constexpr int above_the_bridge = scheduling::realtime_priority + 10;

    spinner(int core, std::optional<int> fifo_priority, double seconds) {
        int ends[2] = {-1, -1};
        if (pipe(ends) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork");
        }
        if (pid_ == 0) {
            close(ends[0]);
            spin(ends[1], core, fifo_priority, seconds);
        }
        close(ends[1]);
        ready_ = ends[0];
        char placed = 0;
        running_ = read(ready_, &placed, 1) == 1 && placed == 1;
    }
    spinner(const spinner&) = delete;
    spinner& operator=(const spinner&) = delete;
    ~spinner() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(ready_);
    }

    // It runs on the core with the scheduling asked for.
    bool running() const { return running_; }
    // Waits for its end: the longest gap in milliseconds, rounded up, 255 or
    // more as 255, or -1 if it did not run.
    int longest_gap_ms() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return running_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // In the child, with the test's threads gone: system calls only.
    [[noreturn]] static void spin(int ready, int core, std::optional<int> fifo_priority, double seconds) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(core, &only);
        sched_param priority{};
        priority.sched_priority = fifo_priority.value_or(0);
        const char placed = sched_setaffinity(0, sizeof only, &only) == 0 &&
                                    (!fifo_priority || sched_setscheduler(0, SCHED_FIFO, &priority) == 0)
                                ? 1
                                : 0;
        if (write(ready, &placed, 1) != 1 || placed == 0) {
            _exit(255);
        }
        const auto read_clock = [] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
        };
        const double start = read_clock();
        double last = start;
        double longest = 0.0;
        while (last - start < seconds) {
            const double now = read_clock();
            longest = std::max(longest, now - last);
            last = now;
        }
        _exit(static_cast<int>(std::min(255.0, std::ceil(longest * 1000.0))));
    }

    pid_t pid_ = -1;
    int ready_ = -1;
    bool running_ = false;
};

// SCHED_FIFO takes root, CAP_SYS_NICE or an rtprio limit; asked of a child,
// so that the test's own scheduling stays as it is.
bool fifo_permitted(int core) {
    spinner probe(core, spinner::above_the_bridge, 0.0);
    return probe.running();
}

// Why a test cannot hold a core of its own for a real-time bridge here; empty when it can.
std::string why_no_core_to_hold(const shared_core& core) {
    if (!core.usable()) {
        return "a single core: the test would hold itself";
    }
    if (!fifo_permitted(core.core())) {
        return "SCHED_FIFO is not permitted here (it takes root, CAP_SYS_NICE or an rtprio limit)";
    }
    return {};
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

// The bridge's peers and its simulator, on loopback.
class process_rig {
protected:
    // The bridge's console once its inbound socket is bound, as its last line of the start-up says.
    void started(bridge_process& bridge) {
        ASSERT_TRUE(
            bridge.wait_for_output("Waiting for telemetry on 127.0.0.1:" + std::to_string(port) + " for up to ", 10.0))
            << bridge.output();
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

class BridgeProcess : public ::testing::TestWithParam<stop_case>, protected process_rig {};

// The rig's own ramp and park pauses, 0.1 s: a whole stop takes at most 1.5 s.
constexpr double stop_bound = 1.5;

TEST_P(BridgeProcess, SignalParksThePlatformAndStopsWithinTheBound) {
    const stop_case& c = GetParam();
    bridge_process bridge(port, platform, simulink, 20.0);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    std::optional<rig::feeder> telemetry;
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
        telemetry.emplace(simulator, rig::loopback(port));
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
        const rig::feeder telemetry(simulator, rig::loopback(port));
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

// Two SIGHUPs, as a closing terminal sends them: the host's requests,
// however many, never cut the park short.
TEST_F(BridgeProcess, TwoSighupsTenMillisecondsApartParkToRest) {
    bridge_process bridge(port, platform, simulink, 20.0);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    arrivals commands(platform);
    {
        const rig::feeder telemetry(simulator, rig::loopback(port), tilted(1.0));
        ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena\n", 5.0)) << bridge.output();
        bridge.signal(SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bridge.signal(SIGHUP);
        EXPECT_EQ(bridge.wait_for_exit(stop_bound), 0) << bridge.output();
    }
    const std::string& output = bridge.output();
    EXPECT_TRUE(rig::in_order(output, {"Interrupted, shutting down\nParking the platform\n", "Datagrams handled: "}))
        << output;
    EXPECT_EQ(output.find("Stopped during the park"), std::string::npos) << output;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    commands.stop();
    expect_ends_with_a_park(commands_only(commands.commands()));
}

// The terminal window closed under a tilted platform, the bridge the
// foreground job of an interactive shell: the shell passes its SIGHUP on to
// its jobs, and as it ends the kernel sends the foreground group another.
// The bridge parks to rest all the same, and ends.
TEST_F(BridgeProcess, AClosedTerminalParksATiltedPlatformToRest) {
    constexpr const char* shell_program = "/bin/bash";
    if (access(shell_program, X_OK) != 0) {
        GTEST_SKIP() << "no " << shell_program;
    }
    const adopting_orphans adopt; // the bridge outlives the shell, and its status comes here
    bridge_process shell({shell_program, "--norc", "--noprofile", "-i"}, output_to::terminal);
    shell.type("echo the shell'' reads\n");
    ASSERT_TRUE(shell.wait_for_output("the shell reads", 10.0)) << shell.output();
    shell.type(std::string(VIRTUAL_RIG_BRIDGE) + " " + std::to_string(port) + " " +
               std::to_string(platform.where().port) + " " + std::to_string(simulink.where().port) + " 20\n");
    ASSERT_TRUE(shell.wait_for_output("Emulator initialized on index:  1", 10.0)) << shell.output();
    ASSERT_TRUE(bound_within(port, 5.0));
    const std::optional<pid_t> job = child_of(shell.pid());
    ASSERT_TRUE(job) << "no job of the shell's";
    arrivals commands(platform);
    rig::feeder telemetry(simulator, rig::loopback(port), tilted(1.0));
    ASSERT_TRUE(shell.wait_for_output("Inicializace ukoncena", 5.0)) << shell.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    shell.close_output(); // the terminal goes away
    const int status = wait_for_adopted(*job, stop_bound + 0.5);
    if (status < 0) {
        kill(*job, SIGKILL);
        wait_for_adopted(*job, 5.0);
    }
    EXPECT_EQ(status, 0) << "the bridge did not end in order";
    telemetry.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    commands.stop();
    const std::vector<transmit_vector_platform> sent = commands_only(commands.commands());
    expect_ends_with_a_park(sent);
    ASSERT_GE(sent.size(), 11u);
    EXPECT_GT(sent[sent.size() - 11][telemetry::platform_slot::roll], 4.0) << "parked from the tilt";
    EXPECT_GT(sent[sent.size() - 11][telemetry::platform_slot::pitch], 3.0);
}

// nohup's promise: the bridge goes on when its terminal goes away.
TEST_F(BridgeProcess, UnderNohupASighupChangesNothing) {
    constexpr const char* nohup = "/usr/bin/nohup";
    if (access(nohup, X_OK) != 0) {
        GTEST_SKIP() << "no " << nohup;
    }
    bridge_process bridge({nohup, VIRTUAL_RIG_BRIDGE, std::to_string(port), std::to_string(platform.where().port),
                           std::to_string(simulink.where().port), "20"});
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    arrivals commands(platform);
    rig::feeder telemetry(simulator, rig::loopback(port));
    ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena\n", 5.0)) << bridge.output();
    const double signalled = commands.now();
    bridge.signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bridge.signal(SIGHUP);
    bridge.read_for(0.7); // longer than a park
    EXPECT_EQ(bridge.wait_for_exit(0.05), -1) << "the bridge ended: " << bridge.output();
    const std::vector<timed_command> all = commands.commands();
    const auto since = std::count_if(all.begin(), all.end(), [&](const timed_command& each) {
        return each.at > signalled && !is_rest(each.command);
    });
    EXPECT_GE(since, 50) << "a command per datagram, at 100 Hz";
    EXPECT_EQ(bridge.output().find("Interrupted"), std::string::npos) << bridge.output();
    telemetry.stop();
    bridge.signal(SIGINT);
    EXPECT_EQ(bridge.wait_for_exit(stop_bound), 0) << bridge.output();
}

// What falls due while the bridge is held: a ramp's step, or a park's end
// with telemetry streaming again just before it.
enum class hold_at { ramp_step, park_end };

struct hold_case {
    const char* name;
    hold_at when;
    const char* line; // what the console says of the hold, if anything
};

void PrintTo(const hold_case& hold, std::ostream* out) { *out << hold.name; }

class BridgeHeld : public ::testing::TestWithParam<hold_case>, protected process_rig {};

constexpr double hold_length = 0.8;

// Into the third command of the ramp: the fourth falls due at `deadline`.
void into_a_ramp(const arrivals& commands, double& deadline) {
    ASSERT_TRUE(commands.wait_for(3, 5.0)) << "no ramp";
    deadline = commands.commands()[2].at + rig_constants::ramp_pause;
}

// Into the main loop, and a park after a stall; telemetry flows again from
// the park's last command on, and the park ends at `deadline`.
void into_a_parks_end(bridge_process& bridge, const arrivals& commands, rig::feeder& telemetry, double& deadline) {
    ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena\n", 5.0)) << bridge.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    telemetry.pause(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last command of the loop has come
    const std::size_t loop_commands = commands.commands().size();
    ASSERT_TRUE(commands.wait_for(loop_commands + rig_constants::park_length, 3.0)) << "no park";
    const timed_command rest = commands.commands()[loop_commands + rig_constants::park_length - 1];
    ASSERT_TRUE(is_rest(rest.command));
    telemetry.pause(false);
    deadline = rest.at + rig_constants::park_pause;
}

// The hold begins 20 ms before `deadline`, with no telemetry from then
// until 25 ms after it: the first datagram the loop gets after the hold
// arrived after the deadline.
void hold_over(double deadline, const arrivals& commands, rig::feeder& telemetry, std::optional<spinner>& busy,
               int core) {
    sleep_until(commands, deadline - 0.02);
    telemetry.pause(true);
    busy.emplace(core, spinner::above_the_bridge, hold_length);
    sleep_until(commands, deadline + 0.025);
    telemetry.pause(false);
}

// A process of a higher priority takes the bridge's core for 0.8 s. The
// first command after it moves no slot away from rest (a park step, where
// the platform was not at rest), and no command after it moves the
// platform towards a pose of before it: it ramps only into the telemetry
// that came after, of the opposite tilt.
TEST_P(BridgeHeld, NothingOfBeforeTheHoldMovesThePlatformAfterIt) {
    const hold_case& c = GetParam();
    const shared_core core;
    if (const std::string why = why_no_core_to_hold(core); !why.empty()) {
        GTEST_SKIP() << why;
    }
    bridge_process bridge(port, platform, simulink, 20.0);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    ASSERT_TRUE(core.pin(bridge.pid()));
    arrivals commands(platform);
    rig::feeder telemetry(simulator, rig::loopback(port), tilted(1.0));
    double deadline = 0.0;
    if (c.when == hold_at::ramp_step) {
        ASSERT_NO_FATAL_FAILURE(into_a_ramp(commands, deadline));
    } else {
        ASSERT_NO_FATAL_FAILURE(into_a_parks_end(bridge, commands, telemetry, deadline));
    }
    std::optional<spinner> busy;
    hold_over(deadline, commands, telemetry, busy, core.core());
    ASSERT_TRUE(busy->running());
    const double held = deadline - 0.02;
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // what the bridge sent before has come
    const std::size_t before = commands.commands().size();
    bridge.read_for(0.0);
    const std::size_t ramps_before = occurrences(bridge.output(), ramp_done_line);
    // The other tilt from well before the hold ends: every datagram that is fresh after it carries it.
    sleep_until(commands, held + hold_length - 2 * rig_constants::stale_after);
    telemetry.set_pose(tilted(-1.0));
    ASSERT_GE(busy->longest_gap_ms(), 0) << "the busy process did not run";
    // A park, and a ramp into the new pose to its end.
    EXPECT_TRUE(rig::eventually(4.0, [&] {
        bridge.read_for(0.02);
        return occurrences(bridge.output(), ramp_done_line) > ramps_before;
    })) << bridge.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(commands.commands().back().command[telemetry::platform_slot::roll], -3.5) << "the new pose";
    telemetry.stop();
    bridge.signal(SIGINT);
    EXPECT_EQ(bridge.wait_for_exit(stop_bound), 0) << bridge.output();
    commands.stop();

    const std::vector<timed_command> all = commands.commands();
    ASSERT_GT(before, 0u);
    ASSERT_GT(all.size(), before);
    EXPECT_GE(all[before].at - held, hold_length - 0.1) << "a command while the bridge was held";
    const transmit_vector_platform& last = all[before - 1].command;
    const transmit_vector_platform& first = all[before].command;
    constexpr double tolerance = 1e-5;
    for (std::size_t slot = 0; slot < 9 && !is_rest(last); ++slot) {
        EXPECT_LE(std::fabs(first[slot]), std::fabs(last[slot]) + tolerance) << "a park step, slot " << slot;
        EXPECT_GE(first[slot] * last[slot], 0.0) << "a park step, slot " << slot;
    }
    // The tilt before the hold is positive, the one after negative.
    for (std::size_t i = before; i < all.size(); ++i) {
        for (const std::size_t slot : {telemetry::platform_slot::roll, telemetry::platform_slot::pitch}) {
            const double now = all[i].command[slot];
            EXPECT_TRUE(now <= tolerance || now <= all[i - 1].command[slot] + tolerance)
                << "command " << i - before << " after the hold moves slot " << slot << " to " << now << " from "
                << all[i - 1].command[slot];
        }
    }
    if (c.line != nullptr) {
        EXPECT_NE(bridge.output().find(c.line), std::string::npos) << bridge.output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holds, BridgeHeld,
    ::testing::Values(hold_case{"DuringARamp", hold_at::ramp_step,
                                "The bridge was held up (the system gave it no time): parking the platform\n"},
                      hold_case{"AtAParksEnd", hold_at::park_end, nullptr}),
    [](const ::testing::TestParamInfo<hold_case>& param_info) { return std::string(param_info.param.name); });

// A flood from the stream's own sender, with the bridge real-time and on
// one core: a program of normal priority on that core still gets its
// turns, and the bridge's console keeps up.
TEST_F(BridgeProcess, UnderAFloodARealTimeBridgeLeavesItsCoreToOthers) {
    const shared_core core;
    if (const std::string why = why_no_core_to_hold(core); !why.empty()) {
        GTEST_SKIP() << why;
    }
    bridge_process bridge(port, platform, simulink, 20.0);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    const std::string scheduling = bridge.wait_for_line("Scheduling: ", 5.0);
    if (!scheduling.starts_with("Scheduling: real-time")) {
        GTEST_SKIP() << "the bridge did not get real-time scheduling: " << scheduling;
    }
    ASSERT_TRUE(core.pin(bridge.pid()));
    {
        const rig::feeder telemetry(simulator, rig::loopback(port));
        ASSERT_TRUE(bridge.wait_for_output("Inicializace ukoncena\n", 5.0)) << bridge.output();
    }
    constexpr double flood_length = 1.5;
    spinner other(core.core(), std::nullopt, flood_length + 0.5);
    ASSERT_TRUE(other.running());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t console_before = bridge.output().size();
    // The console reports the command every half second (and the problems
    // once a second): one that keeps up is never silent much longer.
    double longest_silence = 0.0;
    int flooded = 0;
    {
        // Two threads on the one socket: more than the bridge can take.
        const std::vector<rig::feeder::source> sender{{&simulator, rig::feeder::cruising()}};
        rig::feeder flood(sender, rig::loopback(port), std::chrono::nanoseconds(0));
        rig::feeder more(sender, rig::loopback(port), std::chrono::nanoseconds(0));
        const auto start = clock_type::now();
        double last_line = 0.0;
        std::size_t shown = bridge.output().size();
        while (seconds_since(start) < flood_length) {
            bridge.read_for(0.01);
            if (bridge.output().size() > shown) {
                shown = bridge.output().size();
                longest_silence = std::max(longest_silence, seconds_since(start) - last_line);
                last_line = seconds_since(start);
            }
        }
        longest_silence = std::max(longest_silence, seconds_since(start) - last_line);
        flood.stop();
        more.stop();
        flooded = flood.sent() + more.sent();
    }
    const int gap = other.longest_gap_ms();
    EXPECT_GE(gap, 0);
    EXPECT_LE(gap, 50) << "the other program waited " << gap << " ms for the core";
    EXPECT_LE(longest_silence, 0.8) << "the console during the flood:\n" << bridge.output().substr(console_before);
    // Not a measurement: without a flood the test proves nothing.
    EXPECT_GT(flooded, 20000) << "datagrams sent in " << flood_length << " s";
    bridge.signal(SIGINT);
    EXPECT_EQ(bridge.wait_for_exit(stop_bound), 0) << bridge.output();
}

TEST_F(BridgeProcess, QuietLineEndsTheRunWithStatusZero) {
    bridge_process bridge(port, platform, simulink, 0.5);
    ASSERT_NO_FATAL_FAILURE(started(bridge));
    {
        const rig::feeder telemetry(simulator, rig::loopback(port));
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
    rig::feeder telemetry(simulator, rig::loopback(port));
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
    rig::feeder telemetry(simulator, rig::loopback(port));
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
    rig::feeder telemetry(simulator, rig::loopback(port));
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
    rig::feeder telemetry(simulator, rig::loopback(port));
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
            const rig::feeder telemetry(simulator, rig::loopback(lfs_port));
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

// The operator's key on the bridge's own terminal: M, in either case,
// marks an incident, whose file the end of the run writes; any other key
// marks nothing.
TEST_F(BridgeProcess, TheKeyMOnTheTerminalWritesAMarkersFile) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("process-test-marker-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    {
        bridge_process bridge({TELEMETRY_BRIDGE, "--virtual-devices", "--emulator-name=", "--lfs-address", "127.0.0.1",
                               "--lfs-port", std::to_string(port), "--platform-address", "127.0.0.1", "--platform-port",
                               std::to_string(platform.where().port), "--simulink-port",
                               std::to_string(simulink.where().port), "--priority", "normal", "--incident-folder",
                               folder.string()},
                              output_to::terminal);
        ASSERT_NO_FATAL_FAILURE(started(bridge));
        // Markers closer than a second are one: each key comes after a pause.
        bridge.type("x q");
        bridge.read_for(1.2);
        bridge.type('m');
        bridge.read_for(1.2);
        bridge.type('M');
        bridge.read_for(0.2);
        bridge.type('\x03');
        EXPECT_EQ(bridge.wait_for_exit(stop_bound + 2.0), 130) << bridge.output();
        const std::string& output = bridge.output();
        std::size_t said = 0;
        for (auto at = output.find("Incident recorded in "); at != std::string::npos;
             at = output.find("Incident recorded in ", at + 1)) {
            ++said;
        }
        EXPECT_EQ(said, 2u) << output;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        EXPECT_TRUE(name.ends_with("_marker.pcapng")) << name;
    }
    std::filesystem::remove_all(folder);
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
