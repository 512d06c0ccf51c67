#include "processing.hpp"

#include "incident_recorder.hpp"

#include "bridge.hpp"
#include "forwarders.hpp"

#include <benchmark/benchmark.h>

#include <span>
#include <vector>

namespace bench {
namespace {

constexpr double factor = rig_constants::user_factor;

// Keeps the median of repeated runs when there are repetitions, else the one run.
class capturing_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }

    stage_times times;
};

} // namespace

stage_times measure_processing(controller_functions::rig_devices& devices, const pool& datagrams) {
    // Inputs of every stage, prepared from the same datagrams so that each
    // stage sees what it would in the loop.
    std::vector<telemetry::outsim_pack> packs(datagrams.size());
    const telemetry::outsim_layout legacy;
    std::vector<telemetry::transmit_vector_simulink> records;
    std::vector<telemetry::transmit_vector_platform> commands;
    const controller_functions::wheel_controls controls = controller_functions::read_wheel(devices);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        bridge::decode_telemetry(datagrams[i], legacy, packs[i]);
        records.push_back(bridge::assemble_simulink(packs[i], controls));
        commands.push_back(bridge::condition_platform(records.back(), factor));
    }
    const std::size_t n = datagrams.size();

    const auto add = [](const char* name, auto body) {
        benchmark::RegisterBenchmark(name, [body](benchmark::State& state) {
            std::size_t i = 0;
            for ([[maybe_unused]] auto _ : state) {
                body(i);
                ++i;
            }
        })->Unit(benchmark::kNanosecond);
    };
    add("decode", [&](std::size_t i) {
        telemetry::outsim_pack pack;
        benchmark::DoNotOptimize(bridge::decode_telemetry(datagrams[i % n], legacy, pack));
        benchmark::DoNotOptimize(pack);
    });
    // As the loop reads the wheel: the newest reading of the reader's
    // thread, which alone calls SDL's joystick functions meanwhile.
    const auto add_with_reader = [&devices](const char* name, auto body) {
        benchmark::RegisterBenchmark(name, [&devices, body](benchmark::State& state) {
            controller_functions::wheel_reader reader(devices);
            std::size_t i = 0;
            for ([[maybe_unused]] auto _ : state) {
                body(reader, i);
                ++i;
            }
        })->Unit(benchmark::kNanosecond);
    };
    add_with_reader("wheel_read", [](controller_functions::wheel_reader& reader, std::size_t) {
        benchmark::DoNotOptimize(reader.latest());
    });
    // The reader thread's refresh of SDL's states and the reads, once per refresh period: off the loop's path.
    add("wheel_refresh", [&](std::size_t) { benchmark::DoNotOptimize(controller_functions::read_wheel(devices)); });
    add("transforms",
        [&](std::size_t i) { benchmark::DoNotOptimize(bridge::assemble_simulink(packs[i % n], controls)); });
    add("conditioning", [&](std::size_t i) {
        const auto command = bridge::condition_platform(records[i % n], factor);
        benchmark::DoNotOptimize(bridge::is_finite_as_single(command));
        benchmark::DoNotOptimize(command);
    });
    add("packing", [&](std::size_t i) {
        benchmark::DoNotOptimize(telemetry::pack_platform(commands[i % n]));
        benchmark::DoNotOptimize(telemetry::pack_simulink(records[i % n]));
    });
    // The loop's work between its receive and its sends, as the loop does it.
    add_with_reader("cycle", [&](controller_functions::wheel_reader& reader, std::size_t i) {
        const bridge::datagram_step step = bridge::process_datagram(datagrams[i % n], legacy, reader.latest(), factor);
        if (step.check == bridge::datagram_check::telemetry) {
            benchmark::DoNotOptimize(telemetry::pack_platform(step.command));
            benchmark::DoNotOptimize(telemetry::pack_simulink(step.record));
        }
    });

    // The incident recorder's part of one datagram of the main loop: what
    // the loop tells it, as it tells it, into a ring that nobody reads.
    incident::channel shared;
    discard_buffer discarded;
    std::ostream console(&discarded);
    incident::recorder recorder(shared, {}, console);
    bridge::loop_observer& observer = recorder;
    udp::receive_result received;
    received.status = udp::receive_status::datagram;
    const bridge::datagram_verdict fresh{.check = bridge::datagram_check::telemetry};
    std::vector<telemetry::transmit_data_platform> packed_commands;
    std::vector<telemetry::transmit_data_simulink> packed_records;
    for (std::size_t i = 0; i < n; ++i) {
        packed_commands.push_back(telemetry::pack_platform(commands[i]));
        packed_records.push_back(telemetry::pack_simulink(records[i]));
    }
    const bridge::datagram_step step{};
    const bridge::session_action command = bridge::platform_command{};
    const bridge::session_action record = bridge::simulink_record{};
    add("recorder", [&](std::size_t i) {
        const std::span<const std::uint8_t> bytes = datagrams[i % n];
        const double now = 1000.0 + static_cast<double>(i) * 1e-3;
        received.length = bytes.size();
        received.arrival = received.received_at = now;
        observer.received(received, bytes, step, now);
        observer.judged(fresh);
        observer.took_event(bridge::session_phase::running, now);
        observer.acted(command, now);
        observer.acted(record, now);
        const std::array<std::span<const std::uint8_t>, 1> to_platform{packed_commands[i % n]};
        const std::array<std::span<const std::uint8_t>, 1> to_simulink{packed_records[i % n]};
        observer.sent(bridge::peer::platform, to_platform, now);
        observer.sent(bridge::peer::simulink, to_simulink, now);
    });

    capturing_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks();
    return reporter.times;
}

} // namespace bench
