#include "processes.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {
namespace {

// Long enough for the bridge's start-up (service, sockets) on a loaded machine.
constexpr int knock_attempts = 200;

// A child process pinned where the forwarders run, its output discarded.
class child {
public:
    child(std::vector<std::string> command, std::vector<std::string> extra_environment) {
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
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child() { stop(SIGKILL); }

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

std::optional<long> high_water_kib(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return std::nullopt;
}

// Sends until the child answers on the platform's port. The bridge answers
// a stream with its ramp, ten commands a tenth of a second apart, and parks
// if telemetry stops meanwhile (half a second): so the datagrams go on, every
// 20 ms, until the ramp is over and the loop forwards; then what came back
// is drained.
bool knock(const udp::endpoint& inbound, udp::socket& sender, const pool& datagrams,
           rig::loopback_peer& platform, rig::loopback_peer& simulink, int ramp_commands) {
    constexpr double pace = 0.02;
    bool answered = false;
    for (int attempt = 0; attempt < knock_attempts && !answered; ++attempt) {
        sender.send_to(inbound, datagrams.front());
        answered = platform.receive(pace).has_value();
    }
    if (!answered) {
        return false;
    }
    int commands = 1;
    const auto ramp_over = std::chrono::steady_clock::now() +
                           std::chrono::duration<double>(rig_constants::ramp_length * rig_constants::ramp_pause + 0.2);
    while (ramp_commands > 0 && (commands < ramp_commands || std::chrono::steady_clock::now() < ramp_over)) {
        sender.send_to(inbound, datagrams.front());
        commands += platform.receive(pace) ? 1 : 0;
    }
    platform.drain(0.3);
    simulink.drain(0.0);
    return true;
}

block_figures run_block(const route& to, udp::socket& sender, const pool& datagrams,
                        const block_sizes& sizes, std::vector<double>& all_latencies) {
    std::vector<double> samples = latencies(to, sender, datagrams, sizes.latency_count);
    const double rate = throughput(to, sender, datagrams, sizes.throughput_count, sizes.window);
    all_latencies.insert(all_latencies.end(), samples.begin(), samples.end());
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
    return {.p50 = samples[samples.size() / 2] / 1000.0, .throughput = rate};
}

} // namespace

process_comparison compare_processes(udp::socket& sender, const pool& datagrams, const block_sizes& sizes) {
    process_comparison result;
    std::optional<rig::loopback_peer> platform_peer;
    std::optional<rig::loopback_peer> simulink_peer;
    try {
        platform_peer.emplace(rig_constants::platform_port);
        simulink_peer.emplace(rig_constants::simulink_port);
    } catch (const std::runtime_error& error) {
        result.skipped = error.what();
        return result;
    }
    rig::loopback_peer& platform = *platform_peer;
    rig::loopback_peer& simulink = *simulink_peer;
    std::uint16_t forwarder_port = 0;
    {
        rig::loopback_peer probe; // a port free a moment ago
        forwarder_port = probe.endpoint.port;
    }
    child bridge({TELEMETRY_BRIDGE_LOOPBACK}, {std::string("LD_PRELOAD=") + VIRTUAL_WHEEL_PRELOAD});
    child forwarder({BENCH_FORWARDER, std::to_string(forwarder_port), std::to_string(rig_constants::platform_port),
                     std::to_string(rig_constants::simulink_port)},
                    {});
    const route to_bridge{.inbound = rig::loopback(rig_constants::lfs_port), .platform = &platform.socket,
                          .simulink = &simulink.socket};
    const route to_forwarder{.inbound = rig::loopback(forwarder_port), .platform = &platform.socket,
                             .simulink = &simulink.socket};
    if (!knock(to_forwarder.inbound, sender, datagrams, platform, simulink, 0)) {
        result.skipped = "the forwarder process did not answer";
        return result;
    }
    if (!knock(to_bridge.inbound, sender, datagrams, platform, simulink, rig_constants::ramp_length)) {
        result.skipped = "the bridge process did not answer on 127.0.0.1:" + std::to_string(rig_constants::lfs_port);
        return result;
    }
    platform.socket.set_receive_timeout(5.0);
    simulink.socket.set_receive_timeout(5.0);
    for (const route* warm : {&to_forwarder, &to_bridge}) {
        latencies(*warm, sender, datagrams, std::max<std::size_t>(sizes.latency_count / 2, 1));
    }
    // Half blocks, twice as many: the bridge idles through two forwarder
    // blocks in a row (A B B A A B ...), which must stay well short of its
    // stall threshold, or it would park and ramp instead of forwarding.
    const block_sizes half{.rounds = 2 * sizes.rounds, .latency_count = std::max<std::size_t>(sizes.latency_count / 2, 1),
                           .throughput_count = std::max(sizes.throughput_count / 2, sizes.window),
                           .window = sizes.window};
    for (std::size_t round = 0; round < half.rounds; ++round) {
        // A B, then B A: neither always goes first after the other.
        if (round % 2 == 0) {
            result.forwarder.push_back(run_block(to_forwarder, sender, datagrams, half, result.forwarder_latencies));
            result.bridge.push_back(run_block(to_bridge, sender, datagrams, half, result.bridge_latencies));
        } else {
            result.bridge.push_back(run_block(to_bridge, sender, datagrams, half, result.bridge_latencies));
            result.forwarder.push_back(run_block(to_forwarder, sender, datagrams, half, result.forwarder_latencies));
        }
    }
    result.bridge_peak_kib = high_water_kib(bridge.pid());
    bridge.stop(SIGINT);
    forwarder.stop(SIGTERM);
    return result;
}

} // namespace bench
