// What udp.cpp shares with the two sides of the module, udp_linux.cpp and
// udp_win32.cpp: the system's socket headers and types, the conversions of
// an endpoint, and the calls each side implements in its own way. Not for
// use outside the module.
#pragma once

#include "udp.hpp"

#include <cstdint>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace udp::system {

#ifdef _WIN32
using native_socket = SOCKET;
using socket_length = int;
#else
using native_socket = int;
using socket_length = socklen_t;
#endif

inline native_socket as_native(std::intptr_t handle) noexcept { return static_cast<native_socket>(handle); }

sockaddr_in to_sockaddr(const endpoint& where) noexcept;
endpoint from_sockaddr(const sockaddr_in& address) noexcept;

// The system's code of the last failed call on this thread.
int last_error() noexcept;
// The code of a failed getaddrinfo, in a category whose message is the resolver's text.
std::error_code resolver_error_code(int code) noexcept;

// After a connect: lets the socket hear that nothing listens at its peer,
// where the system keeps such reports from a socket as it opens (Windows).
std::error_code report_refusals(native_socket socket) noexcept;

// Whether getsockname failed with `code` only because the socket is not
// bound yet (Windows; Linux gives such a socket's address as 0.0.0.0:0).
bool is_unbound(int code) noexcept;

// Throws std::system_error of the module's category: "WHAT: the system's text".
[[noreturn]] void fail(const std::string& what, int code);

} // namespace udp::system
