// Whether the firewall lets the telemetry in, decided from the profiles and
// rules as the Firewall API gives them; and what the system itself says.
#include "firewall.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace firewall;

const std::string program = "C:\\Rig\\telemetry-bridge.exe";

profile_state public_on() {
    return {.type = public_profile, .enabled = true, .blocks_all_inbound = false, .allows_inbound_by_default = false};
}

rule allow_udp(std::string ports) {
    return {.name = "telemetry",
            .enabled = true,
            .inbound = true,
            .allows = true,
            .protocol = udp_protocol,
            .local_ports = std::move(ports),
            .profiles = 0x7FFFFFFF,
            .application = {},
            .service = {}};
}

TEST(Firewall, APortGetsInThroughARuleOfTheActiveProfileThatNoRuleBlocks) {
    const std::string lets_in = "Firewall of the Public profile is on and lets UDP port 30000 in";
    const std::string none = "no rule lets it in; as administrator: netsh advfirewall firewall add rule "
                             "name=\"telemetry-bridge\" dir=in action=allow protocol=UDP localport=30000";
    const auto with = [](rule changed, auto change) {
        change(changed);
        return changed;
    };
    struct rules_case {
        const char* what;
        std::vector<rule> rules;
        std::string what_line; // empty: lets_in
        std::string problem;
    };
    const rules_case cases[] = {
        {"no rule", {}, "", none},
        {"the port", {allow_udp("30000")}, lets_in + " (rule \"telemetry\")", ""},
        {"every port", {allow_udp("*")}, lets_in + " (rule \"telemetry\")", ""},
        {"no port given", {allow_udp("")}, lets_in + " (rule \"telemetry\")", ""},
        {"a list and a range", {allow_udp("5000, 29000-31000")}, lets_in + " (rule \"telemetry\")", ""},
        {"other ports", {allow_udp("5000,30001-30010,29000-29999")}, "", none},
        {"a keyword", {allow_udp("RPC")}, "", none},
        {"TCP", {with(allow_udp("30000"), [](rule& r) { r.protocol = 6; })}, "", none},
        {"any protocol",
         {with(allow_udp("30000"), [](rule& r) { r.protocol = any_protocol; })},
         lets_in + " (rule \"telemetry\")",
         ""},
        {"disabled", {with(allow_udp("30000"), [](rule& r) { r.enabled = false; })}, "", none},
        {"outbound", {with(allow_udp("30000"), [](rule& r) { r.inbound = false; })}, "", none},
        {"the Private profile only",
         {with(allow_udp("30000"), [](rule& r) { r.profiles = private_profile; })},
         "",
         none},
        {"the Public and Domain profiles",
         {with(allow_udp("30000"), [](rule& r) { r.profiles = public_profile | domain_profile; })},
         lets_in + " (rule \"telemetry\")",
         ""},
        {"another program", {with(allow_udp("*"), [](rule& r) { r.application = "C:\\LFS\\LFS.exe"; })}, "", none},
        {"this program, in other case",
         {with(allow_udp("*"), [](rule& r) { r.application = "c:\\rig\\TELEMETRY-BRIDGE.EXE"; })},
         lets_in + " (rule \"telemetry\")",
         ""},
        {"a service's", {with(allow_udp("*"), [](rule& r) { r.service = "Dnscache"; })}, "", none},
        {"a block rule wins",
         {allow_udp("30000"), with(allow_udp("30000"),
                                   [](rule& r) {
                                       r.name = "Block LFS";
                                       r.allows = false;
                                   })},
         "",
         "the rule \"Block LFS\" blocks it"},
        {"a block rule of another port",
         {allow_udp("30000"), with(allow_udp("5000"), [](rule& r) { r.allows = false; })},
         lets_in + " (rule \"telemetry\")",
         ""},
    };
    for (const rules_case& each : cases) {
        SCOPED_TRACE(each.what);
        const std::vector<verdict> verdicts = assess({.active = {public_on()}, .rules = each.rules}, 30000, program);
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(verdicts[0].what, each.what_line.empty() ? lets_in : each.what_line);
        EXPECT_EQ(verdicts[0].problem, each.problem);
    }
}

TEST(Firewall, TheProfilesOwnSettingsComeBeforeTheRules) {
    profile_state off = public_on();
    off.enabled = false;
    profile_state blocks_all = public_on();
    blocks_all.blocks_all_inbound = true;
    profile_state open = public_on();
    open.allows_inbound_by_default = true;
    profile_state domain = public_on();
    domain.type = domain_profile;

    const snapshot allowed{.active = {blocks_all}, .rules = {allow_udp("30000")}};
    std::vector<verdict> verdicts = assess(allowed, 30000, program);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].problem, "it blocks all incoming connections, whatever the rules say");

    verdicts = assess({.active = {off, open}, .rules = {}}, 5000, program);
    ASSERT_EQ(verdicts.size(), 2u) << "a verdict for each active profile";
    EXPECT_EQ(verdicts[0].what, "Firewall of the Public profile is off");
    EXPECT_EQ(verdicts[0].problem, "");
    EXPECT_EQ(verdicts[1].what,
              "Firewall of the Public profile is on and lets UDP port 5000 in (inbound allowed by default)");
    EXPECT_EQ(verdicts[1].problem, "");

    verdicts = assess({.active = {domain}, .rules = {}}, 30000, program);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].what, "Firewall of the Domain profile is on and lets UDP port 30000 in");
    EXPECT_NE(verdicts[0].problem, "");
    EXPECT_TRUE(assess({.active = {}, .rules = {}}, 30000, program).empty());
}

// What the system says: nothing to read where there is no Windows Firewall,
// "unknown" under Wine, whose Firewall API does not answer.
TEST(Firewall, TheSystemsAnswer) {
    const reading found = read();
#ifdef _WIN32
    EXPECT_TRUE(found.applicable);
    if (rig::under_wine()) {
        EXPECT_FALSE(found.known);
        EXPECT_TRUE(found.why_unknown.starts_with("the system does not say (")) << found.why_unknown;
    } else {
        EXPECT_TRUE(found.known || !found.why_unknown.empty());
    }
#else
    EXPECT_FALSE(found.applicable);
    EXPECT_FALSE(found.known);
#endif
}

} // namespace
