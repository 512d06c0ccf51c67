// The Windows side of network.hpp: the adapters' addresses and friendly
// names from GetAdaptersAddresses, and the route from GetBestRoute, the
// IPv4 form of the call (Wine has no GetBestRoute2), whose type tells a
// directly connected network from a gateway.
#include "network.hpp"

#include "unicode_win32.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace network {
namespace {

constexpr DWORD route_type_direct = 3; // MIB_IPROUTE_TYPE_DIRECT: the destination is on the interface's network

ipv4 octets_of(const in_addr& address) {
    ipv4 octets{};
    std::memcpy(octets.data(), &address, octets.size()); // network order is dotted order
    return octets;
}

// Every adapter with its IPv4 addresses, in a buffer grown until it fits;
// `error` says why there is none.
std::vector<unsigned char> adapters(std::error_code& error) {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    for (int attempt = 0; attempt < 4; ++attempt) {
        buffer.resize(size);
        const ULONG result = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (result == ERROR_SUCCESS) {
            error.clear();
            return buffer;
        }
        if (result == ERROR_NO_DATA) {
            error.clear();
            return {};
        }
        if (result != ERROR_BUFFER_OVERFLOW) {
            error = udp::error_code_of(static_cast<int>(result));
            return {};
        }
    }
    error = udp::error_code_of(ERROR_BUFFER_OVERFLOW);
    return {};
}

std::string friendly_name(const IP_ADAPTER_ADDRESSES& adapter) {
    return adapter.FriendlyName != nullptr
               ? unicode::utf8_from_wide({adapter.FriendlyName, std::wcslen(adapter.FriendlyName)})
               : std::string();
}

} // namespace

std::vector<local_address> local_addresses(std::error_code& error) {
    const std::vector<unsigned char> buffer = adapters(error);
    std::vector<local_address> found;
    if (error || buffer.empty()) {
        return found;
    }
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        for (const IP_ADAPTER_UNICAST_ADDRESS* each = adapter->FirstUnicastAddress; each != nullptr;
             each = each->Next) {
            if (each->Address.lpSockaddr == nullptr || each->Address.lpSockaddr->sa_family != AF_INET) {
                continue;
            }
            sockaddr_in inet{};
            std::memcpy(&inet, each->Address.lpSockaddr, sizeof inet);
            found.push_back({.address = octets_of(inet.sin_addr),
                             .interface_name = friendly_name(*adapter),
                             .connected = adapter->OperStatus == IfOperStatusUp});
        }
    }
    return found;
}

route route_to(const ipv4& destination, std::error_code& error) {
    in_addr to{};
    std::memcpy(&to, destination.data(), destination.size());
    MIB_IPFORWARDROW best{};
    if (const DWORD result = GetBestRoute(to.s_addr, 0, &best); result != NO_ERROR) {
        error = udp::error_code_of(static_cast<int>(result));
        return {};
    }
    route found;
    if (best.dwForwardType != route_type_direct) {
        in_addr next_hop{};
        next_hop.s_addr = best.dwForwardNextHop;
        found.gateway = octets_of(next_hop);
    }
    std::error_code unnamed;
    const std::vector<unsigned char> buffer = adapters(unnamed);
    for (auto* adapter = buffer.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->IfIndex == best.dwForwardIfIndex) {
            found.interface_name = friendly_name(*adapter);
        }
    }
    error.clear();
    return found;
}

} // namespace network
