// bridge-bench: the bridge next to a plain forwarder (plain POSIX calls,
// nothing of this project) and the socket-layer forwarder on loopback, its
// processing without I/O, its heap allocations per cycle and its peak memory,
// as one table; then the real executable against the plain forwarder as
// processes, on a core of their own and sharing it with a CPU-bound process.
// Google Benchmark's flags (--benchmark_*) pass through.
//   bridge-bench [--rounds N] [--latency N] [--throughput N] [--window N] [--smoke]
#include "allocation_counter.hpp"
#include "forwarders.hpp"
#include "processes.hpp"
#include "processing.hpp"
#include "sessions.hpp"
#include "incident_recorder.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct options {
    // Short rounds, so that a passing load on the machine hits every forwarder alike.
    std::size_t rounds = 20;
    std::size_t latency_count = 1000;     // per round and forwarder
    std::size_t throughput_count = 25000; // per round and forwarder
    std::size_t window = 32;              // datagrams in flight for throughput
    std::size_t allocation_cycles = 10000;
    std::size_t session_cycles = 40; // stall-park-resume cycles of about 50 ms
};

// Enough for the throughput window many times over; the kernel doubles it.
constexpr int socket_buffer_bytes = 1 << 20;

// The targets the table checks.
constexpr double p50_excess_target = 1.0;        // µs over the plain forwarder, at most
constexpr double throughput_ratio_target = 0.95; // of the plain forwarder's, at least
constexpr double processing_target = 150.0;      // ns per datagram, at most
constexpr double recorder_target = 50.0;         // ns per datagram the incident recorder adds, at most
// 10 MiB, and the incident recorder's ring at most, which it fills as it goes.
constexpr long peak_memory_target_kib = 10 * 1024 + static_cast<long>(incident::ring_bytes / 1024);
constexpr double contended_throughput_target = 1.3; // of the plain forwarder's, with a CPU-bound process

std::size_t parse_count(std::string_view text) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0) {
        throw std::invalid_argument("not a positive count: " + std::string(text));
    }
    return value;
}

options parse_options(int argc, char** argv) {
    options chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--smoke") {
            chosen = {.rounds = 2,
                      .latency_count = 200,
                      .throughput_count = 2000,
                      .window = 32,
                      .allocation_cycles = 500,
                      .session_cycles = 5};
            continue;
        }
        if (i + 1 >= argc) {
            throw std::invalid_argument("unknown option or missing value: " + std::string(flag));
        }
        const std::size_t value = parse_count(argv[++i]);
        if (flag == "--rounds") {
            chosen.rounds = value;
        } else if (flag == "--latency") {
            chosen.latency_count = value;
        } else if (flag == "--throughput") {
            chosen.throughput_count = value;
        } else if (flag == "--window") {
            chosen.window = value;
        } else {
            throw std::invalid_argument("unknown option: " + std::string(flag));
        }
    }
    return chosen;
}

using bench::figures_of;
using bench::latency_figures;
using bench::median;

bench::block_sizes sizes_of(const options& chosen) {
    return {.rounds = chosen.rounds,
            .latency_count = chosen.latency_count,
            .throughput_count = chosen.throughput_count,
            .window = chosen.window};
}

double median_throughput(const std::vector<bench::block_figures>& rounds) {
    std::vector<double> values;
    for (const bench::block_figures& round : rounds) {
        values.push_back(round.throughput);
    }
    return median(values);
}

// A forwarder's figures, round by round, and all its latency samples pooled.
struct subject_results : bench::process_blocks {
    std::string name;
};

// How one forwarder compares with the plain one, round by round: the medians
// of the per-round ratios and differences, and their spread.
struct comparison {
    double p50_excess = 0.0; // µs
    double throughput_ratio = 0.0;
    double least_excess = 0.0, most_excess = 0.0;
    double least_ratio = 0.0, most_ratio = 0.0;
};

comparison compare(const std::vector<bench::block_figures>& plain, const std::vector<bench::block_figures>& other) {
    std::vector<double> excesses;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < plain.size() && i < other.size(); ++i) {
        excesses.push_back(other[i].p50 - plain[i].p50);
        ratios.push_back(other[i].throughput / plain[i].throughput);
    }
    if (excesses.empty()) {
        return {};
    }
    const auto [least_excess, most_excess] = std::minmax_element(excesses.begin(), excesses.end());
    const auto [least_ratio, most_ratio] = std::minmax_element(ratios.begin(), ratios.end());
    return {.p50_excess = median(excesses),
            .throughput_ratio = median(ratios),
            .least_excess = *least_excess,
            .most_excess = *most_excess,
            .least_ratio = *least_ratio,
            .most_ratio = *most_ratio};
}

// Allocations of a bridge thread over `cycles` datagrams, after a warm-up.
allocation_counter::counts count_allocations(controller_functions::rig_devices& devices, double report_period,
                                             udp::socket& sender, const bench::pool& datagrams, std::size_t cycles) {
    bench::forwarder subject(bench::kind::bridge, devices, report_period, socket_buffer_bytes, sender);
    bench::latencies(subject.where(), sender, datagrams, 100);
    const allocation_counter::counts before = allocation_counter::snapshot();
    bench::latencies(subject.where(), sender, datagrams, cycles);
    return allocation_counter::snapshot() - before;
}

// The processor as /proc/cpuinfo names it, how many of its cores this process may use
// and the load average over the last minute.
std::string machine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown processor";
    while (std::getline(cpuinfo, line)) {
        if (line.starts_with("model name")) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::ifstream loadavg("/proc/loadavg");
    std::string load = "?";
    loadavg >> load;
    return model + ", " + std::to_string(bench::given_cpu_count()) + " of its " +
           std::to_string(std::thread::hardware_concurrency()) + " cores, load " + load;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string signed_fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.*f", decimals, value);
    return text;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

void row(const std::string& figure, const std::string& plain, const std::string& other, const std::string& ratio,
         const std::string& target = "", const std::string& verdict_text = "") {
    std::printf("%-42s %10s %12s %20s %22s  %s\n", figure.c_str(), plain.c_str(), other.c_str(), ratio.c_str(),
                target.c_str(), verdict_text.c_str());
}

// The spread of the per-round figures behind the medians.
void print_spread(const comparison& against) {
    std::printf("  over the rounds: p50 difference %s to %s µs, throughput ratio %s to %s\n",
                signed_fixed(against.least_excess, 2).c_str(), signed_fixed(against.most_excess, 2).c_str(),
                fixed(against.least_ratio, 3).c_str(), fixed(against.most_ratio, 3).c_str());
}

std::string throughput_label(const options& chosen) {
    return "throughput (datagrams/s, " + std::to_string(chosen.window) + " in flight)";
}

// Where a comparison was run: in process, with the latency's maximum; as
// processes on a quiet core; or beside a CPU-bound process, where the bridge
// is held to the plain forwarder's p99 and to more throughput than it rather
// than to its p50 and throughput.
enum class setting { in_process, processes, contended };

// The latency and throughput rows of `other` against the plain forwarder.
void comparison_rows(const std::string& name, const bench::process_blocks& plain, const bench::process_blocks& other,
                     const options& chosen, setting where) {
    const latency_figures a = figures_of(plain.latencies);
    const latency_figures b = figures_of(other.latencies);
    const comparison against = compare(plain.blocks, other.blocks);
    const bool contended = where == setting::contended;
    const double throughput_target = contended ? contended_throughput_target : throughput_ratio_target;
    row("figure", "plain", name, name + "÷plain", "target");
    row("latency p50 (µs)", fixed(a.p50, 1), fixed(b.p50, 1), signed_fixed(against.p50_excess, 2) + " µs",
        contended ? "" : "+" + fixed(p50_excess_target, 0) + " µs at most",
        contended ? "" : verdict(against.p50_excess <= p50_excess_target));
    row("latency p99 (µs)", fixed(a.p99, 1), fixed(b.p99, 1), fixed(b.p99 / a.p99, 3),
        contended ? "plain's at most" : "", contended ? verdict(b.p99 <= a.p99) : "");
    if (where == setting::in_process) {
        row("latency max (µs)", fixed(a.max, 1), fixed(b.max, 1), fixed(b.max / a.max, 3));
    }
    row(throughput_label(chosen), fixed(median_throughput(plain.blocks), 0), fixed(median_throughput(other.blocks), 0),
        fixed(against.throughput_ratio, 3), fixed(throughput_target, 2) + " at least",
        verdict(against.throughput_ratio >= throughput_target));
    print_spread(against);
}

void socket_layer_rows(const subject_results& plain, const subject_results& layer) {
    const comparison against = compare(plain.blocks, layer.blocks);
    std::printf("\nThe socket layer alone (one receive and two sends through udp::socket), against the plain "
                "forwarder:\np50 %s µs, p99 %s µs (plain %s), throughput ratio %s (%s to %s over the rounds).\n",
                signed_fixed(against.p50_excess, 2).c_str(), fixed(figures_of(layer.latencies).p99, 1).c_str(),
                fixed(figures_of(plain.latencies).p99, 1).c_str(), fixed(against.throughput_ratio, 3).c_str(),
                fixed(against.least_ratio, 3).c_str(), fixed(against.most_ratio, 3).c_str());
}

struct bridge_costs {
    bench::stage_times processing;
    allocation_counter::counts steady;
    allocation_counter::counts reporting;
    bench::session_allocations sessions;
    std::size_t cycles = 0;
    rusage own{};
};

void cost_rows(const bridge_costs& costs, const bench::process_comparison& processes) {
    const auto stage = [&](const char* name, const char* label) {
        const auto found = costs.processing.find(name);
        row(label, "", found != costs.processing.end() ? fixed(found->second, 1) : "-", "");
    };
    stage("decode", "  decode (ns)");
    stage("wheel_read", "  wheel read (ns)");
    stage("wheel_refresh", "  wheel refresh, once per ms (ns)");
    stage("transforms", "  transforms (ns)");
    stage("conditioning", "  conditioning (ns)");
    stage("packing", "  packing (ns)");
    const auto cycle = costs.processing.find("cycle");
    row("processing per datagram (ns)", "", cycle != costs.processing.end() ? fixed(cycle->second, 1) : "-", "",
        fixed(processing_target, 0) + " at most",
        verdict(cycle != costs.processing.end() && cycle->second <= processing_target));
    const auto recorder = costs.processing.find("recorder");
    row("incident recorder per datagram (ns)", "",
        recorder != costs.processing.end() ? fixed(recorder->second, 1) : "-", "",
        fixed(recorder_target, 0) + " at most",
        verdict(recorder != costs.processing.end() && recorder->second <= recorder_target));
    const double cycles = static_cast<double>(costs.cycles);
    row("heap allocations per cycle", "", fixed(static_cast<double>(costs.steady.total()) / cycles, 3), "", "0",
        verdict(costs.steady.total() == 0));
    row("  of them SDL's", "", fixed(static_cast<double>(costs.steady.sdl) / cycles, 3), "");
    row("heap allocations per report cycle", "", fixed(static_cast<double>(costs.reporting.total()) / cycles, 3), "",
        "0", verdict(costs.reporting.total() == 0));
    row("heap allocations, parks and ramps", "",
        fixed(static_cast<double>(costs.sessions.counts.total()) / static_cast<double>(costs.sessions.datagrams), 3),
        "", "0", verdict(costs.sessions.counts.total() == 0));
    row("  over datagrams, parks", "",
        std::to_string(costs.sessions.datagrams) + ", " + std::to_string(costs.sessions.parks), "");
    if (processes.bridge_peak_kib) {
        row("peak memory, bridge process (KiB)", "", std::to_string(*processes.bridge_peak_kib), "",
            std::to_string(peak_memory_target_kib) + " at most",
            verdict(*processes.bridge_peak_kib <= peak_memory_target_kib));
    } else {
        row("peak memory, bridge process (KiB)", "", "-", "", std::to_string(peak_memory_target_kib) + " at most");
    }
    row("  of it not pages of its files (KiB)", "",
        processes.bridge_anonymous_kib ? std::to_string(*processes.bridge_anonymous_kib) : "-", "");
    row("peak memory, this benchmark (KiB)", "", std::to_string(costs.own.ru_maxrss), "");
}

void print_processes(const bench::process_comparison& processes, const options& chosen) {
    std::printf("\nThe real telemetry-bridge executable (127.0.0.1 built in, a virtual wheel preloaded) against the "
                "plain\nforwarder as a process, both on one core: %zu rounds, A B then B A; the bridge kept in its "
                "loop\nby a datagram every 0.1 s while the plain forwarder's block runs.\n",
                chosen.rounds);
    if (!processes.skipped.empty()) {
        std::printf("Not run: %s.\n", processes.skipped.c_str());
        return;
    }
    std::printf("The bridge's console: %s\n\n",
                processes.bridge_scheduling.empty() ? "(no scheduling line)" : processes.bridge_scheduling.c_str());
    comparison_rows("bridge", processes.plain, processes.bridge, chosen, setting::processes);
    std::printf("\nThe same with a CPU-bound process on that core (the simulator on a busy PC); the plain forwarder "
                "has the\nsystem's default scheduling, the bridge what it raised itself:\n\n");
    if (!processes.contention_skipped.empty()) {
        std::printf("Not run: %s.\n", processes.contention_skipped.c_str());
        return;
    }
    comparison_rows("bridge", processes.plain_contended, processes.bridge_contended, chosen, setting::contended);
}

struct in_process_results {
    subject_results plain;
    subject_results layer;
    subject_results bridge;
};

// Rounds of the plain forwarder, the socket layer and the bridge, each
// forwarder's block after the others', in an order that turns each round.
in_process_results run_in_process(controller_functions::rig_devices& devices, udp::socket& sender,
                                  const bench::pool& datagrams, const options& chosen) {
    in_process_results results;
    results.plain.name = "the plain forwarder";
    results.layer.name = "the socket-layer forwarder";
    results.bridge.name = "the bridge";
    bench::forwarder plain(bench::kind::plain, devices, 0.5, socket_buffer_bytes, sender);
    bench::forwarder layer(bench::kind::socket_layer, devices, 0.5, socket_buffer_bytes, sender);
    bench::forwarder bridge(bench::kind::bridge, devices, 0.5, socket_buffer_bytes, sender);
    const std::array<std::pair<bench::forwarder*, subject_results*>, 3> subjects{
        {{&plain, &results.plain}, {&layer, &results.layer}, {&bridge, &results.bridge}}};
    for (const auto& [subject, ignored] : subjects) {
        bench::latencies(subject->where(), sender, datagrams, chosen.latency_count / 2);
    }
    for (std::size_t round = 0; round < chosen.rounds; ++round) {
        for (std::size_t turn = 0; turn < subjects.size(); ++turn) {
            const auto& [subject, into] = subjects[(round + turn) % subjects.size()];
            bench::run_block(subject->where(), sender, datagrams, sizes_of(chosen), *into, into->name + ", in process");
        }
    }
    return results;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        allocation_counter::install_sdl_counter();
        const options chosen = parse_options(argc, argv);
        const udp::network_session network;
        const rig::sdl_joysticks joysticks;
        rig::virtual_joystick wheel_device{std::string(controller_functions::wheel_name)};
        const rig::virtual_joystick emulator{std::string(controller_functions::emulator_name)};
        wheel_device.set_axis(0, -12000);
        wheel_device.set_axis(1, 20000);
        wheel_device.set_axis(3, 32767);
        wheel_device.set_button(1, true);
        bench::discard_buffer discarded;
        std::ostream quiet(&discarded);
        controller_functions::rig_devices devices = controller_functions::start_rig_devices(quiet);
        const bench::pool datagrams = bench::telemetry_pool(4096);

        bridge_costs costs;
        costs.processing = bench::measure_processing(devices, datagrams);
        costs.cycles = chosen.allocation_cycles;
        bench::pin_driver();
        udp::socket sender = udp::socket::open();
        const in_process_results in_process = run_in_process(devices, sender, datagrams, chosen);
        costs.steady = count_allocations(devices, 1e9, sender, datagrams, chosen.allocation_cycles);
        costs.reporting = count_allocations(devices, 0.0, sender, datagrams, chosen.allocation_cycles);
        costs.sessions = bench::count_session_allocations(devices, datagrams, chosen.session_cycles);
        const bench::process_comparison processes = bench::compare_processes(sender, datagrams, sizes_of(chosen));
        getrusage(RUSAGE_SELF, &costs.own);

        std::printf("\nTelemetry bridge against a plain forwarder on loopback (%s): %zu rounds, interleaved;\n"
                    "ratios and differences are medians over rounds, latencies pooled over %zu datagrams per "
                    "forwarder.\n\n",
                    machine().c_str(), chosen.rounds, chosen.rounds * chosen.latency_count);
        comparison_rows("bridge", in_process.plain, in_process.bridge, chosen, setting::in_process);
        cost_rows(costs, processes);
        socket_layer_rows(in_process.plain, in_process.layer);
        print_processes(processes, chosen);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bridge-bench: " << error.what() << '\n';
        return 1;
    }
}
