// The dashboard's server over loopback: the embedded page and scripts, the
// event stream with what the monitor handed it, the scrolling window, and
// an address it cannot listen on.
#include "dashboard.hpp"
#include "rig.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace {

httplib::Client client_of(const dashboard::server& page) {
    httplib::Client client("127.0.0.1", page.where().port);
    client.set_read_timeout(std::chrono::seconds(5));
    return client;
}

// The first `events` events of the stream, as they came.
std::vector<std::string> stream(const dashboard::server& page, std::size_t events) {
    httplib::Client client = client_of(page);
    std::string received;
    std::vector<std::string> found;
    client.Get("/events", [&](const char* data, std::size_t length) {
        received.append(data, length);
        for (std::size_t end; (end = received.find("\n\n")) != std::string::npos;) {
            found.push_back(received.substr(0, end));
            received.erase(0, end + 2);
        }
        return found.size() < events;
    });
    return found;
}

TEST(Dashboard, ServesItsEmbeddedPageAndScripts) {
    const dashboard::server page({.address = {127, 0, 0, 1}, .port = 0}, 30.0);
    ASSERT_NE(page.where().port, 0);
    EXPECT_EQ(page.url(), "http://127.0.0.1:" + std::to_string(page.where().port) + "/");
    httplib::Client client = client_of(page);
    struct expected {
        const char* path;
        const char* type;
        const char* holds;
    };
    const expected files[] = {
        {"/", "text/html", "<script src=\"/uPlot.iife.min.js\">"},
        {"/dashboard.js", "text/javascript", "new EventSource(\"/events\")"},
        {"/uPlot.iife.min.js", "text/javascript", "uPlot"},
        {"/uPlot.min.css", "text/css", ".uplot"},
    };
    for (const expected& each : files) {
        SCOPED_TRACE(each.path);
        const httplib::Result result = client.Get(each.path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_TRUE(result->get_header_value("Content-Type").starts_with(each.type));
        EXPECT_NE(result->body.find(each.holds), std::string::npos);
    }
    // The bridge's own limits, its factor and where the charts break their lines.
    EXPECT_EQ(client.Get("/constants.json")->body, "{\"limits\":[1,1,1,2,2,2,10,10,null],\"factor\":0.1,\"gap\":0.25}");
    // Nothing from elsewhere: the page names no other host.
    EXPECT_EQ(client.Get("/")->body.find("http"), std::string::npos);
    EXPECT_EQ(client.Get("/no-such-file")->status, 404);
}

TEST(Dashboard, StreamsWhatTheMonitorSawWithinTheWindow) {
    dashboard::server page({.address = {127, 0, 0, 1}, .port = 0}, 2.0);
    // 1.5 s beyond the window: the oldest command has scrolled out.
    page.history().add_command(0.0, {9, 9, 9, 9, 9, 9, 9, 9, 9});
    page.history().add_command(3.0, {0.5, -1, 0, 0, 0, 0, 0, 0, std::numeric_limits<double>::quiet_NaN()});
    page.history().add_command(3.5, {0.25, 0, 0, 0, 0, 0, 0, 0, 1});
    telemetry::transmit_vector_simulink record{};
    record[15] = -0.75; // steering
    record[19] = 1;     // shift up
    page.history().add_record(3.4, record);
    page.history().add_phase({.kind = rig_monitor::phase_kind::ramp, .start = 2.0, .end = 2.9});
    rig_monitor::monitor_state state;
    state.elapsed = 3.6;
    state.platform.datagrams = 3;
    state.simulink.malformed = 2;
    state.violating_commands = 1;
    state.longest_gap = 3.0;
    state.slots[1] = {.at_limit = 1, .peak = 1.0};
    state.slots[8] = {.at_limit = 0, .peak = 1.0};
    state.periods.note(0.01665);
    state.periods.note(3.0);
    state.platform.streaming_rate = stream_rate::median{.per_second = 60, .capped = false};
    state.motion = {.status = rig_monitor::motion_status::parking, .since = 3.25};
    page.history().set_figures(state);

    const std::vector<std::string> events = stream(page, 2);
    ASSERT_EQ(events.size(), 2u);
    const std::string& first = events[0];
    EXPECT_TRUE(first.starts_with("data: {\"window\":2.000000,")) << first;
    EXPECT_NE(first.find("\"commands\":[[3.000000,0.5,-1,0,0,0,0,0,0,null],[3.500000,0.25,0,0,0,0,0,0,0,1]]"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("\"records\":[[3.400000,-0.75,0,0,0,1]]"), std::string::npos) << first;
    EXPECT_NE(first.find("\"phases\":[[\"ramp\",2.000000,2.900000]]"), std::string::npos) << first;
    for (const char* figure :
         {"\"commands\":3,", "\"malformed_records\":2,", "\"violations\":1,", "\"longest_gap\":3,",
          "\"elapsed\":3.600000,",
          // The rate while streaming, none before a whole second; what the platform is doing and since when.
          "\"command_rate\":{\"median\":60,\"capped\":false},\"record_rate\":null,\"status\":\"parking\","
          "\"status_since\":3.25,"}) {
        EXPECT_NE(first.find(figure), std::string::npos) << figure << " in " << first;
    }
    // Each slot: at its limit (none for the heading), its peak, what its travel is measured against.
    EXPECT_NE(first.find("\"slots\":[[0,0,1],[1,1,1],[0,0,1],[0,0,2],[0,0,2],[0,0,2],[0,0,10],[0,0,10],[null,1,18]]"),
              std::string::npos)
        << first;
    // The period's bins that hold any, by their lower edge; the last holds all beyond.
    EXPECT_NE(first.find("\"period\":{\"p50\":0.0167,\"p99\":3,\"bin\":1e-04,\"bins\":[[0.016600,1],[0.250000,1]]}"),
              std::string::npos)
        << first;
    // The next event carries only what is new: nothing here.
    EXPECT_NE(events[1].find("\"commands\":[],\"records\":[],\"phases\":[]"), std::string::npos) << events[1];
}

TEST(DashboardReport, IsOnePageWithEverythingInItAndTheWholeRun) {
    dashboard::history run(std::numeric_limits<double>::infinity());
    // Hours apart: a report keeps the whole run, however long.
    run.add_command(0.5, {0.25, 0, 0, 0, 0, 0, 0, 0, 1});
    run.add_command(7200.0, {-0.5, 0, 0, 0, 0, 0, 0, 0, -1});
    telemetry::transmit_vector_simulink record{};
    record[16] = 0.5; // brake
    run.add_record(7200.0, record);
    run.add_phase({.kind = rig_monitor::phase_kind::park, .start = 7100.0, .end = 7100.9});
    rig_monitor::monitor_state state;
    state.elapsed = 7201.0;
    state.platform.datagrams = 2;
    run.set_figures(state);
    const std::string page = dashboard::report_page(run);

    // Nothing to fetch: no script, style sheet or icon by reference but the empty icon of the page itself.
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), page.find("href=\"data:,\""));
    EXPECT_EQ(page.find("href=", page.find("href=") + 1), std::string::npos);
    // Inlined where they were referred to: uPlot's style and script, then the run, then the page's script.
    const std::size_t style = page.find("<style>.uplot");
    const std::size_t uplot = page.find("<script>/*! https://github.com/leeoniya/uPlot");
    const std::size_t data = page.find("<script type=\"application/json\" id=\"run\">");
    const std::size_t script = page.find("<script>// The monitor's page");
    EXPECT_NE(style, std::string::npos);
    ASSERT_NE(uplot, std::string::npos) << page.substr(0, 2000);
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(script, std::string::npos);
    EXPECT_LT(uplot, data);
    EXPECT_LT(data, script);
    const std::string run_json = page.substr(data, page.find("</script>", data) - data);
    EXPECT_NE(
        run_json.find("{\"limits\":[1,1,1,2,2,2,10,10,null],\"factor\":0.1,\"gap\":0.25,\"update\":{\"window\":null,"),
        std::string::npos)
        << run_json;
    EXPECT_NE(run_json.find("\"commands\":[[0.500000,0.25,0,0,0,0,0,0,0,1],[7200.000000,-0.5,0,0,0,0,0,0,0,-1]]"),
              std::string::npos)
        << run_json;
    EXPECT_NE(run_json.find("\"records\":[[7200.000000,0,0.5,0,0,0]]"), std::string::npos) << run_json;
    EXPECT_NE(run_json.find("\"phases\":[[\"park\",7100.000000,7100.900000]]"), std::string::npos) << run_json;
    EXPECT_NE(run_json.find("\"elapsed\":7201.000000,\"commands\":2,"), std::string::npos) << run_json;
}

TEST(Dashboard, AnAddressInUseIsAnErrorNamingIt) {
    const dashboard::server first({.address = {127, 0, 0, 1}, .port = 0}, 30.0);
    try {
        const dashboard::server second(first.where(), 30.0);
        ADD_FAILURE() << "listened twice on " << udp::to_string(first.where());
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("127.0.0.1:" + std::to_string(first.where().port)), std::string::npos) << text;
        EXPECT_NE(text.find(udp::error_text(rig::address_in_use)), std::string::npos) << text;
    }
}

} // namespace
