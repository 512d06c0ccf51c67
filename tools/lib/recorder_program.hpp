// What telemetry-recorder does once its command line is read: listens,
// records to the file (or the standard output), forwards, and tells how it
// went, in its lines and its exit status.
#pragma once

#include "recording.hpp"
#include "udp.hpp"

#include <string>
#include <string_view>

namespace recorder_program {

struct request {
    std::string file; // the pcap file to write; - for standard output
    udp::endpoint listen;
    recording::recorder_settings recording;
    bool quiet = false; // no progress line
};

// Records as asked, the program's lines on the standard streams under
// `name` (on the error stream when the capture takes the standard output),
// and gives the exit status. A failure before the first datagram (a file, a
// socket) is thrown, std::system_error where the system gave a code.
int record(std::string_view name, const request& asked);

} // namespace recorder_program
