// The capture reader on any bytes, as a damaged or hostile file would give
// them: pcap and pcapng, whole, cut or garbled. Reading may refuse a file,
// but must neither crash nor read out of bounds nor overflow, and what it
// returns must hold together; playing it must never wait backwards.
#include "pcap.hpp"
#include "replay.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void require(bool promise) {
    if (!promise) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    pcap::capture_contents contents;
    try {
        contents = pcap::read_udp_payloads(in, std::nullopt);
    } catch (const pcap::format_error&) {
        return 0;
    }
    // Every UDP datagram was kept, and each counted once under its port.
    std::size_t counted = 0;
    for (const auto& [port, count] : contents.ports) {
        counted += count;
    }
    require(counted == contents.datagrams.size());
    for (const pcap::timed_payload& each : contents.datagrams) {
        require(each.time_ns >= 0);
        require(each.payload.size() <= size);
    }
    const std::vector<replay::timed_datagram> schedule = replay::from_capture(std::move(contents.datagrams));
    double previous = 0.0;
    for (const replay::timed_datagram& each : schedule) {
        require(std::isfinite(each.time) && each.time >= previous);
        previous = each.time;
    }
    return 0;
}
