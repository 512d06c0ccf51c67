// The incident recorder in simulated time, through the loop that ships: the
// window around each incident, every cause, the rate limit, the run's end,
// the ring going round; and the ring itself between two threads.
#include "incident_recorder.hpp"
#include "kept_incidents.hpp"
#include "session_driver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using incident::cause;
using incident::entry;
using simulated::kept_window;

// A pose whose position x carries a number, so that each datagram is known again.
telemetry::outsim_pack tagged(int tag) {
    telemetry::outsim_pack pack;
    pack.header = 1.0;
    pack.accel = {0.5, -0.25, 9.81};
    pack.vel = {20.0, 1.0, 0.0};
    pack.pos = {tag, 0, 0};
    return pack;
}

int tag_of(const simulated::kept_entry& received) {
    return static_cast<int>(telemetry::decode_outsim(std::span(received.bytes).first<telemetry::outsim_size>()).pos[0]);
}

// A loop with the recorder beside the driver's observer; the collector
// polled after every step, as its thread would be.
struct recorded_rig {
    explicit recorded_rig(std::size_t ring_bytes = incident::ring_bytes)
        : shared(ring_bytes), recorder(shared, times, console), collector(shared, times, kept),
          rig(simulated::rig_timing(), 100.0, &recorder) {
        rig.after_step = [this] { collector.poll(); };
    }

    // Telemetry `rate` times a second, each datagram tagged with the next number, from `from` up to `to`.
    void feed(double from, double to, double rate = 100.0) {
        const auto count = static_cast<int>(std::round((to - from) * rate));
        for (int i = 0; i <= count; ++i) {
            const double at = from + i / rate;
            rig.idle_until(at);
            rig.datagram(at, simulated::telemetry_datagram(tagged(next_tag_), at));
            sent_at.emplace_back(next_tag_++, rig.now);
        }
    }

    void send(const telemetry::outsim_pack& pack, double at, const udp::endpoint& from = simulated::simulator) {
        rig.datagram(at, simulated::telemetry_datagram(pack, at, from));
        sent_at.emplace_back(static_cast<int>(pack.pos[0]), rig.now);
    }

    // The tags the loop took within [from, to] of its time, in order.
    std::vector<int> taken_within(double from, double to) const {
        std::vector<int> tags;
        for (const auto& [tag, at] : sent_at) {
            if (at >= from && at <= to) {
                tags.push_back(tag);
            }
        }
        return tags;
    }

    incident::window_timing times;
    std::ostringstream console;
    incident::channel shared;
    incident::recorder recorder;
    simulated::kept_incidents kept;
    incident::collector collector;
    simulated::session_driver rig;
    std::vector<std::pair<int, double>> sent_at; // each tag and the loop's time it was taken at
    int next_tag_ = 0;
};

std::vector<int> tags_of(const kept_window& window) {
    std::vector<int> tags;
    for (const simulated::kept_entry* each : window.received()) {
        tags.push_back(tag_of(*each));
    }
    return tags;
}

// The records of a window in the order of their time, each within it.
void expect_in_order_within(const kept_window& window) {
    double last = -1.0;
    for (const simulated::kept_entry& each : window.entries) {
        EXPECT_GE(each.time, window.asked.from);
        EXPECT_LE(each.time, window.asked.to);
        EXPECT_GE(each.time, last);
        last = each.time;
    }
}

bool has_incident(const kept_window& window, cause why, double at) {
    for (const simulated::kept_entry* each : window.of_kind(entry::kind::incident)) {
        if (each->incident.why == why && std::abs(each->time - at) < 1e-6) {
            return true;
        }
    }
    return false;
}

TEST(IncidentRecorder, AStallWritesTheThirtySecondsBeforeAndTheFiveAfterEveryDatagramInOrder) {
    recorded_rig rig;
    rig.feed(100.0, 140.0);
    rig.feed(142.0, 150.0);
    ASSERT_EQ(rig.kept.windows.size(), 1u);
    const kept_window& window = rig.kept.windows[0];
    EXPECT_EQ(window.asked.first.why, cause::stall);
    const double stall = window.asked.first.time;
    EXPECT_NEAR(stall, 140.5, 1e-3);
    EXPECT_DOUBLE_EQ(window.asked.from, stall - 30.0);
    EXPECT_DOUBLE_EQ(window.asked.to, stall + 5.0);
    EXPECT_LT(window.asked.held_from, window.asked.from) << "the ring held the whole window";
    EXPECT_EQ(tags_of(window), rig.taken_within(window.asked.from, window.asked.to));
    expect_in_order_within(window);
    EXPECT_TRUE(has_incident(window, cause::stall, stall));

    // The commands and records sent, the park among them, the phases and the line.
    const auto sent = window.of_kind(entry::kind::sent);
    const auto commands = std::count_if(sent.begin(), sent.end(), [](const auto* each) {
        return each->peer == bridge::peer::platform && each->bytes.size() == telemetry::platform_datagram_size;
    });
    const auto records = std::count_if(sent.begin(), sent.end(), [](const auto* each) {
        return each->peer == bridge::peer::simulink && each->bytes.size() == telemetry::simulink_datagram_size;
    });
    EXPECT_GT(commands, 3000);
    EXPECT_GT(records, 3000);
    std::vector<bridge::session_phase> phases;
    for (const auto* each : window.of_kind(entry::kind::phase)) {
        phases.push_back(each->phase);
    }
    EXPECT_EQ(phases, (std::vector{bridge::session_phase::parking, bridge::session_phase::parked,
                                   bridge::session_phase::ramping, bridge::session_phase::running}));
    const auto lines = window.of_kind(entry::kind::line);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto* each) {
        return each->line.starts_with("Telemetry stalled, parking the platform\n");
    }));
    for (const auto* each : window.received()) {
        EXPECT_EQ(each->sender, simulated::simulator);
        EXPECT_EQ(each->verdict.check, bridge::datagram_check::telemetry);
    }
    // The collector's line, on the loop's console.
    EXPECT_NE(rig.console.str().find("kept window 1\n"), std::string::npos);
}

struct cause_case {
    const char* name;
    std::function<double(recorded_rig&)> make; // the incident, at the moment it returns
    cause expected;
};

TEST(IncidentRecorder, EachCauseWritesItsWindow) {
    const auto running = [](recorded_rig& rig) { rig.feed(100.0, 112.0); };
    const std::vector<cause_case> cases = {
        {"a stall",
         [&](recorded_rig& rig) {
             running(rig);
             rig.rig.idle_until(113.0);
             return 112.5;
         },
         cause::stall},
        {"a hold while ramping",
         [](recorded_rig& rig) {
             rig.feed(100.0, 100.02);
             rig.rig.time(101.0);
             return 101.0;
         },
         cause::hold},
        {"a non-finite datagram of the stream",
         [&](recorded_rig& rig) {
             running(rig);
             telemetry::outsim_pack bad = tagged(-1);
             bad.accel[0] = std::nanf("");
             rig.send(bad, 112.005);
             return 112.005;
         },
         cause::non_finite},
        {"an implausible datagram of the stream",
         [&](recorded_rig& rig) {
             running(rig);
             telemetry::outsim_pack bad = tagged(-1);
             bad.roll = 4.0;
             rig.send(bad, 112.005);
             return 112.005;
         },
         cause::implausible},
        {"a failed receive",
         [&](recorded_rig& rig) {
             running(rig);
             rig.rig.receive_failure(112.005, 111);
             return 112.005;
         },
         cause::receive_failure},
        {"a fault of the loop",
         [&](recorded_rig& rig) {
             running(rig);
             rig.rig.fault(112.005);
             return 112.005;
         },
         cause::fault},
        {"a second stop during the park",
         [&](recorded_rig& rig) {
             running(rig);
             rig.rig.stop(112.005);
             rig.rig.stop(112.6);
             return 112.6;
         },
         cause::second_stop},
    };
    for (const cause_case& each : cases) {
        SCOPED_TRACE(each.name);
        recorded_rig rig;
        const double at = each.make(rig);
        rig.rig.idle_until(at + 6.0);
        rig.rig.stop(at + 6.0);
        rig.rig.idle_until(at + 10.0);
        ASSERT_FALSE(rig.kept.windows.empty());
        const kept_window& window = rig.kept.windows[0];
        EXPECT_EQ(window.asked.first.why, each.expected);
        EXPECT_NEAR(window.asked.first.time, at, 0.02);
        EXPECT_TRUE(has_incident(window, each.expected, window.asked.first.time));
        EXPECT_EQ(tags_of(window), rig.taken_within(window.asked.from, window.asked.to));
        expect_in_order_within(window);
    }
}

TEST(IncidentRecorder, AStrangersBadDatagramIsNoIncident) {
    recorded_rig rig;
    rig.feed(100.0, 112.0);
    telemetry::outsim_pack bad = tagged(-1);
    bad.accel[0] = std::nanf("");
    rig.send(bad, 112.005, simulated::stranger);
    rig.feed(112.01, 120.0);
    EXPECT_TRUE(rig.kept.windows.empty());
}

// The operator's marker in every phase: the window of its 30 s before and 5 s after.
TEST(IncidentRecorder, AMarkerInEveryPhaseWritesItsWindow) {
    struct phase_case {
        const char* name;
        std::function<void(recorded_rig&)> before;
        bridge::session_phase phase;
    };
    const std::vector<phase_case> cases = {
        {"waiting", [](recorded_rig& rig) { rig.rig.idle_until(110.0); }, bridge::session_phase::waiting},
        {"ramping",
         [](recorded_rig& rig) {
             rig.rig.idle_until(110.0);
             rig.feed(110.0, 110.02);
         },
         bridge::session_phase::ramping},
        {"running", [](recorded_rig& rig) { rig.feed(100.0, 110.0); }, bridge::session_phase::running},
        {"parking",
         [](recorded_rig& rig) {
             rig.feed(100.0, 109.0);
             rig.rig.idle_until(109.6);
         },
         bridge::session_phase::parking},
        {"parked",
         [](recorded_rig& rig) {
             rig.feed(100.0, 105.0);
             rig.rig.idle_until(110.0);
         },
         bridge::session_phase::parked},
        {"stopping",
         [](recorded_rig& rig) {
             rig.feed(100.0, 110.0);
             rig.rig.stop(110.005);
         },
         bridge::session_phase::stopping},
    };
    for (const phase_case& each : cases) {
        SCOPED_TRACE(each.name);
        recorded_rig rig;
        each.before(rig);
        ASSERT_EQ(rig.rig.core().phase(), each.phase);
        const double at = rig.rig.port.clock();
        rig.rig.mark(at);
        rig.rig.idle_until(at + 5.2);
        // A park is a stall's, whose window is written too.
        const auto marked = std::find_if(rig.kept.windows.begin(), rig.kept.windows.end(),
                                         [](const kept_window& kept) { return kept.asked.first.why == cause::marker; });
        ASSERT_NE(marked, rig.kept.windows.end());
        const bool after_a_stall =
            each.phase == bridge::session_phase::parking || each.phase == bridge::session_phase::parked;
        EXPECT_EQ(rig.kept.windows.size(), after_a_stall ? 2u : 1u);
        const kept_window& window = *marked;
        EXPECT_NEAR(window.asked.first.time, at, 1e-6);
        EXPECT_DOUBLE_EQ(window.asked.from, window.asked.first.time - 30.0);
        EXPECT_TRUE(has_incident(window, cause::marker, window.asked.first.time));
        EXPECT_EQ(tags_of(window), rig.taken_within(window.asked.from, window.asked.to));
        expect_in_order_within(window);
        if (rig.rig.ended()) {
            EXPECT_EQ(window.entries.back().what, entry::kind::end) << "the window ends with the run";
            EXPECT_LT(window.asked.to, window.asked.first.time + 5.0);
        } else {
            EXPECT_DOUBLE_EQ(window.asked.to, window.asked.first.time + 5.0);
        }
    }
}

// The wheel's marker button, as the loop reads it with each datagram: a press
// is one marker, however long it is held.
TEST(IncidentRecorder, TheWheelsMarkerButtonMarksOncePerPress) {
    recorded_rig rig;
    rig.feed(100.0, 105.0);
    rig.rig.port.controls.marker = true;
    rig.feed(105.01, 107.5); // held longer than a cause's repeat
    rig.rig.port.controls.marker = false;
    rig.feed(107.51, 114.0);
    ASSERT_EQ(rig.kept.windows.size(), 1u);
    EXPECT_EQ(rig.kept.windows[0].asked.first.why, cause::marker);
    EXPECT_NEAR(rig.kept.windows[0].asked.first.time, 105.01, 1e-3);
    EXPECT_TRUE(rig.kept.windows[0].asked.noted.empty()) << "held, it is still the one press";
}

// One automatic window in 30 s: the incidents within its window are listed
// in it, the later ones noted in it afterwards; a marker writes all the same.
TEST(IncidentRecorder, AutomaticIncidentsWriteOneWindowInThirtySecondsAndAMarkerAlways) {
    recorded_rig rig;
    rig.feed(100.0, 110.0); // stall at 110.5
    rig.feed(111.0, 112.5); // stall at 113.0: within the first window
    rig.rig.mark(114.0);    // a window of its own
    rig.feed(114.0, 120.0); // stall at 120.5: after the first window was written
    rig.feed(121.0, 141.0); // stall at 141.5: 31 s after the first
    rig.feed(142.0, 148.0);
    ASSERT_EQ(rig.kept.windows.size(), 3u);
    const kept_window& first = rig.kept.windows[0];
    EXPECT_EQ(first.asked.first.why, cause::stall);
    EXPECT_NEAR(first.asked.first.time, 110.5, 1e-3);
    ASSERT_FALSE(first.asked.noted.empty());
    EXPECT_EQ(first.asked.noted[0].why, cause::stall);
    EXPECT_NEAR(first.asked.noted[0].time, 113.0, 1e-3);
    EXPECT_TRUE(first.asked.noted[0].noted);
    ASSERT_EQ(first.later.size(), 1u);
    EXPECT_NEAR(first.later[0].time, 120.5, 1e-3);
    EXPECT_EQ(rig.kept.windows[1].asked.first.why, cause::marker);
    EXPECT_NEAR(rig.kept.windows[1].asked.first.time, 114.0, 1e-3);
    EXPECT_EQ(rig.kept.windows[2].asked.first.why, cause::stall);
    EXPECT_NEAR(rig.kept.windows[2].asked.first.time, 141.5, 1e-3);
}

TEST(IncidentRecorder, ARingThatWentRoundKeepsItsNewestInOrder) {
    recorded_rig rig(4 * incident::ring::block_bytes);
    rig.feed(100.0, 108.0, 1000.0);
    rig.rig.mark(108.0);
    rig.feed(108.001, 114.0, 1000.0);
    ASSERT_EQ(rig.kept.windows.size(), 1u);
    const kept_window& window = rig.kept.windows[0];
    EXPECT_GT(window.asked.held_from, window.asked.from) << "a small ring holds less than the window";
    const std::vector<int> tags = tags_of(window);
    ASSERT_GT(tags.size(), 500u);
    for (std::size_t i = 1; i < tags.size(); ++i) {
        ASSERT_EQ(tags[i], tags[i - 1] + 1) << "at " << i;
    }
    EXPECT_EQ(tags.back(), rig.taken_within(window.asked.from, window.asked.to).back());
    expect_in_order_within(window);
    EXPECT_EQ(rig.shared.records.lost(), 0u);
}

// The loop's thread fills the ring as fast as it can while another copies
// blocks out of it: every block copied holds whole records, consecutive.
TEST(IncidentRing, ACopyIsNeverTornWhileTheLoopWrites) {
    incident::ring records(8 * incident::ring::block_bytes);
    std::atomic<bool> done{false};
    std::thread loop([&] {
        for (std::uint64_t number = 1; number < 3'000'000; ++number) {
            const std::size_t size = 8 * (2 + number % 40); // of varied lengths
            if (std::byte* at = records.reserve(size)) {
                for (std::size_t word = 0; word < size / 8; ++word) {
                    std::memcpy(at + word * 8, &number, 8);
                }
            }
            if (number % 7 == 0) {
                records.publish();
            }
        }
        done = true;
    });
    std::vector<std::pair<std::uint64_t, std::size_t>> blocks;
    std::vector<std::byte> copy(incident::ring::block_bytes);
    std::uint64_t copied = 0;
    while (!done) {
        records.blocks_in_order(blocks);
        for (const auto& [sequence, index] : blocks) {
            const std::optional<std::size_t> used = records.copy(index, sequence, copy);
            if (!used) {
                continue;
            }
            ++copied;
            std::uint64_t last = 0;
            for (std::size_t at = 0; at < *used;) {
                std::uint64_t number = 0;
                std::memcpy(&number, copy.data() + at, 8);
                const std::size_t size = 8 * (2 + number % 40);
                ASSERT_LE(at + size, *used);
                for (std::size_t word = 0; word < size / 8; ++word) {
                    std::uint64_t same = 0;
                    std::memcpy(&same, copy.data() + at + word * 8, 8);
                    ASSERT_EQ(same, number) << "a torn record";
                }
                if (last != 0) {
                    ASSERT_GT(number, last);
                }
                last = number;
                at += size;
            }
        }
    }
    loop.join();
    EXPECT_GT(copied, 0u);
}

} // namespace
