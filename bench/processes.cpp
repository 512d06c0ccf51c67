#include "processes.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {
namespace {

// Long enough for the bridge's start-up (service, sockets) on a loaded machine.
constexpr int knock_attempts = 200;
// What a simulator sends at the least, well inside the bridge's stall threshold.
constexpr auto keep_alive_period = std::chrono::milliseconds(100);

// A child process pinned where the forwarders run, its output going to `output`.
// A folder taken away at the end of the run, however it ends.
struct incidents_removed {
    explicit incidents_removed(std::filesystem::path removed) : folder(std::move(removed)) {}
    std::filesystem::path folder;
    incidents_removed(const incidents_removed&) = delete;
    incidents_removed& operator=(const incidents_removed&) = delete;
    ~incidents_removed() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

class child {
public:
    // `command` runs the program; without one the child only spins, a
    // CPU-bound process that never sleeps.
    child(std::vector<std::string> command, std::vector<std::string> extra_environment,
          const std::filesystem::path& output = "/dev/null") {
        std::vector<char*> argv;
        for (std::string& word : command) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : extra_environment) {
            envp.push_back(entry.data());
        }
        for (char** entry = environ; *entry != nullptr; ++entry) {
            envp.push_back(*entry);
        }
        envp.push_back(nullptr);
        const std::string output_path = output.string();
        const std::optional<cpu_set_t> cores = forwarder_cores();
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        }
        if (pid_ == 0) {
            // Set before the program starts, so that every thread it makes inherits it.
            if (cores) {
                sched_setaffinity(0, sizeof *cores, &*cores);
            }
            if (argv.front() == nullptr) {
                volatile unsigned long spins = 0;
                for (;;) {
                    spins = spins + 1;
                }
            }
            const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0) {
                _exit(126); // its console is what the benchmark reads; without it, say so by the status
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    // SIGTERM: the bridge parks and writes its summary; the spinning child just ends.
    ~child() { stop(SIGTERM); }

    pid_t pid() const { return pid_; }
    void stop(int signal_number) {
        if (pid_ > 0) {
            kill(pid_, signal_number);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// A field of /proc/PID/status in KiB ("VmHWM:", "RssAnon:").
std::optional<long> status_kib(pid_t process, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(field.size()));
        }
    }
    return std::nullopt;
}

// The last `count` lines of `file`, each after a line end.
std::string last_lines(const std::filesystem::path& file, std::size_t count) {
    std::ifstream lines(file);
    std::vector<std::string> kept;
    for (std::string line; std::getline(lines, line);) {
        kept.push_back(std::move(line));
    }
    std::string text;
    for (std::size_t i = kept.size() > count ? kept.size() - count : 0; i < kept.size(); ++i) {
        text += "\n  " + kept[i];
    }
    return text;
}

std::string line_starting(const std::filesystem::path& file, std::string_view start) {
    std::ifstream lines(file);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(start)) {
            return line;
        }
    }
    return "";
}

// A process under measurement: where it listens and its two peers.
struct subject {
    rig::loopback_peer& platform;
    rig::loopback_peer& simulink;
    udp::endpoint inbound;

    route to() const { return {.inbound = inbound, .platform = &platform.socket, .simulink = &simulink.socket}; }
    // What it sent that no measurement waits for. Draining sets the peers'
    // time-outs; the measurements' own is given back.
    void drain(double quiet) {
        platform.drain(quiet);
        simulink.drain(0.0);
        for (rig::loopback_peer* peer : {&platform, &simulink}) {
            peer->socket.set_receive_timeout(peer_timeout);
        }
    }
};

// Sends until the child answers on the platform's port. The bridge answers
// a stream with its ramp, ten commands a tenth of a second apart, and parks
// if telemetry stops meanwhile (half a second): so the datagrams go on, every
// 20 ms, until the ramp is over and the loop forwards; then what came back
// is drained.
bool knock(subject& process, udp::socket& sender, const pool& datagrams, int ramp_commands) {
    constexpr double pace = 0.02;
    bool answered = false;
    for (int attempt = 0; attempt < knock_attempts && !answered; ++attempt) {
        sender.send_to(process.inbound, datagrams.front());
        answered = process.platform.receive(pace).has_value();
    }
    if (!answered) {
        return false;
    }
    int commands = 1;
    const auto ramp_over = std::chrono::steady_clock::now() +
                           std::chrono::duration<double>(rig_constants::ramp_length * rig_constants::ramp_pause + 0.2);
    while (ramp_commands > 0 && (commands < ramp_commands || std::chrono::steady_clock::now() < ramp_over)) {
        sender.send_to(process.inbound, datagrams.front());
        commands += process.platform.receive(pace) ? 1 : 0;
    }
    process.drain(0.3);
    return true;
}

// Keeps the bridge in its loop while the other process's block runs: a
// datagram every tenth of a second from the driver's own address (the only
// one the bridge follows), whose command and record wait in the bridge's
// peers until drained before its next block.
class keep_alive {
public:
    keep_alive(const udp::endpoint& inbound, udp::socket& sender, const pool& datagrams)
        : thread_([this, inbound, &sender, &datagrams] {
              while (!done_.load()) {
                  sender.send_to(inbound, datagrams.front());
                  std::this_thread::sleep_for(keep_alive_period);
              }
          }) {}
    keep_alive(const keep_alive&) = delete;
    keep_alive& operator=(const keep_alive&) = delete;
    ~keep_alive() {
        done_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The two processes under measurement, with what keeps the bridge in its loop.
struct measured_pair {
    subject& plain;
    subject& bridge;
    udp::socket& sender;
    const pool& datagrams;

    void plain_block(const block_sizes& sizes, process_blocks& into, const std::string& where) {
        {
            const keep_alive bridge_in_its_loop(bridge.inbound, sender, datagrams);
            run_block(plain.to(), sender, datagrams, sizes, into, "the plain forwarder's process" + where);
        }
        bridge.drain(0.02);
    }
    void bridge_block(const block_sizes& sizes, process_blocks& into, const std::string& where) {
        run_block(bridge.to(), sender, datagrams, sizes, into, "the bridge process" + where);
    }
};

// Rounds of A B, then B A, so that neither always goes first after the
// other: in each round, one such pair of blocks of each of `kinds`, whose
// sizes `sizes_of` gives and whose figures go where `into` says.
template <typename Sizes, typename Into>
void alternate(measured_pair& processes, std::size_t rounds, std::size_t kinds, Sizes sizes_of, Into into,
               const std::string& where) {
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t kind = 0; kind < kinds; ++kind) {
            const block_sizes sizes = sizes_of(kind);
            pair_blocks& blocks = into(kind);
            if (round % 2 == 0) {
                processes.plain_block(sizes, blocks.plain, where);
                processes.bridge_block(sizes, blocks.bridge, where);
            } else {
                processes.bridge_block(sizes, blocks.bridge, where);
                processes.plain_block(sizes, blocks.plain, where);
            }
        }
    }
}

// A rate's blocks: a simulator that sends `rate` datagrams a second, each on
// its beat (or once the last one's outputs are in, when they come later).
block_sizes paced_block(const paced_sizes& paced, double rate) {
    return {.rounds = paced.rounds,
            .latency_count =
                std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rate * paced.block_seconds))),
            .throughput_count = 0,
            .window = 0,
            .period = 1.0 / rate};
}

// The flood's rounds into `flood`, then the rig's rates' rounds into `paced`.
void both_kinds(measured_pair& processes, const block_sizes& flood_sizes, const paced_sizes& paced_sizes,
                pair_blocks& flood, std::vector<paced_blocks>& paced, bool contended) {
    const std::string where = contended ? ", beside a CPU-bound process" : "";
    alternate(
        processes, flood_sizes.rounds, 1, [&](std::size_t) { return flood_sizes; },
        [&](std::size_t) -> pair_blocks& { return flood; }, where);
    alternate(
        processes, paced_sizes.rounds, paced.size(),
        [&](std::size_t rate) { return paced_block(paced_sizes, paced[rate].rate); },
        [&](std::size_t rate) -> pair_blocks& { return contended ? paced[rate].contended : paced[rate].alone; }, where);
}

} // namespace

void run_block(const route& to, udp::socket& sender, const pool& datagrams, const block_sizes& sizes,
               process_blocks& results, const std::string& what) {
    std::vector<double> samples;
    double rate = 0.0;
    try {
        samples = latencies(to, sender, datagrams, sizes.latency_count, sizes.period);
        if (sizes.throughput_count > 0) {
            rate = throughput(to, sender, datagrams, sizes.throughput_count, sizes.window);
        }
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(what + ": " + error.what());
    }
    results.blocks.push_back({.p50 = percentile(samples, 0.50) / 1000.0, .throughput = rate});
    results.latencies.insert(results.latencies.end(), samples.begin(), samples.end());
}

process_comparison compare_processes(udp::socket& sender, const pool& datagrams, const block_sizes& flood,
                                     const paced_sizes& paced, const std::vector<std::string>& bridge_command) {
    process_comparison result;
    for (const double rate : paced.rates) {
        result.paced.push_back({.rate = rate, .alone = {}, .contended = {}});
    }
    // Free ports for both, so that other runs on this machine (the rig's ports) are no matter.
    rig::loopback_peer bridge_platform;
    rig::loopback_peer bridge_simulink;
    rig::loopback_peer plain_platform;
    rig::loopback_peer plain_simulink;
    const std::uint16_t bridge_port = rig::free_port();
    const std::uint16_t plain_port = rig::free_port();
    std::vector<std::string> bridge_run = bridge_command;
    // The built-in addresses are the rig's; both ends are on loopback here.
    bridge_run.insert(bridge_run.end(),
                      {"--lfs-address", "127.0.0.1", "--platform-address", "127.0.0.1", "--lfs-port",
                       std::to_string(bridge_port), "--platform-port", std::to_string(bridge_platform.endpoint.port),
                       "--simulink-port", std::to_string(bridge_simulink.endpoint.port)});
    const std::filesystem::path bridge_console =
        std::filesystem::temp_directory_path() / ("bridge-bench-console-" + std::to_string(getpid()));
    // The incident recorder on, as by default, its files in a folder of the run's.
    const std::filesystem::path incidents =
        std::filesystem::temp_directory_path() / ("bridge-bench-incidents-" + std::to_string(getpid()));
    const incidents_removed removed{incidents};
    bridge_run.push_back("--incident-folder=" + incidents.string());
    child bridge(bridge_run, {std::string("LD_PRELOAD=") + VIRTUAL_WHEEL_PRELOAD}, bridge_console);
    child plain({PLAIN_FORWARDER, std::to_string(plain_port), std::to_string(plain_platform.endpoint.port),
                 std::to_string(plain_simulink.endpoint.port)},
                {});
    subject to_bridge{.platform = bridge_platform, .simulink = bridge_simulink, .inbound = rig::loopback(bridge_port)};
    subject to_plain{.platform = plain_platform, .simulink = plain_simulink, .inbound = rig::loopback(plain_port)};
    const bool plain_answered = knock(to_plain, sender, datagrams, 0);
    const bool bridge_answered = plain_answered && knock(to_bridge, sender, datagrams, rig_constants::ramp_length);
    result.bridge_scheduling = line_starting(bridge_console, "Scheduling:");
    if (!plain_answered || !bridge_answered) {
        std::filesystem::remove(bridge_console);
        result.skipped = !plain_answered
                             ? "the plain forwarder's process did not answer"
                             : "the bridge process did not answer on 127.0.0.1:" + std::to_string(bridge_port);
        return result;
    }
    for (rig::loopback_peer* peer : {&bridge_platform, &bridge_simulink, &plain_platform, &plain_simulink}) {
        peer->socket.set_receive_timeout(peer_timeout);
    }
    for (const subject* warm : {&to_plain, &to_bridge}) {
        latencies(warm->to(), sender, datagrams, std::max<std::size_t>(flood.latency_count / 2, 1));
    }
    measured_pair processes{.plain = to_plain, .bridge = to_bridge, .sender = sender, .datagrams = datagrams};
    try {
        both_kinds(processes, flood, paced, result.alone, result.paced, false);
        if (!forwarder_cores()) {
            result.contention_skipped = "the forwarders have no core of their own here (fewer than four CPUs given)";
        } else {
            const child busy({}, {});
            both_kinds(processes, flood, paced, result.contended, result.paced, true);
        }
    } catch (const std::runtime_error& error) {
        bridge.stop(SIGINT);
        const std::string console = last_lines(bridge_console, 8);
        std::filesystem::remove(bridge_console);
        throw std::runtime_error(error.what() + std::string("; the bridge's console ended with:") + console);
    }
    std::filesystem::remove(bridge_console);
    result.bridge_peak_kib = status_kib(bridge.pid(), "VmHWM:");
    result.bridge_anonymous_kib = status_kib(bridge.pid(), "RssAnon:");
    bridge.stop(SIGINT);
    plain.stop(SIGTERM);
    return result;
}

} // namespace bench
