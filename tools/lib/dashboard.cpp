#include "dashboard.hpp"

#include "dashboard_assets.hpp"
#include "dashboard_socket.hpp"
#include "monitor_datagrams.hpp"
#include "platform_functions.hpp"
#include "plot.hpp"
#include "rig_constants.hpp"
#include "udp.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dashboard {
namespace {

// The wheel's slots of the Simulink record: steering, brake, throttle and the paddles.
constexpr std::size_t first_wheel_slot = telemetry::simulink_slot::steering;
constexpr std::size_t wheel_slots = telemetry::simulink_slot::shift_up - first_wheel_slot + 1;

// One row of a chart's data: a time and a value for each series.
template <std::size_t Count>
struct point {
    double time;
    std::array<double, Count> values;
};
using command_point = point<telemetry::platform_slots>;
using record_point = point<wheel_slots>;
using telemetry_point = point<3>; // roll, pitch, heading, degrees

struct mark {
    double time;
    std::string kind;
    std::string text;
};

// A JSON string's contents.
void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            constexpr std::string_view hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
        } else if (c == '<') {
            out += "\\u003c"; // nothing in the report's data can end its script element
        } else {
            out += c;
        }
    }
    out += '"';
}

// Adds a point to a series that holds the last `window` seconds; `dropped`
// counts the points that left its front.
template <std::size_t Count>
void add_within_window(std::deque<point<Count>>& points, std::uint64_t& dropped, const point<Count>& added,
                       double window) {
    points.push_back(added);
    while (points.front().time < added.time - window) {
        points.pop_front();
        ++dropped;
    }
}

// JSON numbers: the shortest text of the single-precision value the peers
// got; a non-finite value has no JSON form and goes as null, a gap.
void append_number(std::string& out, double value) {
    out += std::isfinite(value) ? rig_monitor::single_text(value) : std::string("null");
}

void append_time(std::string& out, double time) { out += rig_monitor::time_text(time); }

// The points a client has not had yet, as a JSON array of [time, value, ...]
// rows; `sent` counts the points it has had, dropped ones included.
template <std::size_t Count>
void append_points(std::string& out, const std::deque<point<Count>>& points, std::uint64_t dropped,
                   std::uint64_t& sent) {
    out += '[';
    sent = std::max(sent, dropped);
    for (std::uint64_t i = sent - dropped; i < points.size(); ++i) {
        out += '[';
        append_time(out, points[i].time);
        for (const double value : points[i].values) {
            out += ',';
            append_number(out, value);
        }
        out += "],";
    }
    sent = dropped + points.size();
    if (out.back() == ',') {
        out.pop_back();
    }
    out += ']';
}

// What the page needs to draw the charts, from the bridge's own constants:
// each platform slot's limit (null for none) from the table the clamps use,
// the safety factor in the charts' units, and the time between two points
// beyond which a line breaks. The members of a JSON object, without its braces.
std::string constants_members() {
    std::string out = "\"limits\":[";
    for (const auto& limit : platform_functions::slot_limits) {
        append_number(out, limit.value_or(std::numeric_limits<double>::quiet_NaN()));
        out += ',';
    }
    out.back() = ']';
    out += ",\"factor\":";
    append_number(out, rig_constants::user_factor);
    out += ",\"gap\":";
    append_number(out, plot::gap);
    return out;
}

void append_field(std::string& out, const char* name, double value) {
    out += '"';
    out += name;
    out += "\":";
    append_number(out, value);
    out += ',';
}

// A stream's rate while it flows: {"median":N,"capped":false}, null before a whole second.
void append_rate(std::string& out, const char* name, const std::optional<stream_rate::median>& rate) {
    out += '"';
    out += name;
    out += "\":";
    if (rate) {
        out += "{\"median\":" + std::to_string(rate->per_second) + ",\"capped\":" + (rate->capped ? "true" : "false") +
               "}";
    } else {
        out += "null";
    }
    out += ',';
}

void append_count(std::string& out, const char* name, std::uint64_t value) {
    out += '"';
    out += name;
    out += "\":";
    out += std::to_string(value);
    out += ',';
}

// Each platform slot's use: [commands at its limit (null for the heading,
// which has none), peak magnitude, the travel it is measured against].
void append_slots(std::string& out, const rig_monitor::monitor_state& state) {
    out += "\"slots\":[";
    for (std::size_t slot = 0; slot < telemetry::platform_slots; ++slot) {
        out += '[';
        out += platform_functions::slot_limits[slot] ? std::to_string(state.slots[slot].at_limit) : "null";
        out += ',';
        append_number(out, state.slots[slot].peak);
        out += ',';
        append_number(out, rig_monitor::travel_reference(slot));
        out += "],";
    }
    out.back() = ']';
    out += ',';
}

// The command period: its p50 and p99 (null before the first), and the
// histogram's bins that hold any, as [lower edge in seconds, count].
void append_periods(std::string& out, const rig_monitor::period_histogram& periods) {
    out += "\"period\":{";
    for (const auto& [name, share] : {std::pair{"p50", 0.5}, std::pair{"p99", 0.99}}) {
        append_field(out, name, periods.quantile(share).value_or(std::numeric_limits<double>::quiet_NaN()));
    }
    append_field(out, "bin", rig_monitor::period_histogram::bin_width);
    out += "\"bins\":[";
    const auto counts = periods.counts();
    for (std::size_t bin = 0; bin < counts.size(); ++bin) {
        if (counts[bin] > 0) {
            out += '[';
            append_time(out, static_cast<double>(bin) * rig_monitor::period_histogram::bin_width);
            out += ',';
            out += std::to_string(counts[bin]);
            out += "],";
        }
    }
    if (out.back() == ',') {
        out.pop_back();
    }
    out += "]},";
}

} // namespace

struct history::points {
    mutable std::mutex guard;
    double window;
    // Both series hold the last window; `dropped_*` counts what left the front,
    // so that a reader's position survives the trimming.
    std::deque<command_point> commands;
    std::uint64_t dropped_commands = 0;
    std::deque<record_point> records;
    std::uint64_t dropped_records = 0;
    std::vector<rig_monitor::motion_phase> phases;
    rig_monitor::monitor_state figures;
    std::vector<telemetry_point> telemetry; // an incident file's, whole
    std::vector<mark> marks;
};

history::history(double window_seconds) : points_(std::make_unique<points>()) { points_->window = window_seconds; }

history::~history() = default;

void history::add_command(double time, const telemetry::transmit_vector_platform& command) {
    const std::lock_guard lock(points_->guard);
    add_within_window(points_->commands, points_->dropped_commands, {time, command}, points_->window);
}

void history::add_record(double time, const telemetry::transmit_vector_simulink& record) {
    record_point point{.time = time, .values = {}};
    std::copy_n(record.begin() + first_wheel_slot, wheel_slots, point.values.begin());
    const std::lock_guard lock(points_->guard);
    add_within_window(points_->records, points_->dropped_records, point, points_->window);
}

void history::add_phase(const rig_monitor::motion_phase& phase) {
    const std::lock_guard lock(points_->guard);
    points_->phases.push_back(phase);
}

void history::add_telemetry(double time, const telemetry::outsim_pack& pack) {
    constexpr double degrees = 180.0 / 3.14159265358979323846;
    const std::lock_guard lock(points_->guard);
    points_->telemetry.push_back({time, {pack.roll * degrees, pack.pitch * degrees, pack.header * degrees}});
}

void history::add_mark(double time, std::string_view kind, std::string_view text) {
    const std::lock_guard lock(points_->guard);
    points_->marks.push_back({time, std::string(kind), std::string(text)});
}

void history::set_figures(const rig_monitor::monitor_state& state) {
    const std::lock_guard lock(points_->guard);
    points_->figures = state;
}

std::string history::update_since(cursor& at) const {
    const std::lock_guard lock(points_->guard);
    const points& p = *points_;
    std::string out = "{\"window\":";
    if (std::isfinite(p.window)) {
        append_time(out, p.window);
    } else {
        out += "null";
    }
    out += ",\"figures\":{";
    const rig_monitor::monitor_state& f = p.figures;
    out += "\"elapsed\":";
    append_time(out, f.elapsed);
    out += ',';
    append_count(out, "commands", f.platform.datagrams);
    append_count(out, "records", f.simulink.datagrams);
    append_rate(out, "command_rate", f.platform.streaming_rate);
    append_rate(out, "record_rate", f.simulink.streaming_rate);
    out += "\"status\":\"";
    out += rig_monitor::name_of(f.motion.status);
    out += "\",";
    append_field(out, "status_since", f.motion.since);
    append_field(out, "longest_gap", f.longest_gap);
    append_count(out, "malformed_commands", f.platform.malformed);
    append_count(out, "malformed_records", f.simulink.malformed);
    append_count(out, "violations", f.violating_commands);
    append_count(out, "ramps", f.ramps);
    append_count(out, "parks", f.parks);
    append_slots(out, f);
    append_periods(out, f.periods);
    out.back() = '}';

    out += ",\"commands\":";
    append_points(out, p.commands, p.dropped_commands, at.commands);
    out += ",\"records\":";
    append_points(out, p.records, p.dropped_records, at.records);
    out += ",\"phases\":[";
    for (; at.phases < p.phases.size(); ++at.phases) {
        const rig_monitor::motion_phase& phase = p.phases[at.phases];
        out += phase.kind == rig_monitor::phase_kind::ramp ? "[\"ramp\"," : "[\"park\",";
        append_time(out, phase.start);
        out += ',';
        append_time(out, phase.end);
        out += "],";
    }
    if (out.back() == ',') {
        out.pop_back();
    }
    out += "],\"telemetry\":[";
    for (; at.telemetry < p.telemetry.size(); ++at.telemetry) {
        const telemetry_point& each = p.telemetry[at.telemetry];
        out += '[';
        append_time(out, each.time);
        for (const double value : each.values) {
            out += ',';
            append_number(out, value);
        }
        out += "],";
    }
    if (out.back() == ',') {
        out.pop_back();
    }
    out += "],\"marks\":[";
    for (; at.marks < p.marks.size(); ++at.marks) {
        const mark& each = p.marks[at.marks];
        out += '[';
        append_time(out, each.time);
        out += ',';
        append_string(out, each.kind);
        out += ',';
        append_string(out, each.text);
        out += "],";
    }
    if (out.back() == ',') {
        out.pop_back();
    }
    out += "]}";
    return out;
}

std::string report_page(const history& run) {
    const auto content_of = [](std::string_view path) {
        for (const embedded_file& file : embedded_files()) {
            if (file.path == path) {
                return file.content;
            }
        }
        throw std::logic_error("the page refers to " + std::string(path) + ", which is not built in");
    };
    // A file inlined where it was referred to; its text must not end the element early.
    const auto inlined = [&](std::string_view path, std::string_view element) {
        const std::string_view content = content_of(path);
        if (content.find("</" + std::string(element)) != std::string_view::npos) {
            throw std::logic_error(std::string(path) + " cannot be inlined: it holds </" + std::string(element));
        }
        // Appended rather than "<" + ...: GCC 12 warns of a false overlap (-Wrestrict) at -O2.
        std::string text = "<";
        text.append(element).append(">").append(content).append("</").append(element).append(">");
        return text;
    };
    history::cursor from_the_start;
    const std::string data = "<script type=\"application/json\" id=\"run\">{" + constants_members() +
                             ",\"update\":" + run.update_since(from_the_start) + "}</script>\n";

    std::string page(content_of("/index.html"));
    struct reference {
        std::string_view before, after, element;
    };
    for (const reference& kind : {reference{"<link rel=\"stylesheet\" href=\"", "\">", "style"},
                                  reference{"<script src=\"", "\"></script>", "script"}}) {
        for (std::size_t at = page.find(kind.before); at != std::string::npos; at = page.find(kind.before, at)) {
            const std::size_t path_start = at + kind.before.size();
            const std::size_t path_end = page.find(kind.after, path_start);
            const std::string path = page.substr(path_start, path_end - path_start);
            // The run's data comes before the script that draws it.
            const std::string replacement = (path == "/dashboard.js" ? data : "") + inlined(path, kind.element);
            page.replace(at, path_end + kind.after.size() - at, replacement);
            at += replacement.size();
        }
    }
    return page;
}

struct server::shared {
    std::mutex guard;
    std::condition_variable changed;
    bool stopping = false;
    dashboard::history history;

    httplib::Server http;
    udp::endpoint where;
    std::thread listening;
    std::atomic<bool> listen_ended{false};

    explicit shared(double window) : history(window) {}
};

server::server(const udp::endpoint& where, double window_seconds) : shared_(std::make_unique<shared>(window_seconds)) {
    shared& state = *shared_;
    for (const embedded_file& file : embedded_files()) {
        const std::string type = file.path.ends_with(".html")  ? "text/html; charset=utf-8"
                                 : file.path.ends_with(".css") ? "text/css; charset=utf-8"
                                                               : "text/javascript; charset=utf-8";
        const auto handler = [content = file.content, type](const httplib::Request&, httplib::Response& response) {
            response.set_content(content.data(), content.size(), type.c_str());
        };
        state.http.Get(std::string(file.path), handler);
        if (file.path == "/index.html") {
            state.http.Get("/", handler);
        }
    }
    state.http.Get("/constants.json", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{" + constants_members() + "}", "application/json");
    });
    state.http.Get("/events", [&state](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-cache");
        response.set_chunked_content_provider("text/event-stream", [&state, at = history::cursor{}, first = true](
                                                                       std::size_t, httplib::DataSink& sink) mutable {
            {
                std::unique_lock lock(state.guard);
                if (!first) {
                    state.changed.wait_for(lock, std::chrono::duration<double>(update_period),
                                           [&state] { return state.stopping; });
                }
                first = false;
                if (state.stopping) {
                    sink.done();
                    return false;
                }
            }
            const std::string event = "data: " + state.history.update_since(at) + "\n\n";
            return sink.write(event.data(), event.size());
        });
    });

    state.http.set_socket_options(
        [](socket_t socket) { listening_socket::own_the_port(static_cast<std::uintptr_t>(socket)); });
    const std::string address = udp::to_string(where.address);
    listening_socket::forget_error();
    int port = where.port;
    const bool bound = where.port == 0 ? (port = state.http.bind_to_any_port(address)) > 0
                                       : state.http.bind_to_port(address, where.port);
    if (!bound) {
        const int error = listening_socket::last_error();
        throw std::runtime_error("Cannot listen for the dashboard on " + udp::to_string(where) + ": " +
                                 (error != 0 ? udp::error_text(error) : std::string("the address is not usable")));
    }
    state.where = {.address = where.address, .port = static_cast<std::uint16_t>(port)};
    state.listening = std::thread([&state] {
        state.http.listen_after_bind();
        state.listen_ended = true;
    });
    // A stop before the loop runs would be lost, and the loop run for ever.
    while (!state.http.is_running() && !state.listen_ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

server::~server() {
    {
        const std::lock_guard lock(shared_->guard);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    shared_->http.stop();
    shared_->listening.join();
}

udp::endpoint server::where() const { return shared_->where; }

std::string server::url() const { return "http://" + udp::to_string(shared_->where) + "/"; }

history& server::history() { return shared_->history; }

} // namespace dashboard
