// bridge-bench: the bridge next to a plain forwarder (plain POSIX calls,
// nothing of this project) and the socket-layer forwarder on loopback, its
// processing without I/O, its heap allocations per cycle and its peak memory,
// as one table; then the real executable against the plain forwarder as
// processes, on a core of their own and sharing it with a CPU-bound process,
// under a flood and at the rig's own rates. Google Benchmark's flags
// (--benchmark_*) pass through.
//   bridge-bench [--rounds N] [--latency N] [--throughput N] [--window N] [--smoke]
//                [--rig-rate] [--rig-rounds N] [--rig-block-ms N] [--rate HZ]...
//                [--bridge PATH] [--bridge-argument ARG]...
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
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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
    // The rig's own rates: rounds of a block a second at each, as processes only.
    bool rig_rate_only = false;
    std::size_t rig_rounds = 10;
    std::vector<double> rates{60.0, 100.0, 250.0};
    double rig_block_seconds = 1.0;
    // The executable and its arguments: another build for an experiment, --priority normal.
    std::vector<std::string> bridge_command{TELEMETRY_BRIDGE_LOOPBACK};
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
constexpr double rig_target_rate = 100.0;           // datagrams a second, where the p99 is held to plain's and
constexpr double rig_p50_excess_target = 3.0;       // the p50 to this many µs over it, at most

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
    bool rates_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--smoke") {
            chosen.rounds = 2;
            chosen.latency_count = 200;
            chosen.throughput_count = 2000;
            chosen.allocation_cycles = 500;
            chosen.session_cycles = 5;
            chosen.rig_rounds = 1;
            chosen.rig_block_seconds = 0.1;
            continue;
        }
        if (flag == "--rig-rate") {
            chosen.rig_rate_only = true;
            continue;
        }
        if (i + 1 >= argc) {
            throw std::invalid_argument("unknown option or missing value: " + std::string(flag));
        }
        const std::string_view text = argv[++i];
        if (flag == "--bridge") {
            chosen.bridge_command.front() = text;
        } else if (flag == "--bridge-argument") {
            chosen.bridge_command.emplace_back(text);
        } else if (flag == "--rate") {
            if (!std::exchange(rates_given, true)) {
                chosen.rates.clear();
            }
            chosen.rates.push_back(static_cast<double>(parse_count(text)));
        } else if (flag == "--rounds") {
            chosen.rounds = parse_count(text);
        } else if (flag == "--latency") {
            chosen.latency_count = parse_count(text);
        } else if (flag == "--throughput") {
            chosen.throughput_count = parse_count(text);
        } else if (flag == "--window") {
            chosen.window = parse_count(text);
        } else if (flag == "--rig-rounds") {
            chosen.rig_rounds = parse_count(text);
        } else if (flag == "--rig-block-ms") {
            chosen.rig_block_seconds = static_cast<double>(parse_count(text)) / 1000.0;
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

bench::paced_sizes paced_of(const options& chosen) {
    return {.rounds = chosen.rig_rounds, .rates = chosen.rates, .block_seconds = chosen.rig_block_seconds};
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
        // Paced blocks measure no throughput; their ratios stay 0.
        ratios.push_back(plain[i].throughput > 0.0 ? other[i].throughput / plain[i].throughput : 0.0);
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
void print_spread(const comparison& against, bool with_throughput) {
    std::printf("  over the rounds: p50 difference %s to %s µs", signed_fixed(against.least_excess, 2).c_str(),
                signed_fixed(against.most_excess, 2).c_str());
    if (with_throughput) {
        std::printf(", throughput ratio %s to %s", fixed(against.least_ratio, 3).c_str(),
                    fixed(against.most_ratio, 3).c_str());
    }
    std::printf("\n");
}

std::string throughput_label(const options& chosen) {
    return "throughput (datagrams/s, " + std::to_string(chosen.window) + " in flight)";
}

// Where a comparison was run: in process, with the latency's maximum; as
// processes on a quiet core; beside a CPU-bound process, where the bridge
// is held to the plain forwarder's p99 and to more throughput than it rather
// than to its p50 and throughput; or as processes at the rig's own rate,
// alone or beside a CPU-bound process, where only round trips are measured.
enum class setting { in_process, processes, contended, paced, paced_contended };

void header_row(const std::string& name) { row("figure", "plain", name, name + "÷plain", "target"); }

// The latency rows of `other` against the plain forwarder, and under a flood
// the throughput's; `rate` names the rate of paced blocks.
void comparison_rows(const std::string& name, const bench::process_blocks& plain, const bench::process_blocks& other,
                     const options& chosen, setting where, double rate = 0.0) {
    const latency_figures a = figures_of(plain.latencies);
    const latency_figures b = figures_of(other.latencies);
    const comparison against = compare(plain.blocks, other.blocks);
    const bool paced = where == setting::paced || where == setting::paced_contended;
    const bool contended = where == setting::contended;
    // At the rig's rate the targets are for a quiet core at 100 Hz.
    const bool rig_targets = where == setting::paced && rate == rig_target_rate;
    const std::string prefix = paced ? fixed(rate, 0) + " Hz: round trip " : "latency ";
    if (!paced) {
        header_row(name);
    }
    const double p50_target = paced ? rig_p50_excess_target : p50_excess_target;
    const bool p50_held = paced ? rig_targets : !contended;
    row(prefix + "p50 (µs)", fixed(a.p50, 1), fixed(b.p50, 1), signed_fixed(against.p50_excess, 2) + " µs",
        p50_held ? "+" + fixed(p50_target, 0) + " µs at most" : "",
        p50_held ? verdict(against.p50_excess <= p50_target) : "");
    const bool p99_held = contended || rig_targets;
    row(prefix + "p99 (µs)", fixed(a.p99, 1), fixed(b.p99, 1), fixed(b.p99 / a.p99, 3),
        p99_held ? "plain's at most" : "", p99_held ? verdict(b.p99 <= a.p99) : "");
    if (where == setting::in_process || paced) {
        row(prefix + "max (µs)", fixed(a.max, 1), fixed(b.max, 1), fixed(b.max / a.max, 3));
    }
    if (!paced) {
        const double throughput_target = contended ? contended_throughput_target : throughput_ratio_target;
        row(throughput_label(chosen), fixed(median_throughput(plain.blocks), 0),
            fixed(median_throughput(other.blocks), 0), fixed(against.throughput_ratio, 3),
            fixed(throughput_target, 2) + " at least", verdict(against.throughput_ratio >= throughput_target));
    }
    print_spread(against, !paced);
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
    stage("wheel_refresh", "  wheel refresh, on the reader's thread (ns)");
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

std::string joined(const std::vector<std::string>& words, const std::string& between) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : between) + word;
    }
    return text;
}

// Under a flood, alone on the core and beside a CPU-bound process.
void print_flood(const bench::process_comparison& processes, const options& chosen) {
    std::printf("\nUnder a flood: %zu rounds of the in-process blocks' sizes.\n\n", chosen.rounds);
    comparison_rows("bridge", processes.alone.plain, processes.alone.bridge, chosen, setting::processes);
    std::printf("\nThe same with a CPU-bound process on that core (the simulator on a busy PC); the plain forwarder "
                "has the\nsystem's default scheduling, the bridge what it raised itself:\n\n");
    if (!processes.contention_skipped.empty()) {
        std::printf("Not run: %s.\n", processes.contention_skipped.c_str());
        return;
    }
    comparison_rows("bridge", processes.contended.plain, processes.contended.bridge, chosen, setting::contended);
}

// At the rig's own rates, alone on the core and beside a CPU-bound process.
void print_paced(const bench::process_comparison& processes, const options& chosen) {
    std::vector<std::string> rates;
    for (const double rate : chosen.rates) {
        rates.push_back(fixed(rate, 0));
    }
    std::printf("\nAt the rig's own rate: %zu rounds of a %s s block at each of %s datagrams a second, A B then "
                "B A;\neach datagram on its beat, so that both sleep between datagrams. A round trip is from the "
                "send\nuntil both outputs are in.\n\n",
                chosen.rig_rounds, fixed(chosen.rig_block_seconds, 2).c_str(), joined(rates, ", ").c_str());
    const auto rows = [&](bool contended) {
        header_row("bridge");
        for (const bench::paced_blocks& rate : processes.paced) {
            const bench::pair_blocks& blocks = contended ? rate.contended : rate.alone;
            comparison_rows("bridge", blocks.plain, blocks.bridge, chosen,
                            contended ? setting::paced_contended : setting::paced, rate.rate);
        }
    };
    rows(false);
    std::printf("\nThe same with a CPU-bound process on that core:\n\n");
    if (!processes.contention_skipped.empty()) {
        std::printf("Not run: %s.\n", processes.contention_skipped.c_str());
        return;
    }
    rows(true);
}

void print_processes(const bench::process_comparison& processes, const options& chosen) {
    std::printf("\nThe real telemetry-bridge executable (on loopback, a virtual wheel preloaded) against the "
                "plain\nforwarder as a process, both on one core, in alternating blocks; the bridge kept in its "
                "loop by a\ndatagram every 0.1 s while the plain forwarder's block runs.\n");
    if (!processes.skipped.empty()) {
        std::printf("Not run: %s.\n", processes.skipped.c_str());
        return;
    }
    if (chosen.bridge_command != std::vector<std::string>{TELEMETRY_BRIDGE_LOOPBACK}) {
        std::printf("The bridge run as: %s\n", joined(chosen.bridge_command, " ").c_str());
    }
    std::printf("The bridge's console: %s\n",
                processes.bridge_scheduling.empty() ? "(no scheduling line)" : processes.bridge_scheduling.c_str());
    if (!chosen.rig_rate_only) {
        print_flood(processes, chosen);
    }
    print_paced(processes, chosen);
}

// Each forwarder warmed up, then rounds of their blocks, one after the
// other, in an order that turns each round.
void interleave(std::span<const std::pair<bench::forwarder*, subject_results*>> subjects, udp::socket& sender,
                const bench::pool& datagrams, const options& chosen) {
    for (const auto& [subject, ignored] : subjects) {
        bench::latencies(subject->where(), sender, datagrams, chosen.latency_count / 2);
    }
    for (std::size_t round = 0; round < chosen.rounds; ++round) {
        for (std::size_t turn = 0; turn < subjects.size(); ++turn) {
            const auto& [subject, into] = subjects[(round + turn) % subjects.size()];
            bench::run_block(subject->where(), sender, datagrams, sizes_of(chosen), *into, into->name + ", in process");
        }
    }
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
    interleave(subjects, sender, datagrams, chosen);
    return results;
}

// With two relay destinations: the bridge against a plain forwarder that
// makes the same four sends a datagram, in process, interleaved.
struct relay_results {
    subject_results plain;
    subject_results bridge;
};

relay_results run_relayed(controller_functions::rig_devices& devices, udp::socket& sender, const bench::pool& datagrams,
                          const options& chosen) {
    constexpr std::size_t destinations = 2;
    relay_results results;
    results.plain.name = "the plain forwarder, four sends";
    results.bridge.name = "the bridge, relaying to two";
    bench::forwarder plain(bench::kind::plain, devices, 0.5, socket_buffer_bytes, sender, destinations);
    bench::forwarder bridge(bench::kind::bridge, devices, 0.5, socket_buffer_bytes, sender, destinations);
    const std::array<std::pair<bench::forwarder*, subject_results*>, 2> subjects{
        {{&plain, &results.plain}, {&bridge, &results.bridge}}};
    interleave(subjects, sender, datagrams, chosen);
    return results;
}

// Only the processes at the rig's own rates.
void print_rig_rate(const options& chosen, const bench::pool& datagrams) {
    bench::pin_driver();
    udp::socket sender = udp::socket::open();
    bench::block_sizes no_flood = sizes_of(chosen);
    no_flood.rounds = 0; // its latency count still sizes the warm-up
    const bench::process_comparison processes =
        bench::compare_processes(sender, datagrams, no_flood, paced_of(chosen), chosen.bridge_command);
    std::printf("\nTelemetry bridge against a plain forwarder on loopback (%s).\n", machine().c_str());
    print_processes(processes, chosen);
}

// The whole table: in process, the costs, the processes.
void print_all(const options& chosen, controller_functions::rig_devices& devices, const bench::pool& datagrams) {
    bridge_costs costs;
    costs.processing = bench::measure_processing(devices, datagrams);
    costs.cycles = chosen.allocation_cycles;
    bench::pin_driver();
    udp::socket sender = udp::socket::open();
    const in_process_results in_process = run_in_process(devices, sender, datagrams, chosen);
    const relay_results relayed = run_relayed(devices, sender, datagrams, chosen);
    costs.steady = count_allocations(devices, 1e9, sender, datagrams, chosen.allocation_cycles);
    costs.reporting = count_allocations(devices, 0.0, sender, datagrams, chosen.allocation_cycles);
    costs.sessions = bench::count_session_allocations(devices, datagrams, chosen.session_cycles);
    const bench::process_comparison processes =
        bench::compare_processes(sender, datagrams, sizes_of(chosen), paced_of(chosen), chosen.bridge_command);
    getrusage(RUSAGE_SELF, &costs.own);

    std::printf("\nTelemetry bridge against a plain forwarder on loopback (%s): %zu rounds, interleaved;\n"
                "ratios and differences are medians over rounds, latencies pooled over %zu datagrams per "
                "forwarder.\n\n",
                machine().c_str(), chosen.rounds, chosen.rounds * chosen.latency_count);
    comparison_rows("bridge", in_process.plain, in_process.bridge, chosen, setting::in_process);
    cost_rows(costs, processes);
    socket_layer_rows(in_process.plain, in_process.layer);
    std::printf("\nRelaying to two destinations, against a plain forwarder that makes the same four sends a "
                "datagram, in process:\n");
    comparison_rows("bridge", relayed.plain, relayed.bridge, chosen, setting::in_process);
    print_processes(processes, chosen);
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

        if (chosen.rig_rate_only) {
            print_rig_rate(chosen, datagrams);
        } else {
            print_all(chosen, devices, datagrams);
        }
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bridge-bench: " << error.what() << '\n';
        return 1;
    }
}
