// The simulator's cfg.txt as the check reads it: its OutSim lines out of the
// whole file, and each against the bridge's settings.
#include "simulator_cfg.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using simulator_cfg::outsim_lines;

// As the simulator writes them, among its other lines.
const std::string lfs_lines = "Game Version 0.7F\r\n"
                              "OutGauge Mode 0\r\n"
                              "OutGauge IP 0.0.0.0\r\n"
                              "OutSim Mode 1\r\n"
                              "OutSim Delay 1\r\n"
                              "OutSim IP 127.0.0.1\r\n"
                              "OutSim Port 30000\r\n"
                              "OutSim ID 0\r\n"
                              "OutSim Opts 0\r\n"
                              "Skin Downloads 1\r\n";

TEST(SimulatorCfg, TheOutsimLinesAreTakenFromTheWholeFile) {
    struct parse_case {
        const char* name;
        std::string text;
        outsim_lines lines;
    };
    const parse_case cases[] = {
        {"as the simulator writes them",
         lfs_lines,
         {.mode = "1", .ip = "127.0.0.1", .port = "30000", .opts = "0", .id = "0"}},
        {"blanks around and between, LF only",
         "  OutSim   Mode\t2 \nOutSim Opts 1ff\n",
         {.mode = "2", .ip = {}, .port = {}, .opts = "1ff", .id = {}}},
        {"the last of a line given twice",
         "OutSim Port 1\nOutSim Port 30001\n",
         {.mode = {}, .ip = {}, .port = "30001", .opts = {}, .id = {}}},
        {"no line end at the end", "OutSim ID 7", {.mode = {}, .ip = {}, .port = {}, .opts = {}, .id = "7"}},
        {"a key without a value", "OutSim IP\n", {.mode = {}, .ip = "", .port = {}, .opts = {}, .id = {}}},
        {"OutGauge's and InSim's lines are not OutSim's",
         "OutGauge Port 30000\nInSim Port 29999\nOutSimX Mode 1\n",
         {}},
        {"other OutSim lines are not checked", "OutSim Delay 1\noutsim mode 1\n", {}},
        {"empty", "", {}},
    };
    for (const parse_case& each : cases) {
        SCOPED_TRACE(each.name);
        const outsim_lines lines = simulator_cfg::parse(each.text);
        EXPECT_EQ(lines.mode, each.lines.mode);
        EXPECT_EQ(lines.ip, each.lines.ip);
        EXPECT_EQ(lines.port, each.lines.port);
        EXPECT_EQ(lines.opts, each.lines.opts);
        EXPECT_EQ(lines.id, each.lines.id);
    }
    EXPECT_FALSE(simulator_cfg::parse("OutGauge Mode 1\n").any());
    EXPECT_TRUE(simulator_cfg::parse("OutSim ID 1\n").any());
}

// A bridge on this PC's loopback, as with the simulator beside it.
bridge::bridge_settings bridge_on(std::array<std::uint8_t, 4> address, std::uint32_t outsim_opts = 0) {
    bridge::bridge_settings settings;
    settings.lfs_socket = {.address = address, .port = 30000};
    settings.outsim_opts = outsim_opts;
    return settings;
}

// The one line of the check for one key, "WHAT: ok" or "WHAT: FAILED: WHY".
std::string line_of(const outsim_lines& lines, const bridge::bridge_settings& settings, std::size_t index) {
    const auto this_pc = [](const std::array<std::uint8_t, 4>& address) {
        return address == std::array<std::uint8_t, 4>{192, 0, 2, 10};
    };
    const simulator_cfg::verdict each = simulator_cfg::assess(lines, settings, this_pc).at(index);
    return each.what + ": " + (each.problem.empty() ? "ok" : "FAILED: " + each.problem);
}

TEST(SimulatorCfg, EachLineIsCheckedAgainstTheBridgesSettings) {
    enum key : std::size_t { mode, ip, port, opts, id };
    const std::array<std::uint8_t, 4> loopback{127, 0, 0, 1}, any{0, 0, 0, 0}, lan{192, 0, 2, 10};
    struct check_case {
        std::string cfg;
        bridge::bridge_settings bridge;
        key checked;
        std::string line;
    };
    const check_case cases[] = {
        {lfs_lines, bridge_on(loopback), mode, "OutSim Mode 1 (when driving): ok"},
        {"OutSim Mode 2", bridge_on(loopback), mode, "OutSim Mode 2 (when driving and in replays): ok"},
        {"OutSim Mode 0", bridge_on(loopback), mode,
         "OutSim Mode 0: FAILED: OutSim is off: set OutSim Mode 1 (when driving) or 2 (in replays too) in cfg.txt"},
        {"OutSim Mode 3", bridge_on(loopback), mode,
         "OutSim Mode 3: FAILED: not a mode the simulator has (0 off, 1 when driving, 2 in replays too)"},
        {"", bridge_on(loopback), mode, "OutSim Mode: FAILED: no \"OutSim Mode\" line in the file"},

        {lfs_lines, bridge_on(loopback), ip, "OutSim IP 127.0.0.1, where the bridge receives (lfs-address): ok"},
        {"OutSim IP 192.0.2.10", bridge_on(lan), ip,
         "OutSim IP 192.0.2.10, where the bridge receives (lfs-address): ok"},
        {"OutSim IP 127.0.0.1", bridge_on(lan), ip,
         "OutSim IP 127.0.0.1: FAILED: the bridge receives on lfs-address 192.0.2.10 only: set OutSim IP "
         "192.0.2.10 in cfg.txt, or lfs-address = 127.0.0.1 with the simulator on this PC"},
        {"OutSim IP 192.0.2.99", bridge_on(loopback), ip,
         "OutSim IP 192.0.2.99: FAILED: the bridge receives on lfs-address 127.0.0.1 only: set OutSim IP 127.0.0.1 "
         "in cfg.txt, or lfs-address = 192.0.2.99 if that is this PC's address"},
        {"OutSim IP 127.0.0.1", bridge_on(any), ip,
         "OutSim IP 127.0.0.1, an address of this PC (lfs-address 0.0.0.0 takes every one): ok"},
        {"OutSim IP 192.0.2.10", bridge_on(any), ip,
         "OutSim IP 192.0.2.10, an address of this PC (lfs-address 0.0.0.0 takes every one): ok"},
        {"OutSim IP 192.0.2.11", bridge_on(any), ip,
         "OutSim IP 192.0.2.11: FAILED: not an address of this PC, where the bridge receives (lfs-address 0.0.0.0)"},
        {"OutSim IP 0.0.0.0", bridge_on(loopback), ip,
         "OutSim IP 0.0.0.0: FAILED: the simulator's default, which sends nowhere: set OutSim IP 127.0.0.1 in "
         "cfg.txt"},
        {"OutSim IP 0.0.0.0", bridge_on(any), ip,
         "OutSim IP 0.0.0.0: FAILED: the simulator's default, which sends nowhere: set OutSim IP 127.0.0.1 (or this "
         "PC's address on the simulator's link) in cfg.txt"},
        {"OutSim IP 255.255.255.255", bridge_on(lan), ip,
         "OutSim IP 255.255.255.255: FAILED: the broadcast address, which every PC on the link gets: set OutSim IP "
         "192.0.2.10 in cfg.txt"},
        {"OutSim IP 239.1.2.3", bridge_on(lan), ip,
         "OutSim IP 239.1.2.3: FAILED: a multicast address: set OutSim IP 192.0.2.10 in cfg.txt"},
        {"OutSim IP rig-pc", bridge_on(lan), ip, "OutSim IP rig-pc: FAILED: not an IPv4 address (A.B.C.D)"},

        {lfs_lines, bridge_on(loopback), port, "OutSim Port 30000, the bridge's lfs-port: ok"},
        {"OutSim Port 30001", bridge_on(loopback), port,
         "OutSim Port 30001: FAILED: the bridge receives on lfs-port 30000: set OutSim Port 30000 in cfg.txt, or "
         "lfs-port = 30001"},
        {"OutSim Port 0", bridge_on(loopback), port,
         "OutSim Port 0: FAILED: the bridge receives on lfs-port 30000: set OutSim Port 30000 in cfg.txt"},
        {"OutSim Port 70000", bridge_on(loopback), port, "OutSim Port 70000: FAILED: not a port number (0-65535)"},

        {lfs_lines, bridge_on(loopback), opts, "OutSim Opts 0, the bridge's outsim-opts (64-byte packets): ok"},
        {"OutSim Opts 1ff", bridge_on(loopback, 0x1ff), opts,
         "OutSim Opts 1ff, the bridge's outsim-opts (280-byte packets): ok"},
        {"OutSim Opts 1FF", bridge_on(loopback, 0x1ff), opts,
         "OutSim Opts 1FF, the bridge's outsim-opts (280-byte packets): ok"},
        {"OutSim Opts 1ff", bridge_on(loopback), opts,
         "OutSim Opts 1ff (280-byte packets): FAILED: the bridge takes outsim-opts 0 (64-byte packets): set "
         "outsim-opts = 1ff in its settings, or OutSim Opts 0 in cfg.txt"},
        {"OutSim Opts 0", bridge_on(loopback, 0x0e), opts,
         "OutSim Opts 0 (64-byte packets): FAILED: the bridge takes outsim-opts e (68-byte packets): set "
         "outsim-opts = 0 in its settings, or OutSim Opts e in cfg.txt"},
        {"OutSim Opts b", bridge_on(loopback, 0x0d), opts,
         "OutSim Opts b (68-byte packets): FAILED: the bridge takes outsim-opts d (68-byte packets): set "
         "outsim-opts = b in its settings, or OutSim Opts d in cfg.txt"},
        {"OutSim Opts 1f7", bridge_on(loopback), opts,
         "OutSim Opts 1f7: FAILED: no MAIN block (bit 0x08), which carries the motion: set OutSim Opts 1ff in "
         "cfg.txt and outsim-opts = 1ff"},
        {"OutSim Opts 1f7", bridge_on(loopback, 0x1ff), opts,
         "OutSim Opts 1f7: FAILED: no MAIN block (bit 0x08), which carries the motion: set OutSim Opts 1ff in "
         "cfg.txt"},
        {"OutSim Opts 200", bridge_on(loopback), opts,
         "OutSim Opts 200: FAILED: bits above 1ff, which no OutSim block has"},
        {"OutSim Opts all", bridge_on(loopback), opts, "OutSim Opts all: FAILED: not hexadecimal"},

        {lfs_lines, bridge_on(loopback), id, "OutSim ID 0 (any works; the legacy packets are 64 bytes): ok"},
        {"OutSim ID 3\nOutSim Opts 0", bridge_on(loopback), id,
         "OutSim ID 3 (any works; it makes the legacy packets 68 bytes): ok"},
        {"OutSim ID 3\nOutSim Opts d", bridge_on(loopback), id,
         "OutSim ID 3 (any works; with OutSim Opts d the packets are 68 bytes): ok"},
        {"OutSim ID -1", bridge_on(loopback), id, "OutSim ID -1 (any works): ok"},
        {"OutSim ID one", bridge_on(loopback), id, "OutSim ID one: FAILED: not a number"},
        {"OutSim ID", bridge_on(loopback), id, "OutSim ID: FAILED: no value"},
    };
    for (const check_case& each : cases) {
        SCOPED_TRACE(each.cfg);
        EXPECT_EQ(line_of(simulator_cfg::parse(each.cfg), each.bridge, each.checked), each.line);
    }
}

} // namespace
