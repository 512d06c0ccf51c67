// The Linux side of network.hpp: the addresses from getifaddrs, and the
// route the kernel itself picks (as `ip route get` asks it, RTM_GETROUTE
// over netlink), policy rules and metrics included. The netlink messages
// are read and written field by field, never cast over the buffer.
#include "network.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace network {
namespace {

ipv4 octets_of(const sockaddr* address) {
    sockaddr_in inet{};
    std::memcpy(&inet, address, sizeof inet);
    ipv4 octets{};
    std::memcpy(octets.data(), &inet.sin_addr, octets.size()); // network order is dotted order
    return octets;
}

// A netlink socket, closed on destruction.
class netlink_socket {
public:
    netlink_socket() : handle_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    netlink_socket(const netlink_socket&) = delete;
    netlink_socket& operator=(const netlink_socket&) = delete;
    ~netlink_socket() {
        if (handle_ >= 0) {
            ::close(handle_);
        }
    }
    int handle() const { return handle_; }

private:
    int handle_;
};

template <typename T>
void put(std::vector<unsigned char>& bytes, std::size_t at, const T& value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
T take(const unsigned char* bytes) {
    T value{};
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// RTM_GETROUTE for one IPv4 destination.
std::vector<unsigned char> route_request(const ipv4& destination) {
    const std::size_t attribute_at = NLMSG_LENGTH(sizeof(rtmsg));
    const std::size_t length = attribute_at + RTA_LENGTH(destination.size());
    std::vector<unsigned char> bytes(NLMSG_ALIGN(length));
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(length);
    header.nlmsg_type = RTM_GETROUTE;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = 1;
    put(bytes, 0, header);
    rtmsg message{};
    message.rtm_family = AF_INET;
    message.rtm_dst_len = 32;
    put(bytes, NLMSG_LENGTH(0), message);
    rtattr attribute{};
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(destination.size()));
    attribute.rta_type = RTA_DST;
    put(bytes, attribute_at, attribute);
    std::memcpy(bytes.data() + attribute_at + RTA_LENGTH(0), destination.data(), destination.size());
    return bytes;
}

// The gateway and the interface of the kernel's answer, or the error it gave.
route read_answer(const unsigned char* bytes, std::size_t length, std::error_code& error) {
    if (length < sizeof(nlmsghdr)) {
        error = udp::error_code_of(EBADMSG);
        return {};
    }
    const auto header = take<nlmsghdr>(bytes);
    if (header.nlmsg_len > length) {
        error = udp::error_code_of(EBADMSG);
        return {};
    }
    if (header.nlmsg_type == NLMSG_ERROR) {
        const auto failure = take<nlmsgerr>(bytes + NLMSG_LENGTH(0));
        error = udp::error_code_of(failure.error != 0 ? -failure.error : EBADMSG);
        return {};
    }
    if (header.nlmsg_type != RTM_NEWROUTE) {
        error = udp::error_code_of(EBADMSG);
        return {};
    }
    route found;
    int interface_index = 0;
    std::size_t at = NLMSG_LENGTH(sizeof(rtmsg));
    while (at + sizeof(rtattr) <= header.nlmsg_len) {
        const auto attribute = take<rtattr>(bytes + at);
        if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > header.nlmsg_len) {
            break;
        }
        const unsigned char* value = bytes + at + RTA_LENGTH(0);
        if (attribute.rta_type == RTA_GATEWAY && attribute.rta_len >= RTA_LENGTH(4)) {
            found.gateway = take<ipv4>(value);
        } else if (attribute.rta_type == RTA_OIF && attribute.rta_len >= RTA_LENGTH(sizeof(int))) {
            interface_index = take<int>(value);
        }
        at += RTA_ALIGN(attribute.rta_len);
    }
    std::array<char, IF_NAMESIZE> name{};
    if (interface_index > 0 && if_indextoname(static_cast<unsigned>(interface_index), name.data()) != nullptr) {
        found.interface_name = name.data();
    }
    error.clear();
    return found;
}

} // namespace

std::vector<local_address> local_addresses(std::error_code& error) {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        error = udp::error_code_of(errno);
        return {};
    }
    std::vector<local_address> found;
    for (const ifaddrs* each = all; each != nullptr; each = each->ifa_next) {
        if (each->ifa_addr != nullptr && each->ifa_addr->sa_family == AF_INET) {
            const bool linked = (each->ifa_flags & IFF_UP) != 0 && (each->ifa_flags & IFF_RUNNING) != 0;
            found.push_back(
                {.address = octets_of(each->ifa_addr), .interface_name = each->ifa_name, .connected = linked});
        }
    }
    freeifaddrs(all);
    error.clear();
    return found;
}

route route_to(const ipv4& destination, std::error_code& error) {
    const netlink_socket kernel;
    if (kernel.handle() < 0) {
        error = udp::error_code_of(errno);
        return {};
    }
    const std::vector<unsigned char> request = route_request(destination);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK; // the kernel: pid 0
    if (::sendto(kernel.handle(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
        error = udp::error_code_of(errno);
        return {};
    }
    std::array<unsigned char, 4096> answer{};
    const ssize_t received = ::recv(kernel.handle(), answer.data(), answer.size(), 0);
    if (received < 0) {
        error = udp::error_code_of(errno);
        return {};
    }
    return read_answer(answer.data(), static_cast<std::size_t>(received), error);
}

} // namespace network
