// The incident recorder's windows kept in memory, as a sink of the
// collector (incident_recorder.hpp): what a file would hold, for tests.
#pragma once

#include "incident_recorder.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simulated {

struct kept_entry {
    incident::entry::kind what = incident::entry::kind::end;
    double time = 0.0;
    std::vector<std::uint8_t> bytes;
    udp::endpoint sender;
    bridge::datagram_verdict verdict;
    std::size_t peer = 0;
    bridge::session_phase phase = bridge::session_phase::waiting;
    std::string line; // a console line's text
    incident::request incident;
};

struct kept_window {
    incident::window asked;
    std::vector<kept_entry> entries;
    std::vector<incident::request> later; // noted after the window was written
    bool ended = false;

    // The datagrams received within it, in order.
    std::vector<const kept_entry*> received() const;
    std::vector<const kept_entry*> of_kind(incident::entry::kind what) const;
};

class kept_incidents final : public incident::sink {
public:
    explicit kept_incidents(const bridge::line_context& context = {}) : context_(context) {}

    void begin(const incident::window& written) override;
    void add(const incident::entry& record) override;
    void end() override;
    void note(const incident::window& of, const incident::request& later) override;

    std::vector<kept_window> windows;

private:
    bridge::line_context context_;
};

} // namespace simulated
