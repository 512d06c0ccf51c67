// Whether the Windows Firewall lets the telemetry in: the state of the
// active profiles and the inbound rules, read through the Firewall API
// (firewall_win32.cpp; firewall_linux.cpp has no firewall to read), and the
// verdict for the inbound UDP port, decided here from what was read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace firewall {

// The profile types as the Firewall API numbers them (NET_FW_PROFILE2_*).
inline constexpr unsigned domain_profile = 1;
inline constexpr unsigned private_profile = 2;
inline constexpr unsigned public_profile = 4;

// The protocol numbers of a rule: UDP, and any protocol.
inline constexpr int udp_protocol = 17;
inline constexpr int any_protocol = 256;

struct profile_state {
    unsigned type = public_profile;
    bool enabled = true;
    bool blocks_all_inbound = false; // "Block all incoming connections"
    bool allows_inbound_by_default = false;
};

struct rule {
    std::string name;
    bool enabled = true;
    bool inbound = true;
    bool allows = true; // otherwise it blocks
    int protocol = udp_protocol;
    std::string local_ports;        // "*", empty, or "30000", "5000-5010,30000"
    unsigned profiles = 0x7FFFFFFF; // a mask of profile types
    std::string application;        // empty: any program
    std::string service;            // empty or "*": not only a service's
};

struct snapshot {
    std::vector<profile_state> active; // the profiles of the networks connected now
    std::vector<rule> rules;
};

// What the system told: a snapshot, or why there is none ("unknown"), or
// that this system has no such firewall.
struct reading {
    bool applicable = true;
    std::optional<snapshot> known;
    std::string why_unknown;
};

reading read();

// One line of --check for one active profile: what was checked, and the
// problem, empty when the port gets in.
struct verdict {
    std::string what;
    std::string problem;
};

// For each active profile, whether a datagram to UDP `port` reaches
// `program` (its full path): the firewall off, a rule that allows it and none
// that blocks it, or inbound allowed by default. Rules' address and
// interface limits are not looked at.
std::vector<verdict> assess(const snapshot& state, std::uint16_t port, const std::string& program);

// The command that lets the port in, as an administrator types it.
std::string allow_command(std::uint16_t port);

} // namespace firewall
