#include "recorder_program.hpp"

#include "command_line.hpp"
#include "files.hpp"
#include "interrupt.hpp"
#include "pcap.hpp"
#include "terminal.hpp"
#include "throttle.hpp"
#include "timing.hpp"
#include "tool_options.hpp"
#include "wording.hpp"

#include <iostream>
#include <optional>
#include <system_error>

namespace recorder_program {
namespace {

std::string outcome_text(recording::recorder_outcome outcome) {
    switch (outcome) {
    case recording::recorder_outcome::interrupted:
        return "interrupted";
    case recording::recorder_outcome::duration_reached:
        return "duration reached";
    case recording::recorder_outcome::idle:
        return "idle";
    case recording::recorder_outcome::receive_failed:
        return "receiving failed";
    }
    return "stopped";
}

// Forwards that failed, told in a line at most once a second while the recording goes on.
class failure_reports {
public:
    failure_reports(std::string_view name, const udp::endpoint& forward) : name_(name), forward_(forward) {}

    void tell(const recording::recorder_summary& now, terminal::status_line& progress) {
        if (now.forward_failures > told_ && gate_.due(timing::seconds())) {
            progress.finish();
            std::cerr << name_ << ": " << wording::count(now.forward_failures - told_, "forward") << " to "
                      << udp::to_string(forward_) << " failed: " << now.error.message() << '\n'
                      << std::flush;
            told_ = now.forward_failures;
        }
    }

private:
    std::string_view name_;
    udp::endpoint forward_;
    throttle::gate gate_{1.0};
    std::uint64_t told_ = 0;
};

// How the run ended in its exit status, once something was recorded.
int status_of(const recording::recorder_summary& result) {
    if (result.outcome == recording::recorder_outcome::receive_failed || result.forward_failures > 0) {
        return tool_options::exit_failure;
    }
    // Ctrl+C is how a recording ends; SIGTERM says the recorder was stopped from outside.
    return tool_options::stopped_from_outside(result.outcome == recording::recorder_outcome::interrupted)
        .value_or(command_line::exit_ok);
}

// Where the capture goes and where the program's lines go.
struct capture_output {
    std::ostream& out;
    std::ostream& messages; // the error stream when the capture takes the standard output
    std::string shown;      // the file's name in the lines
};

// Records until the run ends, with the progress line and the reports of failed forwards.
recording::recorder_summary record_on(std::string_view name, udp::socket& listening, capture_output& to,
                                      const request& asked) {
    pcap::writer writer(to.out, pcap::linktype_raw);
    const recording::recorder_settings& settings = asked.recording;
    to.messages << name << ": recording " << udp::to_string(listening.local_endpoint()) << " to " << to.shown
                << (settings.forward ? " and forwarding to " + udp::to_string(*settings.forward) : "") << '\n'
                << std::flush;
    terminal::status_line progress(std::cerr, !asked.quiet && terminal::is_terminal(terminal::stream::err));
    std::optional<failure_reports> failures;
    if (settings.forward) {
        failures.emplace(name, *settings.forward);
    }
    const recording::recorder_summary result = recording::record(
        listening, writer, settings, interrupt::current().stops, [&](const recording::recorder_summary& now) {
            if (failures) {
                failures->tell(now, progress);
            }
            progress.show("recorded " + wording::count(now.datagrams, "datagram") + ", " +
                          wording::count(now.bytes, "byte"));
            // Keep the file readable while the recording goes on.
            to.out.flush();
        });
    progress.finish();
    to.out.flush();
    return result;
}

} // namespace

int record(std::string_view name, const request& asked) {
    const bool to_standard_output = asked.file == "-";
    interrupt::install_handlers();
    const udp::network_session network;
    udp::socket listening = udp::socket::open();
    listening.set_receive_buffer(1 << 20);
    listening.bind(asked.listen);
    // A file is written beside its place and moved there only once something was recorded.
    std::optional<files::pending_file> file;
    if (!to_standard_output) {
        file.emplace(asked.file);
    }
    capture_output to{.out = file ? file->stream() : files::standard_output(),
                      .messages = to_standard_output ? std::cerr : std::cout,
                      .shown = to_standard_output ? "standard output" : asked.file};
    const recording::recorder_summary result = record_on(name, listening, to, asked);
    const auto tell_receive_failure = [&] {
        if (result.outcome == recording::recorder_outcome::receive_failed) {
            std::cerr << name << ": receiving failed: " << result.error.message() << '\n';
        }
    };
    if (result.datagrams == 0) {
        tell_receive_failure();
        return tool_options::nothing_arrived(std::cerr, name, udp::to_string(listening.local_endpoint()),
                                             file ? file->discard() : "nothing but a header on standard output");
    }
    if (!to.out) {
        throw std::system_error(std::make_error_code(std::io_errc::stream), "Cannot write " + to.shown);
    }
    if (file) {
        file->keep();
    }
    to.messages << name << ": " << wording::count(result.datagrams, "datagram") << " ("
                << wording::count(result.bytes, "byte") << ") in " << to.shown << ", " << outcome_text(result.outcome);
    if (result.forward_failures > 0) {
        to.messages << ", " << wording::count(result.forward_failures, "forward") << " failed ("
                    << result.error.message() << ")";
    }
    to.messages << '\n' << std::flush;
    interrupt::shutdown_complete();
    tell_receive_failure();
    return status_of(result);
}

} // namespace recorder_program
