// The incident recorder on the system: each window (incident_recorder.hpp)
// written as a pcapng capture into the incident folder, on a thread of its
// own. What the bridge received goes in as UDP packets from their sender
// to its telemetry port, stamped with their arrival; what it sent to the
// platform and to Simulink as UDP packets to their endpoints, stamped when
// they left; the verdicts as the received packets' comments; the phase
// changes, the console's lines and the incidents as notes, packets of an
// interface of their own whose comment (and bytes) say it. The section's
// comment names the incident and the others within the window.
//
// A file is named by the local date and time of its incident and its
// cause (2026-05-01_18-42-07_stall.pcapng), written beside its place and
// renamed once whole; the folder keeps the newest files within a count and
// a size. A folder that cannot be made, a full disk or a write that fails
// is one console line, and the bridge goes on.
#pragma once

#include "console_lines.hpp"
#include "incident_recorder.hpp"
#include "pcap.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace incident {

struct folder_settings {
    std::filesystem::path folder;
    std::size_t keep_files = 50;             // the newest files kept
    std::uintmax_t keep_bytes = 200'000'000; // and their size at most, the newest always kept
};

// What the files say of the bridge: its endpoints, the lines' context, and
// its steady clock against the wall clock, for the packets' times.
struct file_context {
    bridge::line_context lines; // lines.inbound: the telemetry's endpoint
    udp::endpoint platform;     // and where the commands and the records went
    udp::endpoint simulink;
    udp::endpoint platform_from; // from the bridge's sockets
    udp::endpoint simulink_from;
    double steady_at = 0.0; // the loop's clock at `wall_at`
    std::chrono::system_clock::time_point wall_at;
};

class file_sink final : public sink {
public:
    file_sink(const folder_settings& folder, const file_context& context);

    void begin(const window& written) override;
    void add(const entry& record) override;
    void end() override;
    void note(const window& of, const request& later) override;

    // The files written, by their window, the last ones.
    const std::optional<std::filesystem::path>& last_written() const { return last_written_; }

private:
    std::int64_t wall_ns(double loop_time) const;
    std::string wall_text(double loop_time) const;
    void fail(const std::string& what, const std::error_code& why);
    void note_text(double time, const std::string& text);
    void keep_within_limits();

    folder_settings folder_;
    file_context context_;
    window current_;
    std::filesystem::path part_;  // the file being written, beside its name
    std::filesystem::path named_; // and its name once whole
    std::ofstream file_;
    std::optional<pcap::pcapng_writer> capture_;
    bool failed_ = false;
    std::optional<std::filesystem::path> last_written_;
    std::uint64_t last_written_id_ = 0;
    std::uint32_t received_ = 0, sent_ = 0, notes_ = 0; // the interfaces
};

// The collector on a thread of its own, which looks for work ten times a
// second: the loop never wakes it, so that it never makes a system call
// for it.
class recorder_thread {
public:
    recorder_thread(std::shared_ptr<channel> shared, const window_timing& times, std::unique_ptr<sink> out);
    recorder_thread(const recorder_thread&) = delete;
    recorder_thread& operator=(const recorder_thread&) = delete;
    // Ends the thread, at once, with whatever was being written finished.
    ~recorder_thread();

    // Once the run has ended: waits up to `grace` seconds for the last
    // windows. False when they were not done; the thread is then left to
    // finish on its own.
    bool finish(double grace);

private:
    struct state;
    std::shared_ptr<state> state_;
    std::thread thread_;
};

} // namespace incident
