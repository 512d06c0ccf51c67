// The incident files as the recorder's thread writes them: named by the
// incident's local time and cause, readable as pcapng with what the bridge
// received, sent and noted, notes appended later, the folder kept within
// its count and size, made again when it went away, and a folder that
// cannot be made one line.
#include "incident_file.hpp"
#include "incident_folder.hpp"
#include "pcap.hpp"
#include "unicode.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using incident::entry;

constexpr udp::endpoint simulator{.address = {127, 0, 0, 2}, .port = 40000};
constexpr udp::endpoint inbound{.address = {127, 0, 0, 1}, .port = 30000};

class IncidentFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("incident-file-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    incident::file_context context() const {
        incident::file_context made{.lines = {.inbound = inbound},
                                    .platform = {.address = {127, 0, 0, 1}, .port = 5005},
                                    .simulink = {.address = {127, 0, 0, 1}, .port = 5000},
                                    .platform_from = {.address = {127, 0, 0, 1}, .port = 41000},
                                    .simulink_from = {.address = {127, 0, 0, 1}, .port = 41001},
                                    .steady_at = 100.0,
                                    // 2026-05-01 12:00:00 UTC
                                    .wall_at = std::chrono::system_clock::time_point(std::chrono::seconds(1777636800))};
        return made;
    }

    // A window of one stall at `at`: a datagram, a command, a phase change and the incident.
    void write_window(incident::file_sink& sink, double at, std::uint64_t id = 1) {
        const incident::window written{.id = id,
                                       .first = {.time = at, .why = incident::cause::stall, .noted = false},
                                       .from = at - 30.0,
                                       .to = at + 5.0,
                                       .held_from = at - 31.0,
                                       .noted = {},
                                       .lost = 0};
        sink.begin(written);
        entry received;
        received.what = entry::kind::received;
        received.time = at - 0.2;
        received.arrival = at - 0.2005;
        received.sender = simulator;
        received.verdict = {.check = bridge::datagram_check::telemetry, .stale = false, .relayed = true};
        received.bytes = telemetry_bytes;
        sink.add(received);
        entry command;
        command.what = entry::kind::sent;
        command.time = at - 0.2;
        command.peer = bridge::peer::platform;
        command.bytes = command_bytes;
        sink.add(command);
        entry phase;
        phase.what = entry::kind::phase;
        phase.time = at;
        phase.phase = bridge::session_phase::parking;
        sink.add(phase);
        entry stall;
        stall.what = entry::kind::incident;
        stall.time = at;
        stall.incident = written.first;
        sink.add(stall);
        sink.end();
    }

    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        for (const auto& each : fs::directory_iterator(folder)) {
            found.push_back(each.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    static std::string said(incident::file_sink& sink) {
        std::string text;
        for (const incident::line_text& line : sink.said) {
            text += std::string(line.text.data(), line.length) + "\n";
        }
        sink.said.clear();
        return text;
    }

    fs::path folder;
    std::vector<std::uint8_t> telemetry_bytes = std::vector<std::uint8_t>(64, 3);
    std::vector<std::uint8_t> command_bytes = std::vector<std::uint8_t>(36, 4);
};

TEST_F(IncidentFile, AWindowIsACaptureNamedByItsTimeAndCause) {
    incident::file_sink sink({.folder = folder}, context());
    write_window(sink, 110.0);
    const std::vector<fs::path> written = files();
    ASSERT_EQ(written.size(), 1u);
    const std::string name = unicode::utf8_from_path(written[0].filename());
    EXPECT_TRUE(name.starts_with("2026-05-0")) << name; // the local date, whatever the zone
    EXPECT_TRUE(name.ends_with("_stall.pcapng")) << name;
    EXPECT_EQ(said(sink), "Incident recorded in " + unicode::utf8_from_path(written[0]) +
                              ": a stall of the telemetry parked the platform\n");

    std::ifstream file(written[0], std::ios::binary);
    pcap::reader capture(file);
    EXPECT_EQ(capture.application(), pcap::incident_application);
    EXPECT_TRUE(capture.section_comment().starts_with("Incident: a stall of the telemetry parked the platform at "))
        << capture.section_comment();
    std::vector<pcap::packet> packets;
    while (auto next = capture.next()) {
        packets.push_back(*next);
    }
    ASSERT_EQ(packets.size(), 4u);
    // The datagram from its sender to the bridge's port, at its arrival, with its verdict.
    EXPECT_EQ(capture.interface_name(packets[0].interface_id), pcap::received_interface);
    const auto datagram = pcap::parse_udp(packets[0].linktype, packets[0].frame);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->source, simulator);
    EXPECT_EQ(datagram->destination, inbound);
    EXPECT_EQ(std::vector<std::uint8_t>(datagram->payload.begin(), datagram->payload.end()), telemetry_bytes);
    EXPECT_EQ(packets[0].comment, "telemetry; taken 0.500 ms after its arrival") << "no relay: not said";
    constexpr std::int64_t wall_at_start = 1777636800LL * 1'000'000'000;
    EXPECT_NEAR(static_cast<double>(packets[0].header.time_ns - wall_at_start) * 1e-9, 9.7995, 1e-6);
    // The command to the platform's endpoint, as it left.
    EXPECT_EQ(capture.interface_name(packets[1].interface_id), pcap::sent_interface);
    const auto command = pcap::parse_udp(packets[1].linktype, packets[1].frame);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->destination.port, 5005);
    EXPECT_EQ(command->source.port, 41000);
    EXPECT_EQ(packets[1].comment, "platform command");
    // The notes.
    EXPECT_EQ(packets[2].comment, "phase: parking");
    EXPECT_EQ(packets[3].comment, "incident: stall, a stall of the telemetry parked the platform");
    EXPECT_EQ(std::string(packets[3].frame.begin(), packets[3].frame.end()), packets[3].comment);
}

TEST_F(IncidentFile, ALaterIncidentIsNotedInTheFileWrittenAlready) {
    incident::file_sink sink({.folder = folder}, context());
    write_window(sink, 110.0, 7);
    incident::window of;
    of.id = 7;
    sink.note(of, {.time = 125.0, .why = incident::cause::hold, .noted = true});
    std::ifstream file(files().at(0), std::ios::binary);
    pcap::reader capture(file);
    std::optional<pcap::packet> last;
    while (auto next = capture.next()) {
        last = next;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->comment, "incident noted (one file in 30 s): hold, the bridge was held up and the platform left "
                             "without a command, after this file's window");
}

TEST_F(IncidentFile, TheFolderKeepsTheNewestWithinItsCountAndSize) {
    incident::file_sink sink({.folder = folder, .keep_files = 3, .keep_bytes = 1'000'000}, context());
    for (int i = 0; i < 5; ++i) {
        write_window(sink, 110.0 + 60.0 * i, static_cast<std::uint64_t>(i + 1));
    }
    std::vector<fs::path> kept = files();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.back(), *sink.last_written());
    // Within a size smaller than one file: the newest alone.
    incident::file_sink small({.folder = folder, .keep_files = 50, .keep_bytes = 10}, context());
    write_window(small, 500.0, 9);
    kept = files();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], *small.last_written());
    // Two in the same second, of the same cause, both kept.
    incident::file_sink both({.folder = folder}, context());
    write_window(both, 600.0, 10);
    write_window(both, 600.5, 11);
    EXPECT_TRUE(unicode::utf8_from_path(both.last_written()->filename()).ends_with("_stall-2.pcapng"));
}

TEST_F(IncidentFile, AFolderRemovedIsMadeAgainAndOneThatCannotBeIsOneLine) {
    incident::file_sink sink({.folder = folder}, context());
    write_window(sink, 110.0);
    said(sink);
    fs::remove_all(folder);
    write_window(sink, 200.0, 2);
    EXPECT_EQ(files().size(), 1u);
    EXPECT_TRUE(said(sink).starts_with("Incident recorded in "));

    fs::create_directories(folder);
    std::ofstream(folder / "a-file") << "not a folder";
    incident::file_sink blocked({.folder = folder / "a-file" / "incidents"}, context());
    write_window(blocked, 110.0);
    const std::string line = said(blocked);
    EXPECT_TRUE(line.starts_with("Incident recorder: cannot make the folder " +
                                 unicode::utf8_from_path(folder / "a-file" / "incidents") + ": "))
        << line;
    EXPECT_TRUE(line.ends_with("; the bridge goes on\n")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_FALSE(blocked.last_written());
}

TEST_F(IncidentFile, TheCheckSaysWhetherTheFolderCanBeWrittenAndLeavesNothing) {
    EXPECT_EQ(incident::folder_problem(folder / "deep" / "incidents"), "");
    EXPECT_FALSE(fs::exists(folder)) << "what the probe made is taken away";
    fs::create_directories(folder);
    std::ofstream(folder / "a-file") << "not a folder";
    EXPECT_TRUE(incident::folder_problem(folder / "a-file" / "incidents").starts_with("cannot make it: "));
}

} // namespace
