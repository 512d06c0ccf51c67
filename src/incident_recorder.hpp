// The incident recorder, free of I/O: the last seconds of what the bridge
// received and sent, kept in a ring (incident_ring.hpp), and the windows
// around incidents taken out of it.
//
// On the loop's thread the recorder is an observer of the loop
// (loop.hpp): it copies every datagram received (its bytes, arrival,
// sender and verdict), every command and record sent, every phase change
// and console line into the ring, and knows an incident when it sees one:
// a stall that parks, a hold of the process, a datagram of the followed
// stream skipped as not finite or implausible, a failed receive, a fault
// of the loop, a second stop that cuts a park short, and the operator's
// marker. Automatic incidents are written at most one per spacing (30 s);
// those within it are noted, and a marker is always written.
//
// On a thread of the recorder's own, the collector takes the incidents,
// waits until the loop's clock has passed each one's window (30 s before
// to 5 s after) or the run has ended, and hands the window's records, in
// order, to a sink: a pcapng file on the rig (incident_file.hpp), memory
// in tests. The sink's lines for the console go back to the loop's thread,
// which writes them as its own.
#pragma once

#include "console_lines.hpp"
#include "incident_ring.hpp"
#include "loop.hpp"
#include "session.hpp"
#include "udp_types.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace incident {

enum class cause : std::uint8_t {
    stall,           // a stall parked the platform
    hold,            // the platform got no command past the stall threshold: the process was held
    non_finite,      // a datagram of the followed stream with a value that is not finite
    implausible,     // and one with an angle beyond half a turn
    receive_failure, // the telemetry socket failed
    fault,           // the loop failed
    second_stop,     // a second stop cut a park short
    marker,          // the operator's
};
// "stall", "non-finite", ...: as file names have it.
std::string_view name_of(cause why);
// "a stall parked the platform", ...
std::string_view describe(cause why);

struct window_timing {
    double before = 30.0;  // seconds of a window before its incident
    double after = 5.0;    // and after it
    double spacing = 30.0; // automatic incidents write one window in this long at most
    double repeat = 1.0;   // a cause that comes again this soon is the same incident
};

// How much ring the recorder takes: the window and a margin at 1000
// datagrams a second of the largest packet (280 bytes), each with its
// command and its record.
inline constexpr double ring_seconds = 45.0;
inline constexpr std::size_t ring_bytes = std::size_t{20} * 1024 * 1024;

// An incident, as the loop's side hands it to the collector.
struct request {
    double time = 0.0; // the loop's
    cause why = cause::marker;
    bool noted = false; // within the spacing of the last automatic window: noted, not written
};

// A console line of the collector's, for the loop's thread to write.
struct line_text {
    std::array<char, 480> text{};
    std::size_t length = 0;
};

// What the loop's thread and the collector's share.
struct channel {
    explicit channel(std::size_t bytes = ring_bytes) : records(bytes) {}
    ring records;
    mailbox<request, 32> requests;
    mailbox<line_text, 8> lines;
    std::atomic<double> clock{0.0}; // the loop's time, published with the records before it
    std::atomic<bool> ended{false}; // the run has ended: every window ends there
    std::atomic<std::uint64_t> requests_lost{0};
    static_assert(std::atomic<double>::is_always_lock_free);
};

// One record of the ring, as the collector reads it back.
struct entry {
    enum class kind : std::uint8_t { received, sent, phase, line, incident, receive_failed, fault, end };
    kind what = kind::end;
    double time = 0.0; // the loop's
    // received
    double arrival = 0.0;
    udp::endpoint sender;
    bridge::datagram_verdict verdict;
    bool oversized = false;
    // sent: the peer (bridge::peer)
    std::size_t peer = 0;
    bridge::session_phase phase = bridge::session_phase::waiting;
    const bridge::console_line* line = nullptr;
    request incident;
    std::error_code error;               // receive_failed
    std::span<const std::uint8_t> bytes; // a datagram's, or a fault's text
};

// The loop's side, on its thread.
class recorder final : public bridge::loop_observer {
public:
    // `console`: where the collector's lines are written, the loop's console.
    recorder(channel& shared, const window_timing& times, std::ostream& console);

    void received(const udp::receive_result& datagram, std::span<const std::uint8_t> bytes,
                  const bridge::datagram_step& step, double now) override;
    void judged(const bridge::datagram_verdict& verdict) override;
    void acted(const bridge::session_action& action, double now) override;
    void sent(std::size_t to, std::span<const std::span<const std::uint8_t>> datagrams, double now) override;
    void took_event(bridge::session_phase phase, double now) override;
    void marked(double now) override;
    void receive_failed(const std::error_code& error, double now) override;
    void faulted(const char* what, double now) override;

    // Writes the collector's lines that wait; after the loop, the last of them.
    void write_lines();

private:
    void incident_at(cause why, double now);
    // A record of `kind` with `extra` bytes after its header; null when the ring had no room.
    std::byte* add(entry::kind kind, std::uint8_t code, std::uint8_t flags, std::size_t extra, double time);

    channel& shared_;
    window_timing times_;
    std::ostream& console_;
    bridge::session_phase phase_ = bridge::session_phase::waiting;
    std::optional<double> last_automatic_; // the last automatic incident written
    std::array<double, 8> last_of_cause_{};
    std::array<bool, 8> seen_cause_{};
    // The datagram received, until its verdict.
    struct pending_datagram {
        udp::receive_result result;
        std::span<const std::uint8_t> bytes;
        double now = 0.0;
    };
    std::optional<pending_datagram> pending_;
};

// A window out of the ring, as the sink gets it.
struct window {
    std::uint64_t id = 0;
    request first;              // the incident it is written for
    double from = 0.0;          // the loop's time of its first record, as asked
    double to = 0.0;            // and of its last: the end of the run when that came first
    double held_from = 0.0;     // the oldest record the ring still held
    std::vector<request> noted; // the other incidents within it, in order
    std::uint64_t lost = 0;     // records the ring had no room for, over the run so far
};

class sink {
public:
    virtual ~sink() = default;
    virtual void begin(const window& written) = 0;
    virtual void add(const entry& record) = 0;
    virtual void end() = 0;
    // An automatic incident within the spacing of `of`, after its window was written.
    virtual void note(const window& of, const request& later) = 0;
    // A line for the console, which the collector sends to the loop's thread.
    std::vector<line_text> said;
    void say(std::string_view text);
};

// The collector's side, on its thread.
class collector {
public:
    collector(channel& shared, const window_timing& times, sink& out);
    // Takes the incidents the loop has sent, writes each window whose end
    // the loop's clock has passed (each one once the run has ended) and the
    // notes, and sends what the sink said to the console. True once the run
    // has ended and everything is written.
    bool poll();

private:
    struct pending {
        window asked;
    };
    void write(window& written);
    std::size_t first_block_of(double from);
    void pass_lines();

    channel& shared_;
    window_timing times_;
    sink& out_;
    std::vector<pending> pending_;
    std::vector<request> recent_; // the incidents of the last window's length, for the windows' notes
    std::optional<window> last_automatic_;
    bool last_automatic_written_ = false;
    std::uint64_t next_id_ = 1;
    std::vector<std::pair<std::uint64_t, std::size_t>> blocks_;
    std::unique_ptr<std::array<std::byte, ring::block_bytes>> copy_;
    std::vector<line_text> unsent_; // the sink's lines, while the loop's mailbox is full
};

} // namespace incident
