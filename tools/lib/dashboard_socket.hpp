// Each system's side of the dashboard's listening socket
// (dashboard_socket_linux.cpp, dashboard_socket_win32.cpp); the socket is
// cpp-httplib's, passed as a number wide enough for either system's.
#pragma once

#include <cstdint>

namespace dashboard::listening_socket {

// One listener per port: cpp-httplib's default would let a second monitor
// share it (SO_REUSEPORT) and take half the page's requests.
void own_the_port(std::uintptr_t socket) noexcept;

// The system's code for the last failed socket call, after forget_error:
// 0 when the failure set none.
void forget_error() noexcept;
int last_error() noexcept;

} // namespace dashboard::listening_socket
