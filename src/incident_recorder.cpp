#include "incident_recorder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <type_traits>

namespace incident {
namespace {

// Each record: this head, then what its kind carries, the whole padded to 8 bytes.
struct record_head {
    std::uint16_t size = 0; // of the whole record
    entry::kind what = entry::kind::end;
    std::uint8_t code = 0;  // a check, a peer, a phase, a cause
    std::uint8_t flags = 0; // a verdict's, an incident's
    std::uint8_t unused = 0;
    std::uint16_t length = 0; // of the bytes after the head
    double time = 0.0;
};
static_assert(sizeof(record_head) == 16 && std::is_trivially_copyable_v<record_head>);

// What a received datagram's record carries before its bytes.
struct received_meta {
    double arrival = 0.0;
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    std::uint16_t unused = 0;
};
static_assert(sizeof(received_meta) == 16 && std::is_trivially_copyable_v<received_meta>);

// The lines are kept as the session gave them and written out as text by the collector.
static_assert(std::is_trivially_copyable_v<bridge::console_line>);
static_assert(std::is_trivially_copyable_v<std::error_code>);

constexpr std::uint8_t stale_flag = 1;
constexpr std::uint8_t relayed_flag = 2;
constexpr std::uint8_t oversized_flag = 4;
constexpr std::uint8_t noted_flag = 1;
constexpr std::size_t longest_fault_text = 240;

constexpr std::size_t padded(std::size_t size) { return (size + 7) / 8 * 8; }

// While the platform follows a stream: its sender's datagrams are the stream's.
bool follows_a_stream(bridge::session_phase phase) {
    switch (phase) {
    case bridge::session_phase::ramping:
    case bridge::session_phase::running:
    case bridge::session_phase::parking:
    case bridge::session_phase::suspending:
    case bridge::session_phase::stopping:
        return true;
    default:
        return false;
    }
}

std::optional<cause> cause_of(const bridge::console_line& line) {
    const auto* notice = std::get_if<bridge::line::notice>(&line);
    if (notice == nullptr) {
        return std::nullopt;
    }
    switch (*notice) {
    case bridge::line::notice::stalled:
    case bridge::line::notice::stalled_again:
        return cause::stall;
    case bridge::line::notice::held:
        return cause::hold;
    case bridge::line::notice::stopped_during_park:
        return cause::second_stop;
    default:
        return std::nullopt;
    }
}

// The entry of a record, its bytes in the copy; a line's in `line`, aligned.
entry decoded(const record_head& head, const std::byte* body, bridge::console_line& line) {
    entry read;
    read.what = head.what;
    read.time = head.time;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body);
    switch (head.what) {
    case entry::kind::received: {
        received_meta meta;
        std::memcpy(&meta, body, sizeof meta);
        read.arrival = meta.arrival;
        read.sender = {.address = meta.address, .port = meta.port};
        read.verdict = {.check = static_cast<bridge::datagram_check>(head.code),
                        .stale = (head.flags & stale_flag) != 0,
                        .relayed = (head.flags & relayed_flag) != 0};
        read.oversized = (head.flags & oversized_flag) != 0;
        read.bytes = {bytes + sizeof meta, head.length - sizeof meta};
        break;
    }
    case entry::kind::sent:
        read.peer = head.code;
        read.bytes = {bytes, head.length};
        break;
    case entry::kind::phase:
        read.phase = static_cast<bridge::session_phase>(head.code);
        break;
    case entry::kind::line:
        std::memcpy(&line, body, sizeof line);
        read.line = &line;
        break;
    case entry::kind::incident:
        read.incident = {
            .time = head.time, .why = static_cast<cause>(head.code), .noted = (head.flags & noted_flag) != 0};
        break;
    case entry::kind::receive_failed:
        std::memcpy(&read.error, body, sizeof read.error);
        break;
    case entry::kind::fault:
        read.bytes = {bytes, head.length};
        break;
    case entry::kind::end:
        break;
    }
    return read;
}

} // namespace

std::string_view name_of(cause why) {
    switch (why) {
    case cause::stall:
        return "stall";
    case cause::hold:
        return "hold";
    case cause::non_finite:
        return "non-finite";
    case cause::implausible:
        return "implausible";
    case cause::receive_failure:
        return "receive-failure";
    case cause::fault:
        return "fault";
    case cause::second_stop:
        return "second-stop";
    case cause::marker:
        return "marker";
    }
    return "incident";
}

std::string_view describe(cause why) {
    switch (why) {
    case cause::stall:
        return "a stall of the telemetry parked the platform";
    case cause::hold:
        return "the bridge was held up and the platform left without a command";
    case cause::non_finite:
        return "a datagram of the stream with a value that is not finite";
    case cause::implausible:
        return "a datagram of the stream with an angle beyond half a turn";
    case cause::receive_failure:
        return "the telemetry socket failed";
    case cause::fault:
        return "the loop failed";
    case cause::second_stop:
        return "a second stop cut the park short";
    case cause::marker:
        return "the operator's marker";
    }
    return "an incident";
}

recorder::recorder(channel& shared, const window_timing& times, std::ostream& console)
    : shared_(shared), times_(times), console_(console) {}

std::byte* recorder::add(entry::kind kind, std::uint8_t code, std::uint8_t flags, std::size_t extra, double time) {
    const std::size_t size = padded(sizeof(record_head) + extra);
    std::byte* at = shared_.records.reserve(size);
    if (at == nullptr) {
        return nullptr;
    }
    const record_head head{.size = static_cast<std::uint16_t>(size),
                           .what = kind,
                           .code = code,
                           .flags = flags,
                           .unused = 0,
                           .length = static_cast<std::uint16_t>(extra),
                           .time = time};
    std::memcpy(at, &head, sizeof head);
    return at + sizeof head;
}

// Kept until the verdict, which the record carries.
void recorder::received(const udp::receive_result& datagram, std::span<const std::uint8_t> bytes,
                        const bridge::datagram_step&, double now) {
    pending_ = pending_datagram{.result = datagram, .bytes = bytes, .now = now};
}

void recorder::judged(const bridge::datagram_verdict& verdict) {
    if (!pending_) {
        return;
    }
    const pending_datagram datagram = *pending_;
    pending_.reset();
    const std::span<const std::uint8_t> bytes =
        datagram.bytes.first(std::min<std::size_t>(datagram.bytes.size(), 1024));
    const std::uint8_t flags =
        static_cast<std::uint8_t>((verdict.stale ? stale_flag : 0) | (verdict.relayed ? relayed_flag : 0) |
                                  (datagram.result.status == udp::receive_status::oversized ? oversized_flag : 0));
    std::byte* at = add(entry::kind::received, static_cast<std::uint8_t>(verdict.check), flags,
                        sizeof(received_meta) + bytes.size(), datagram.now);
    if (at != nullptr) {
        const received_meta meta{.arrival = datagram.result.arrival,
                                 .address = datagram.result.sender.address,
                                 .port = datagram.result.sender.port,
                                 .unused = 0};
        std::memcpy(at, &meta, sizeof meta);
        if (!bytes.empty()) {
            std::memcpy(at + sizeof meta, bytes.data(), bytes.size());
        }
    }
    const bool skipped_of_stream = verdict.check == bridge::datagram_check::non_finite ||
                                   verdict.check == bridge::datagram_check::implausible_angle;
    if (skipped_of_stream && follows_a_stream(phase_)) {
        incident_at(verdict.check == bridge::datagram_check::non_finite ? cause::non_finite : cause::implausible,
                    datagram.now);
    }
}

void recorder::acted(const bridge::session_action& action, double now) {
    if (const auto* line = std::get_if<bridge::console_line>(&action)) {
        if (std::byte* at = add(entry::kind::line, 0, 0, sizeof(bridge::console_line), now)) {
            std::memcpy(at, line, sizeof(bridge::console_line));
        }
        if (const std::optional<cause> why = cause_of(*line)) {
            incident_at(*why, now);
        }
    } else if (std::holds_alternative<bridge::end_run>(action)) {
        add(entry::kind::end, 0, 0, 0, now);
        shared_.records.publish();
        shared_.clock.store(now, std::memory_order_release);
        shared_.ended.store(true, std::memory_order_release);
    }
}

// The platform's and Simulink's; the relay's copies are the datagrams received, marked so.
void recorder::sent(std::size_t to, std::span<const std::span<const std::uint8_t>> datagrams, double now) {
    if (to >= bridge::peer::relay_first) {
        return;
    }
    for (const std::span<const std::uint8_t> datagram : datagrams) {
        if (std::byte* at = add(entry::kind::sent, static_cast<std::uint8_t>(to), 0, datagram.size(), now)) {
            std::memcpy(at, datagram.data(), datagram.size());
        }
    }
}

// Once an event: the records before it are the collector's, up to the loop's time.
void recorder::took_event(bridge::session_phase phase, double now) {
    if (phase != phase_) {
        phase_ = phase;
        add(entry::kind::phase, static_cast<std::uint8_t>(phase), 0, 0, now);
    }
    shared_.records.publish();
    shared_.clock.store(now, std::memory_order_release);
    if (shared_.lines.any()) {
        write_lines();
    }
}

void recorder::marked(double now) { incident_at(cause::marker, now); }

void recorder::receive_failed(const std::error_code& error, double now) {
    if (std::byte* at = add(entry::kind::receive_failed, 0, 0, sizeof error, now)) {
        std::memcpy(at, &error, sizeof error);
    }
    incident_at(cause::receive_failure, now);
}

void recorder::faulted(const char* what, double now) {
    const std::size_t length = std::min(std::strlen(what), longest_fault_text);
    if (std::byte* at = add(entry::kind::fault, 0, 0, length, now)) {
        std::memcpy(at, what, length);
    }
    incident_at(cause::fault, now);
}

void recorder::write_lines() {
    while (const std::optional<line_text> line = shared_.lines.pop()) {
        console_.write(line->text.data(), static_cast<std::streamsize>(line->length));
        console_.put('\n');
    }
    console_.flush();
}

void recorder::incident_at(cause why, double now) {
    const auto index = static_cast<std::size_t>(why);
    if (seen_cause_[index] && now - last_of_cause_[index] < times_.repeat) {
        return;
    }
    seen_cause_[index] = true;
    last_of_cause_[index] = now;
    bool noted = false;
    if (why != cause::marker) {
        noted = last_automatic_ && now - *last_automatic_ < times_.spacing;
        if (!noted) {
            last_automatic_ = now;
        }
    }
    add(entry::kind::incident, static_cast<std::uint8_t>(why), noted ? noted_flag : 0, 0, now);
    if (!shared_.requests.push({.time = now, .why = why, .noted = noted})) {
        shared_.requests_lost.fetch_add(1, std::memory_order_relaxed);
    }
}

void sink::say(std::string_view text) {
    line_text line;
    line.length = std::min(text.size(), line.text.size());
    std::copy_n(text.begin(), line.length, line.text.begin());
    said.push_back(line);
}

collector::collector(channel& shared, const window_timing& times, sink& out)
    : shared_(shared), times_(times), out_(out), copy_(std::make_unique<std::array<std::byte, ring::block_bytes>>()) {}

bool collector::poll() {
    // The clock first: every record and incident before it is then to be had.
    const bool ended = shared_.ended.load(std::memory_order_acquire);
    const double clock = shared_.clock.load(std::memory_order_acquire);
    const auto write_due = [&](double before) {
        while (!pending_.empty() && pending_.front().asked.to < before) {
            write(pending_.front().asked);
            pending_.erase(pending_.begin());
        }
    };
    while (const std::optional<request> asked = shared_.requests.pop()) {
        write_due(asked->time);
        recent_.push_back(*asked);
        const double kept = times_.before + times_.after + times_.spacing;
        recent_.erase(recent_.begin(), std::find_if(recent_.begin(), recent_.end(), [&](const request& each) {
                          return each.time >= asked->time - kept;
                      }));
        if (asked->noted) {
            if (last_automatic_ && last_automatic_written_) {
                out_.note(*last_automatic_, *asked);
                pass_lines();
            }
            continue;
        }
        window opened{.id = next_id_++,
                      .first = *asked,
                      .from = asked->time - times_.before,
                      .to = asked->time + times_.after,
                      .held_from = 0.0,
                      .noted = {},
                      .lost = 0};
        pending_.push_back({opened});
        if (asked->why != cause::marker) {
            last_automatic_ = opened;
            last_automatic_written_ = false;
        }
    }
    if (ended) {
        for (pending& each : pending_) {
            each.asked.to = std::min(each.asked.to, clock);
        }
        write_due(std::numeric_limits<double>::infinity());
    } else {
        write_due(clock);
    }
    pass_lines();
    return ended && pending_.empty() && unsent_.empty();
}

void collector::write(window& written) {
    for (const request& each : recent_) {
        if (each.time >= written.from && each.time <= written.to &&
            (each.time != written.first.time || each.why != written.first.why)) {
            written.noted.push_back(each);
        }
    }
    written.lost = shared_.records.lost();
    shared_.records.blocks_in_order(blocks_);
    bool begun = false;
    bridge::console_line line;
    for (std::size_t block = first_block_of(written.from); block < blocks_.size(); ++block) {
        const auto [sequence, index] = blocks_[block];
        const std::optional<std::size_t> used = shared_.records.copy(index, sequence, *copy_);
        if (!used) {
            continue; // taken for newer records meanwhile
        }
        for (std::size_t at = 0; at + sizeof(record_head) <= *used;) {
            record_head head;
            std::memcpy(&head, copy_->data() + at, sizeof head);
            const std::byte* body = copy_->data() + at + sizeof head;
            at += head.size;
            if (!begun) {
                written.held_from = head.time;
                out_.begin(written);
                begun = true;
            }
            if (head.time > written.to) {
                block = blocks_.size();
                break;
            }
            if (head.time >= written.from) {
                out_.add(decoded(head, body, line));
            }
        }
    }
    if (!begun) {
        written.held_from = written.from;
        out_.begin(written);
    }
    out_.end();
    if (last_automatic_ && last_automatic_->id == written.id) {
        last_automatic_ = written;
        last_automatic_written_ = true;
    }
    pass_lines();
}

// The newest block that begins at `from` or before, found from the newest
// back by the first record of each; the oldest held when none does.
std::size_t collector::first_block_of(double from) {
    for (std::size_t block = blocks_.size(); block-- > 0;) {
        std::array<std::byte, sizeof(record_head)> first{};
        const auto [sequence, index] = blocks_[block];
        if (shared_.records.copy(index, sequence, first).value_or(0) < first.size()) {
            continue;
        }
        record_head head;
        std::memcpy(&head, first.data(), sizeof head);
        if (head.time <= from) {
            return block;
        }
    }
    return 0;
}

void collector::pass_lines() {
    unsent_.insert(unsent_.end(), out_.said.begin(), out_.said.end());
    out_.said.clear();
    while (!unsent_.empty() && shared_.lines.push(unsent_.front())) {
        unsent_.erase(unsent_.begin());
    }
}

} // namespace incident
