// This PC's addresses and routes: what a failed bind and --check say, from
// tables of what the system could answer, and the system's own answers on
// loopback.
#include "network.hpp"
#include "rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using network::ipv4;
using network::local_address;

const std::vector<local_address> lo_and_eth0 = {
    {.address = {127, 0, 0, 1}, .interface_name = "lo", .connected = true},
    {.address = {192, 168, 5, 1}, .interface_name = "eth0", .connected = true},
};

TEST(BindAdvice, NamesThisPCsAddressesAndTheKeyWhenTheAddressIsNoneOfThem) {
    struct advice_case {
        const char* name;
        ipv4 wanted;
        std::vector<local_address> addresses;
        std::string advice;
    };
    const std::vector<local_address> unplugged = {
        {.address = {127, 0, 0, 1}, .interface_name = "Loopback Pseudo-Interface 1", .connected = true},
        {.address = {169, 254, 10, 1}, .interface_name = "Ethernet 2", .connected = false},
        {.address = {10, 0, 0, 7}, .interface_name = "Wi-Fi", .connected = true},
    };
    const advice_case cases[] = {
        {"the build's placeholder on a PC without it",
         {169, 254, 10, 1},
         lo_and_eth0,
         "This PC's IPv4 addresses: 127.0.0.1 (lo), 192.168.5.1 (eth0); set lfs-address to the one on the "
         "simulator's link"},
        {"an address of an interface without a link, among others",
         {192, 168, 5, 9},
         unplugged,
         "This PC's IPv4 addresses: 127.0.0.1 (Loopback Pseudo-Interface 1), 169.254.10.1 (Ethernet 2, no link), "
         "10.0.0.7 (Wi-Fi); set lfs-address to the one on the simulator's link"},
        {"the address of an interface without a link",
         {169, 254, 10, 1},
         unplugged,
         "169.254.10.1 is on Ethernet 2, which has no link: connect the cable to the simulator, or set lfs-address"},
        {"no address at all",
         {192, 168, 5, 1},
         {},
         "This PC has no IPv4 address: give it one on the simulator's link and set lfs-address to it"},
        // The system's reason stands alone: the address is right, the port is taken or denied.
        {"one of this PC's", {192, 168, 5, 1}, lo_and_eth0, ""},
        {"every address", {0, 0, 0, 0}, lo_and_eth0, ""},
        {"loopback, all of which is this PC", {127, 0, 0, 2}, lo_and_eth0, ""},
    };
    for (const advice_case& c : cases) {
        EXPECT_EQ(network::bind_advice(c.wanted, c.addresses), c.advice) << c.name;
    }
}

TEST(DestinationCheck, SaysHowTheSystemWouldSendAndCallsAPlaceholderWhatItIs) {
    const network::destination platform{
        .role = "Platform", .where = {.address = {192, 168, 5, 2}, .port = 5005}, .key = "platform-address"};
    network::destination placeholder = platform;
    placeholder.where.address = {169, 254, 10, 2};
    placeholder.built_in = true;
    network::destination link_local = placeholder;
    link_local.built_in = false;
    const network::way direct{
        .this_pc = false, .taken = {.gateway = std::nullopt, .interface_name = "eth1"}, .error = {}};
    const network::way gateway{
        .this_pc = false, .taken = {.gateway = ipv4{192, 0, 2, 1}, .interface_name = "Wi-Fi"}, .error = {}};
    const network::way no_route{.this_pc = false, .taken = {}, .error = udp::error_code_of(rig::network_unreachable)};
    const network::way here{.this_pc = true, .taken = {}, .error = {}};
    const std::string unreachable = udp::error_text(rig::network_unreachable);
    struct check_case {
        const char* name;
        network::destination to;
        network::way found;
        network::verdict said;
    };
    const check_case cases[] = {
        {"on the cable", platform, direct, {"Platform 192.168.5.2:5005 is on a directly connected network (eth1)", ""}},
        {"behind a router",
         platform,
         gateway,
         {"Platform 192.168.5.2:5005 is reached through the gateway 192.0.2.1 (Wi-Fi)", ""}},
        {"no route", platform, no_route, {"Platform 192.168.5.2:5005 is reachable", "no route: " + unreachable}},
        {"this PC", platform, here, {"Platform 192.168.5.2:5005 is on this PC", ""}},
        {"the build's placeholder, sent to the default gateway",
         placeholder,
         gateway,
         {"Platform 169.254.10.2:5005 is reachable", "the build's link-local placeholder: set platform-address"}},
        {"the build's placeholder, no route",
         placeholder,
         no_route,
         {"Platform 169.254.10.2:5005 is reachable", "the build's link-local placeholder: set platform-address"}},
        {"the build's address on a link-local cable",
         placeholder,
         direct,
         {"Platform 169.254.10.2:5005 is on a directly connected network (eth1)", ""}},
        {"a link-local address of the settings, no such network",
         link_local,
         gateway,
         {"Platform 169.254.10.2:5005 is reachable",
          "a link-local address on no network of this PC: set platform-address, or give this PC an address on its "
          "link"}},
        {"an interface the system does not name",
         platform,
         {.this_pc = false, .taken = {.gateway = std::nullopt, .interface_name = ""}, .error = {}},
         {"Platform 192.168.5.2:5005 is on a directly connected network", ""}},
    };
    for (const check_case& c : cases) {
        EXPECT_EQ(network::assess(c.to, c.found), c.said) << c.name;
    }
}

TEST(Network, TheSystemNamesLoopbackAndRoutesToThisPC) {
    std::error_code error;
    const std::vector<local_address> addresses = network::local_addresses(error);
    ASSERT_FALSE(error) << error.message();
    const auto loopback = std::find_if(addresses.begin(), addresses.end(), [](const local_address& each) {
        return each.address == ipv4{127, 0, 0, 1};
    });
    ASSERT_NE(loopback, addresses.end());
    EXPECT_FALSE(loopback->interface_name.empty());
    EXPECT_TRUE(loopback->connected);
    EXPECT_TRUE(network::way_to({127, 0, 0, 1}).this_pc);
    EXPECT_TRUE(network::way_to({127, 0, 0, 2}).this_pc);
    // An address of this PC's own other than loopback, where it has one, is this PC too.
    for (const local_address& each : addresses) {
        EXPECT_TRUE(network::way_to(each.address).this_pc) << udp::to_string(each.address);
    }
    // This PC's own addresses are on its own networks: no gateway between.
    for (const local_address& each : addresses) {
        if (each.connected && !network::is_loopback(each.address)) {
            const network::route taken = network::route_to(each.address, error);
            EXPECT_FALSE(error) << udp::to_string(each.address) << ": " << error.message();
            EXPECT_FALSE(taken.gateway) << udp::to_string(each.address) << " is on " << each.interface_name;
        }
    }
}

TEST(Network, ABindThatFailsOnLoopbackKeepsTheSystemsReasonAlone) {
    const udp::network_session network;
    const rig::loopback_peer occupant;
    udp::socket probe = udp::socket::open();
    try {
        network::bind_inbound(probe, occupant.where());
        FAIL() << "bound a taken port";
    } catch (const network::advised_error& error) {
        FAIL() << "advice for loopback: " << error.what();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), udp::error_code_of(rig::address_in_use));
        EXPECT_EQ(std::string(error.what()), "Cannot bind UDP socket to " + udp::to_string(occupant.where()) + ": " +
                                                 udp::error_text(rig::address_in_use));
    }
    udp::socket free_one = udp::socket::open();
    EXPECT_NO_THROW(network::bind_inbound(free_one, rig::loopback(0)));
}

// A documentation address (TEST-NET-3) that no interface of this PC has:
// the bind fails as the system says, and the line goes on with the advice.
TEST(Network, ABindToAnAddressNotOfThisPCNamesThisPCsAddresses) {
    const udp::network_session network;
    std::error_code unknown;
    const std::vector<local_address> addresses = network::local_addresses(unknown);
    ASSERT_FALSE(unknown);
    const udp::endpoint elsewhere{.address = {203, 0, 113, 77}, .port = rig::free_port()};
    for (const local_address& each : addresses) {
        if (each.address == elsewhere.address) {
            GTEST_SKIP() << "this PC has " << udp::to_string(elsewhere.address);
        }
    }
    std::error_code plain;
    try {
        udp::socket::open().bind(elsewhere);
    } catch (const std::system_error& error) {
        plain = error.code();
    }
    if (!plain) {
        GTEST_SKIP() << "the system bound " << udp::to_string(elsewhere) << ", which no interface has (as Wine does)";
    }
    udp::socket probe = udp::socket::open();
    try {
        network::bind_inbound(probe, elsewhere);
        FAIL() << "bound " << udp::to_string(elsewhere);
    } catch (const network::advised_error& error) {
        EXPECT_EQ(error.code(), plain);
        EXPECT_EQ(std::string(error.what()), "Cannot bind UDP socket to " + udp::to_string(elsewhere) + ": " +
                                                 plain.message() + ". " +
                                                 network::bind_advice(elsewhere.address, addresses));
        EXPECT_NE(std::string(error.what()).find("127.0.0.1 ("), std::string::npos) << error.what();
    }
}

} // namespace
