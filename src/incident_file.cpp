#include "incident_file.hpp"

#include "timing.hpp"
#include "unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

namespace incident {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view extension = ".pcapng";
constexpr std::string_view writing_suffix = ".part";

std::error_code reason(int error) { return std::error_code(error != 0 ? error : EIO, std::generic_category()); }

std::string check_text(bridge::datagram_check check) {
    switch (check) {
    case bridge::datagram_check::telemetry:
        return "telemetry";
    case bridge::datagram_check::wrong_length:
        return "skipped: of a wrong length";
    case bridge::datagram_check::extended_outsim:
        return "skipped: the simulator's extended packet";
    case bridge::datagram_check::oversized:
        return "skipped: longer than the receive buffer";
    case bridge::datagram_check::non_finite:
        return "skipped: a value that is not finite";
    case bridge::datagram_check::implausible_angle:
        return "skipped: an angle beyond half a turn";
    case bridge::datagram_check::other_sender:
        return "skipped: not the stream's sender";
    }
    return "skipped";
}

std::string phase_text(bridge::session_phase phase) {
    switch (phase) {
    case bridge::session_phase::waiting:
        return "waiting";
    case bridge::session_phase::ramping:
        return "ramping";
    case bridge::session_phase::running:
        return "running";
    case bridge::session_phase::parking:
        return "parking";
    case bridge::session_phase::parked:
        return "parked";
    case bridge::session_phase::suspending:
        return "suspending";
    case bridge::session_phase::suspended:
        return "suspended";
    case bridge::session_phase::stopping:
        return "stopping";
    case bridge::session_phase::ended:
        return "ended";
    }
    return "?";
}

std::string seconds_text(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << seconds;
    return text.str();
}

// The files of the folder that are incidents: the recorder's names.
std::vector<fs::directory_entry> incident_files(const fs::path& folder) {
    std::vector<fs::directory_entry> files;
    std::error_code failed;
    for (const fs::directory_entry& each : fs::directory_iterator(folder, failed)) {
        std::error_code unreadable;
        if (each.is_regular_file(unreadable) && each.path().extension() == extension) {
            files.push_back(each);
        }
    }
    // By name: by the date and time.
    std::sort(files.begin(), files.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    return files;
}

} // namespace

file_sink::file_sink(const folder_settings& folder, const file_context& context) : folder_(folder), context_(context) {}

std::int64_t file_sink::wall_ns(double loop_time) const {
    const auto since = std::chrono::duration<double>(loop_time - context_.steady_at);
    const auto wall = context_.wall_at + std::chrono::duration_cast<std::chrono::system_clock::duration>(since);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
}

// "2026-05-01 18:42:07.513", local.
std::string file_sink::wall_text(double loop_time) const {
    const std::int64_t ns = wall_ns(loop_time);
    const std::tm local = timing::local_time(static_cast<std::time_t>(ns / 1'000'000'000));
    std::ostringstream text;
    text << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(3) << std::setfill('0')
         << (ns / 1'000'000) % 1000;
    return text.str();
}

void file_sink::fail(const std::string& what, const std::error_code& why) {
    failed_ = true;
    say("Incident recorder: " + what + ": " + unicode::system_message(why.value()) + "; the bridge goes on");
}

void file_sink::begin(const window& written) {
    current_ = written;
    failed_ = false;
    capture_.reset();
    std::error_code made;
    fs::create_directories(folder_.folder, made);
    if (made) {
        fail("cannot make the folder " + unicode::utf8_from_path(folder_.folder), made);
        return;
    }
    const std::tm local = timing::local_time(static_cast<std::time_t>(wall_ns(written.first.time) / 1'000'000'000));
    std::ostringstream stem;
    stem << std::put_time(&local, "%Y-%m-%d_%H-%M-%S") << '_' << name_of(written.first.why);
    named_ = folder_.folder / unicode::path_from_utf8(stem.str() + std::string(extension));
    for (int again = 2; fs::exists(named_); ++again) {
        named_ =
            folder_.folder / unicode::path_from_utf8(stem.str() + "-" + std::to_string(again) + std::string(extension));
    }
    part_ = named_;
    part_ += std::string(writing_suffix);
    errno = 0;
    file_.open(part_, std::ios::binary | std::ios::trunc);
    if (!file_) {
        fail("cannot write " + unicode::utf8_from_path(named_), reason(errno));
        return;
    }
    std::ostringstream comment;
    comment << "Incident: " << describe(written.first.why) << " at " << wall_text(written.first.time)
            << "; the window from " << wall_text(written.from) << " to " << wall_text(written.to);
    if (written.held_from > written.from) {
        comment << "; the recorder held it from " << wall_text(written.held_from) << " on";
    }
    for (const request& other : written.noted) {
        comment << "; also " << (other.noted ? "noted: " : "") << describe(other.why) << " at "
                << wall_text(other.time);
    }
    if (written.lost > 0) {
        comment << "; " << written.lost << " records of the run found no room in the recorder";
    }
    capture_.emplace(file_, pcap::incident_application, comment.str());
    received_ = capture_->add_interface(pcap::linktype_raw, pcap::received_interface,
                                        "UDP datagrams the bridge received, at their arrival");
    sent_ = capture_->add_interface(pcap::linktype_raw, pcap::sent_interface,
                                    "the platform's commands and Simulink's records, as they left");
    notes_ = capture_->add_interface(pcap::linktype_user0, pcap::notes_interface,
                                     "the bridge's phase changes, console lines and incidents, as text");
}

void file_sink::note_text(double time, const std::string& text) {
    capture_->write(notes_, wall_ns(time), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, text);
}

void file_sink::add(const entry& record) {
    if (failed_ || !capture_) {
        return;
    }
    switch (record.what) {
    case entry::kind::received: {
        std::string comment = check_text(record.verdict.check);
        if (record.verdict.stale) {
            comment += ", stale (too late to move the platform)";
        }
        if (record.verdict.relayed && context_.lines.relay_count > 0) {
            comment += ", relayed";
        }
        comment += "; taken " + seconds_text((record.time - record.arrival) * 1000.0) + " ms after its arrival";
        capture_->write(received_, wall_ns(record.arrival),
                        pcap::frame_udp(record.sender, context_.lines.inbound, record.bytes), comment);
        break;
    }
    case entry::kind::sent: {
        const bool platform = record.peer == bridge::peer::platform;
        capture_->write(sent_, wall_ns(record.time),
                        pcap::frame_udp(platform ? context_.platform_from : context_.simulink_from,
                                        platform ? context_.platform : context_.simulink, record.bytes),
                        platform ? "platform command" : "Simulink record");
        break;
    }
    case entry::kind::phase:
        note_text(record.time, "phase: " + phase_text(record.phase));
        break;
    case entry::kind::line: {
        std::ostringstream text;
        bridge::write_line(text, *record.line, context_.lines);
        std::string line = text.str();
        while (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        note_text(record.time, "console: " + line);
        break;
    }
    case entry::kind::incident:
        note_text(record.time,
                  std::string(record.incident.noted ? "incident noted (one file in 30 s): " : "incident: ") +
                      std::string(name_of(record.incident.why)) + ", " + std::string(describe(record.incident.why)));
        break;
    case entry::kind::receive_failed:
        note_text(record.time, "the telemetry socket failed: " + unicode::system_message(record.error.value()));
        break;
    case entry::kind::fault:
        note_text(record.time, "The loop failed: " + std::string(reinterpret_cast<const char*>(record.bytes.data()),
                                                                 record.bytes.size()));
        break;
    case entry::kind::end:
        note_text(record.time, "the run ended");
        break;
    }
}

void file_sink::end() {
    if (failed_ || !capture_) {
        return;
    }
    capture_.reset();
    errno = 0;
    file_.flush();
    file_.close();
    if (file_.fail()) {
        const std::error_code why = reason(errno);
        file_.clear();
        std::error_code ignored;
        fs::remove(part_, ignored);
        fail("cannot write " + unicode::utf8_from_path(named_), why);
        return;
    }
    std::error_code renamed;
    fs::rename(part_, named_, renamed);
    if (renamed) {
        std::error_code ignored;
        fs::remove(part_, ignored);
        fail("cannot write " + unicode::utf8_from_path(named_), renamed);
        return;
    }
    last_written_ = named_;
    last_written_id_ = current_.id;
    keep_within_limits();
    std::string line =
        "Incident recorded in " + unicode::utf8_from_path(named_) + ": " + std::string(describe(current_.first.why));
    if (!current_.noted.empty()) {
        line += " (and " + std::to_string(current_.noted.size()) + " more within its window)";
    }
    say(line);
}

// Appended: a pcapng section goes on with more blocks.
void file_sink::note(const window& of, const request& later) {
    if (!last_written_ || last_written_id_ != of.id) {
        return;
    }
    std::ofstream appended(*last_written_, std::ios::binary | std::ios::app);
    if (!appended) {
        return; // removed meanwhile: the note goes with it
    }
    pcap::pcapng_writer more(appended, 3);
    const std::string text = "incident noted (one file in 30 s): " + std::string(name_of(later.why)) + ", " +
                             std::string(describe(later.why)) + ", after this file's window";
    more.write(2, wall_ns(later.time), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, text);
}

// The oldest go first, beyond the count or the size; the newest is kept whatever its size.
void file_sink::keep_within_limits() {
    std::vector<fs::directory_entry> files = incident_files(folder_.folder);
    std::uintmax_t total = 0;
    std::size_t kept = 0;
    for (auto each = files.rbegin(); each != files.rend(); ++each) {
        std::error_code unreadable;
        const std::uintmax_t size = each->file_size(unreadable);
        if (kept > 0 && (kept >= folder_.keep_files || total + size > folder_.keep_bytes)) {
            std::error_code ignored;
            fs::remove(each->path(), ignored);
            continue;
        }
        total += unreadable ? 0 : size;
        ++kept;
    }
}

struct recorder_thread::state {
    state(std::shared_ptr<channel> channel_shared, const window_timing& times, std::unique_ptr<sink> out)
        : shared(std::move(channel_shared)), written(std::move(out)), collect(*shared, times, *written) {}

    std::shared_ptr<channel> shared;
    std::unique_ptr<sink> written;
    collector collect;
    std::mutex guard;
    std::condition_variable changed;
    bool stopping = false;
    bool done = false;

    void run() {
        static constexpr std::chrono::milliseconds period{100};
        std::unique_lock lock(guard);
        while (!stopping) {
            lock.unlock();
            const bool finished = collect.poll();
            lock.lock();
            if (finished) {
                break;
            }
            changed.wait_for(lock, period, [this] { return stopping; });
        }
        done = true;
        changed.notify_all();
    }
};

recorder_thread::recorder_thread(std::shared_ptr<channel> shared, const window_timing& times, std::unique_ptr<sink> out)
    : state_(std::make_shared<state>(std::move(shared), times, std::move(out))),
      thread_([kept = state_] { kept->run(); }) {}

recorder_thread::~recorder_thread() {
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(state_->guard);
            state_->stopping = true;
        }
        state_->changed.notify_all();
        thread_.join();
    }
}

bool recorder_thread::finish(double grace) {
    std::unique_lock lock(state_->guard);
    state_->changed.notify_all();
    if (!state_->changed.wait_for(lock, std::chrono::duration<double>(grace), [this] { return state_->done; })) {
        lock.unlock();
        thread_.detach();
        return false;
    }
    lock.unlock();
    thread_.join();
    return true;
}

} // namespace incident
