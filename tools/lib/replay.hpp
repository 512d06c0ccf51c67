// Sending telemetry on a schedule: each datagram leaves at its time after
// the start, byte for byte, from one UDP socket. A schedule hands out one
// datagram at a time, so that a generated drive of any length is made as it
// is played, in constant memory; a recording is held whole.
#pragma once

#include "pcap.hpp"
#include "telemetry.hpp"
#include "udp.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace replay {

struct timed_datagram {
    double time = 0.0; // seconds after the start of the playback
    std::vector<std::uint8_t> payload;
};

// A capture's datagrams at their recorded spacing, the first at time zero.
std::vector<timed_datagram> from_capture(std::vector<pcap::timed_payload> captured);
// The same datagrams, evenly spaced at `rate` per second.
std::vector<timed_datagram> at_rate(std::vector<timed_datagram> datagrams, double rate);

// Datagrams in time order, one at a time.
class schedule {
public:
    virtual ~schedule() = default;
    // The next datagram, valid until the next call; nothing at the end.
    virtual const timed_datagram* next() = 0;
    // How many there are; nothing when the schedule repeats until stopped.
    virtual std::optional<std::size_t> total() const = 0;
    // The time of the last datagram of one pass.
    virtual double duration() const = 0;
};

// Datagrams held in memory; when looping, each pass follows the last after
// the recording's mean spacing.
class recorded_schedule : public schedule {
public:
    recorded_schedule(std::span<const timed_datagram> datagrams, bool loop);
    const timed_datagram* next() override;
    std::optional<std::size_t> total() const override;
    double duration() const override;

private:
    std::span<const timed_datagram> datagrams_;
    bool loop_;
    double pass_length_;
    std::size_t index_ = 0;
    std::size_t pass_ = 0;
    timed_datagram current_;
};

// `pose_at(t)` for t = 0, 1/rate, ... up to `seconds`, made as they are
// asked for, as packets of `layout`; when looping, the same poses again,
// the schedule's time going on.
class generated_schedule : public schedule {
public:
    generated_schedule(double seconds, double rate, std::function<telemetry::outsim_pack(double)> pose_at, bool loop,
                       const telemetry::outsim_layout& layout = {});
    const timed_datagram* next() override;
    std::optional<std::size_t> total() const override;
    double duration() const override;

private:
    std::uint64_t count_; // datagrams in one pass
    double rate_;
    std::function<telemetry::outsim_pack(double)> pose_at_;
    bool loop_;
    telemetry::outsim_layout layout_;
    std::uint64_t index_ = 0;
    timed_datagram current_;
};

// Another schedule with a silence of `length` seconds before the first
// datagram due at `at` or later, as when the simulator is paused there.
class paused_schedule : public schedule {
public:
    paused_schedule(schedule& inner, double at, double length) : inner_(inner), at_(at), length_(length) {}
    const timed_datagram* next() override;
    std::optional<std::size_t> total() const override { return inner_.total(); }
    double duration() const override;

private:
    schedule& inner_;
    double at_;
    double length_;
    timed_datagram current_;
};

struct progress {
    std::size_t sent = 0;
    std::optional<std::size_t> total; // nothing when looping
    double elapsed = 0.0;             // seconds since the start
};

struct play_settings {
    double speed = 1.0;   // 2: twice as fast
    double max_gap = 0.0; // the longest wait between two datagrams, in schedule time; 0: as scheduled
    // Called before a wait longer than `long_wait` seconds, with its length.
    std::function<void(double)> on_long_wait;
    double long_wait = 5.0;
    // Called once, when the destination first says that nothing listens
    // there; the datagrams go on all the same.
    std::function<void()> on_nothing_listens;
    double report_period = 0.2;
};

struct play_result {
    std::size_t sent = 0;
    bool send_failed = false; // the system refused a send: playing stopped there
    std::error_code error;    // its code
    bool interrupted = false;
    bool nothing_listened = false; // the destination said so at least once
};

// Sends on schedule until the end, a stop counted in `stops` or a failed
// send, from a socket connected to the destination (throws
// std::system_error naming it when there is no way to it). Calls `report`
// after a send at most every report period, and once at the end.
play_result play(schedule& datagrams, const udp::endpoint& destination, const std::atomic<int>& stops,
                 const std::function<void(const progress&)>& report, const play_settings& settings = {});
// Once through datagrams held in memory, at their times.
play_result play(std::span<const timed_datagram> datagrams, const udp::endpoint& destination,
                 const std::atomic<int>& stops, const std::function<void(const progress&)>& report);

} // namespace replay
