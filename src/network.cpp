#include "network.hpp"

#include <algorithm>

namespace network {
namespace {

std::string address_text(const ipv4& address) { return udp::to_string(address); }

// "127.0.0.1 (lo), 192.168.5.1 (Ethernet 2, no link)"
std::string addresses_text(const std::vector<local_address>& addresses) {
    std::string text;
    for (const local_address& each : addresses) {
        text += text.empty() ? "" : ", ";
        text += address_text(each.address) + " (" + each.interface_name + (each.connected ? ")" : ", no link)");
    }
    return text;
}

const local_address* find(const ipv4& address, const std::vector<local_address>& addresses) {
    const auto found = std::find_if(addresses.begin(), addresses.end(),
                                    [&address](const local_address& each) { return each.address == address; });
    return found != addresses.end() ? &*found : nullptr;
}

} // namespace

bool is_loopback(const ipv4& address) { return address[0] == 127; }

bool is_link_local(const ipv4& address) { return address[0] == 169 && address[1] == 254; }

std::string bind_advice(const ipv4& wanted, const std::vector<local_address>& addresses) {
    if (wanted == ipv4{0, 0, 0, 0} || is_loopback(wanted)) {
        return {};
    }
    if (const local_address* own = find(wanted, addresses)) {
        return own->connected ? std::string()
                              : address_text(wanted) + " is on " + own->interface_name +
                                    ", which has no link: connect the cable to the simulator, or set lfs-address";
    }
    if (addresses.empty()) {
        return "This PC has no IPv4 address: give it one on the simulator's link and set lfs-address to it";
    }
    return "This PC's IPv4 addresses: " + addresses_text(addresses) +
           "; set lfs-address to the one on the simulator's link";
}

advised_error::advised_error(const std::system_error& failure, const std::string& advice)
    : std::system_error(failure.code()), text_(std::string(failure.what()) + ". " + advice) {}

void bind_inbound(udp::socket& socket, const udp::endpoint& local) {
    try {
        socket.bind(local);
    } catch (const std::system_error& failure) {
        std::error_code unknown;
        const std::string advice = bind_advice(local.address, local_addresses(unknown));
        if (advice.empty() || unknown) {
            throw;
        }
        throw advised_error(failure, advice);
    }
}

way way_to(const ipv4& to) {
    std::error_code unknown;
    if (is_loopback(to) || find(to, local_addresses(unknown)) != nullptr) {
        return {.this_pc = true, .taken = {}, .error = {}};
    }
    way found;
    found.taken = route_to(to, found.error);
    return found;
}

verdict assess(const destination& to, const way& found) {
    const std::string named = std::string(to.role) + " " + udp::to_string(to.where);
    if (found.this_pc) {
        return {.what = named + " is on this PC", .problem = {}};
    }
    const std::string reachable = named + " is reachable";
    const bool direct = !found.error && !found.taken.gateway;
    if (is_link_local(to.where.address) && !direct) {
        // A gateway never forwards a link-local address: it is on a cable of this PC's, or nowhere.
        return {.what = reachable,
                .problem = to.built_in ? "the build's link-local placeholder: set " + std::string(to.key)
                                       : "a link-local address on no network of this PC: set " + std::string(to.key) +
                                             ", or give this PC an address on its link"};
    }
    if (found.error) {
        return {.what = reachable, .problem = "no route: " + found.error.message()};
    }
    const std::string named_interface =
        found.taken.interface_name.empty() ? std::string() : " (" + found.taken.interface_name + ")";
    if (direct) {
        return {.what = named + " is on a directly connected network" + named_interface, .problem = {}};
    }
    return {.what = named + " is reached through the gateway " + address_text(*found.taken.gateway) + named_interface,
            .problem = {}};
}

} // namespace network
