// bridge-bench: the bridge next to a yardstick forwarder on loopback, its
// processing without I/O, its heap allocations per cycle and its peak memory,
// as one table; then the real executable against the yardstick as processes. Google Benchmark's flags (--benchmark_*) pass through.
//   bridge-bench [--rounds N] [--latency N] [--throughput N] [--window N] [--smoke]
#include "allocation_counter.hpp"
#include "forwarders.hpp"
#include "processes.hpp"
#include "processing.hpp"
#include "sessions.hpp"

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
    // Short rounds, so that a passing load on the machine hits both forwarders alike.
    std::size_t rounds = 20;
    std::size_t latency_count = 1000;     // per round and forwarder
    std::size_t throughput_count = 25000; // per round and forwarder
    std::size_t window = 32;              // datagrams in flight for throughput
    std::size_t allocation_cycles = 10000;
    std::size_t session_cycles = 40; // stall-park-resume cycles of about 50 ms
};

// Enough for the throughput window many times over; the kernel doubles it.
constexpr int socket_buffer_bytes = 1 << 20;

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
            chosen = {.rounds = 2, .latency_count = 200, .throughput_count = 2000, .window = 32,
                      .allocation_cycles = 500, .session_cycles = 5};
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

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

struct latency_figures {
    double p50 = 0.0, p99 = 0.0, max = 0.0; // microseconds
};

latency_figures figures_of(const std::vector<double>& nanoseconds) {
    return {.p50 = percentile(nanoseconds, 0.50) / 1000.0,
            .p99 = percentile(nanoseconds, 0.99) / 1000.0,
            .max = percentile(nanoseconds, 1.0) / 1000.0};
}

struct round_results {
    latency_figures latency;
    double throughput = 0.0;
};

// Per forwarder: every round's figures and all latency samples pooled.
struct subject_results {
    std::vector<round_results> rounds;
    std::vector<double> all_latencies;
    std::vector<double> all_throughputs;
};

void run_round(bench::forwarder& subject, udp::socket& sender, const bench::pool& datagrams,
               const options& chosen, subject_results& results) {
    const bench::route to = subject.where();
    const std::vector<double> samples = bench::latencies(to, sender, datagrams, chosen.latency_count);
    const double rate = bench::throughput(to, sender, datagrams, chosen.throughput_count, chosen.window);
    results.rounds.push_back({.latency = figures_of(samples), .throughput = rate});
    results.all_latencies.insert(results.all_latencies.end(), samples.begin(), samples.end());
    results.all_throughputs.push_back(rate);
}

template <typename Figure>
std::vector<double> per_round(const subject_results& a, const subject_results& b, Figure figure) {
    std::vector<double> values;
    for (std::size_t i = 0; i < a.rounds.size(); ++i) {
        values.push_back(figure(a.rounds[i], b.rounds[i]));
    }
    return values;
}

// Allocations of a bridge thread over `cycles` datagrams, after a warm-up.
allocation_counter::counts count_allocations(controller_functions::wheel_input& wheel,
                                             double report_period, udp::socket& sender,
                                             const bench::pool& datagrams, std::size_t cycles) {
    bench::forwarder subject(bench::kind::bridge, wheel, report_period, socket_buffer_bytes);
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

void row(const std::string& figure, const std::string& yardstick, const std::string& bridge,
         const std::string& ratio, const std::string& target, const std::string& verdict) {
    std::printf("%-34s %12s %12s %20s %18s  %s\n", figure.c_str(), yardstick.c_str(),
                bridge.c_str(), ratio.c_str(), target.c_str(), verdict.c_str());
}

std::string signed_fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.*f", decimals, value);
    return text;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The spread of the per-round figures behind the medians.
void print_spread(const std::vector<double>& excesses, const std::vector<double>& ratios) {
    const auto [least_excess, most_excess] = std::minmax_element(excesses.begin(), excesses.end());
    const auto [least_ratio, most_ratio] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("\nOver the rounds: p50 difference %s to %s µs, throughput ratio %s to %s.\n",
                signed_fixed(*least_excess, 2).c_str(), signed_fixed(*most_excess, 2).c_str(),
                fixed(*least_ratio, 3).c_str(), fixed(*most_ratio, 3).c_str());
}

void print_processes(const bench::process_comparison& processes, const options& chosen) {
    std::printf("\nThe real telemetry-bridge executable (127.0.0.1 built in, a virtual wheel preloaded) "
                "against the\nyardstick as a process, both on one core: %zu rounds of two half-size blocks, "
                "A B B A ...\n\n",
                2 * chosen.rounds);
    if (!processes.skipped.empty()) {
        std::printf("Not run: %s.\n", processes.skipped.c_str());
        return;
    }
    std::vector<double> ratios;
    std::vector<double> excesses;
    for (std::size_t i = 0; i < processes.bridge.size(); ++i) {
        ratios.push_back(processes.bridge[i].throughput / processes.forwarder[i].throughput);
        excesses.push_back(processes.bridge[i].p50 - processes.forwarder[i].p50);
    }
    const latency_figures a = figures_of(processes.forwarder_latencies);
    const latency_figures b = figures_of(processes.bridge_latencies);
    const double ratio = median(ratios);
    const double excess = median(excesses);
    const auto throughputs = [](const std::vector<bench::block_figures>& blocks) {
        std::vector<double> values;
        for (const bench::block_figures& block : blocks) {
            values.push_back(block.throughput);
        }
        return median(values);
    };
    row("figure", "forwarder", "bridge", "bridge÷forwarder", "target", "");
    row("latency p50 (µs)", fixed(a.p50, 1), fixed(b.p50, 1), signed_fixed(excess, 2) + " µs",
        "+2 µs at most", verdict(excess <= 2.0));
    row("latency p99 (µs)", fixed(a.p99, 1), fixed(b.p99, 1), "", "", "");
    row("throughput (datagrams/s, " + std::to_string(chosen.window) + " in flight)",
        fixed(throughputs(processes.forwarder), 0), fixed(throughputs(processes.bridge), 0),
        fixed(ratio, 3), "0.95 at least", verdict(ratio >= 0.95));
    print_spread(excesses, ratios);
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
        controller_functions::wheel_input wheel = controller_functions::start_wheel_input(quiet);
        const bench::pool datagrams = bench::telemetry_pool(4096);

        const bench::stage_times processing = bench::measure_processing(wheel, datagrams);

        bench::pin_driver();
        udp::socket sender = udp::socket::open();
        subject_results yardstick_results;
        subject_results bridge_results;
        {
            bench::forwarder yardstick(bench::kind::yardstick, wheel, 0.5, socket_buffer_bytes);
            bench::forwarder bridge(bench::kind::bridge, wheel, 0.5, socket_buffer_bytes);
            for (bench::forwarder* warm : {&yardstick, &bridge}) {
                bench::latencies(warm->where(), sender, datagrams, chosen.latency_count / 2);
            }
            for (std::size_t round = 0; round < chosen.rounds; ++round) {
                run_round(yardstick, sender, datagrams, chosen, yardstick_results);
                run_round(bridge, sender, datagrams, chosen, bridge_results);
            }
        }
        const allocation_counter::counts steady =
            count_allocations(wheel, 1e9, sender, datagrams, chosen.allocation_cycles);
        const allocation_counter::counts reporting =
            count_allocations(wheel, 0.0, sender, datagrams, chosen.allocation_cycles);
        const bench::session_allocations sessions =
            bench::count_session_allocations(wheel, datagrams, chosen.session_cycles);
        const bench::process_comparison processes = bench::compare_processes(
            sender, datagrams,
            {.rounds = chosen.rounds, .latency_count = chosen.latency_count,
             .throughput_count = chosen.throughput_count, .window = chosen.window});
        rusage own{};
        getrusage(RUSAGE_SELF, &own);

        const latency_figures a = figures_of(yardstick_results.all_latencies);
        const latency_figures b = figures_of(bridge_results.all_latencies);
        const auto ratios_of = [&](auto figure) {
            return per_round(yardstick_results, bridge_results,
                             [&](const round_results& x, const round_results& y) { return figure(y) / figure(x); });
        };
        const auto ratio_of = [&](auto figure) { return median(ratios_of(figure)); };
        const double p50_ratio = ratio_of([](const round_results& r) { return r.latency.p50; });
        const double p99_ratio = ratio_of([](const round_results& r) { return r.latency.p99; });
        const double max_ratio = ratio_of([](const round_results& r) { return r.latency.max; });
        const std::vector<double> p50_excesses = per_round(
            yardstick_results, bridge_results,
            [](const round_results& x, const round_results& y) { return y.latency.p50 - x.latency.p50; });
        const double p50_excess = median(p50_excesses);
        const std::vector<double> throughput_ratios =
            ratios_of([](const round_results& r) { return r.throughput; });
        const double throughput_ratio = median(throughput_ratios);
        const double cycles = static_cast<double>(chosen.allocation_cycles);

        std::printf("\nTelemetry bridge against the yardstick forwarder on loopback (%s): %zu rounds, "
                    "interleaved A B A B;\nratios and differences are medians over rounds, "
                    "latencies pooled over %zu datagrams per forwarder.\n\n",
                    machine().c_str(), chosen.rounds, chosen.rounds * chosen.latency_count);
        row("figure", "yardstick", "bridge", "bridge÷yardstick", "target", "");
        row("latency p50 (µs)", fixed(a.p50, 1), fixed(b.p50, 1),
            fixed(p50_ratio, 3) + " (" + signed_fixed(p50_excess, 2) + " µs)", "+2 µs at most",
            verdict(p50_excess <= 2.0));
        row("latency p99 (µs)", fixed(a.p99, 1), fixed(b.p99, 1), fixed(p99_ratio, 3), "", "");
        row("latency max (µs)", fixed(a.max, 1), fixed(b.max, 1), fixed(max_ratio, 3), "", "");
        row("throughput (datagrams/s, " + std::to_string(chosen.window) + " in flight)",
            fixed(median(yardstick_results.all_throughputs), 0),
            fixed(median(bridge_results.all_throughputs), 0), fixed(throughput_ratio, 3),
            "0.95 at least", verdict(throughput_ratio >= 0.95));
        const auto stage = [&](const char* name, const char* label) {
            const auto found = processing.find(name);
            row(label, "", found != processing.end() ? fixed(found->second, 1) : "-", "", "", "");
        };
        stage("decode", "  decode (ns)");
        stage("wheel_read", "  wheel read (ns)");
        stage("wheel_refresh", "  wheel refresh, once per ms (ns)");
        stage("transforms", "  transforms (ns)");
        stage("conditioning", "  conditioning (ns)");
        stage("packing", "  packing (ns)");
        const auto cycle = processing.find("cycle");
        const bool processing_met = cycle != processing.end() && cycle->second <= 200.0;
        row("processing per datagram (ns)", "",
            cycle != processing.end() ? fixed(cycle->second, 1) : "-", "", "200 at most",
            verdict(processing_met));
        row("heap allocations per cycle", "",
            fixed(static_cast<double>(steady.total()) / cycles, 3), "", "0",
            verdict(steady.total() == 0));
        row("  of them SDL's", "", fixed(static_cast<double>(steady.sdl) / cycles, 3), "", "", "");
        row("heap allocations per report cycle", "",
            fixed(static_cast<double>(reporting.total()) / cycles, 1), "", "allowed", "");
        row("heap allocations, parks and ramps", "",
            fixed(static_cast<double>(sessions.counts.total()) / static_cast<double>(sessions.datagrams), 3), "",
            "0", verdict(sessions.counts.total() == 0));
        row("  over datagrams, parks", "",
            std::to_string(sessions.datagrams) + ", " + std::to_string(sessions.parks), "", "", "");
        row("peak memory, bridge process (KiB)", "",
            processes.bridge_peak_kib ? std::to_string(*processes.bridge_peak_kib) : "-", "", "", "");
        row("peak memory, this benchmark (KiB)", "", std::to_string(own.ru_maxrss), "", "", "");
        print_spread(p50_excesses, throughput_ratios);
        print_processes(processes, chosen);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bridge-bench: " << error.what() << '\n';
        return 1;
    }
}
