#include "kept_incidents.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace simulated {

std::vector<const kept_entry*> kept_window::of_kind(incident::entry::kind what) const {
    std::vector<const kept_entry*> found;
    for (const kept_entry& each : entries) {
        if (each.what == what) {
            found.push_back(&each);
        }
    }
    return found;
}

std::vector<const kept_entry*> kept_window::received() const { return of_kind(incident::entry::kind::received); }

void kept_incidents::begin(const incident::window& written) {
    if (!windows.empty() && !windows.back().ended) {
        throw std::logic_error("a window begun before the last one ended");
    }
    windows.push_back({.asked = written, .entries = {}, .later = {}, .ended = false});
}

void kept_incidents::add(const incident::entry& record) {
    if (windows.empty() || windows.back().ended) {
        throw std::logic_error("a record outside a window");
    }
    kept_entry kept{.what = record.what,
                    .time = record.time,
                    .bytes = {record.bytes.begin(), record.bytes.end()},
                    .sender = record.sender,
                    .verdict = record.verdict,
                    .peer = record.peer,
                    .phase = record.phase,
                    .line = {},
                    .incident = record.incident};
    if (record.line != nullptr) {
        std::ostringstream text;
        bridge::write_line(text, *record.line, context_);
        kept.line = text.str();
    }
    windows.back().entries.push_back(std::move(kept));
}

void kept_incidents::end() {
    if (windows.empty() || windows.back().ended) {
        throw std::logic_error("a window ended twice");
    }
    windows.back().ended = true;
    say("kept window " + std::to_string(windows.back().asked.id));
}

void kept_incidents::note(const incident::window& of, const incident::request& later) {
    const auto written =
        std::find_if(windows.begin(), windows.end(), [&](const kept_window& each) { return each.asked.id == of.id; });
    if (written == windows.end()) {
        throw std::logic_error("a note for a window never written");
    }
    written->later.push_back(later);
}

} // namespace simulated
