#include "dashboard_socket.hpp"

#include <winsock2.h>

namespace dashboard::listening_socket {

void own_the_port(std::uintptr_t socket) noexcept {
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

void forget_error() noexcept { WSASetLastError(0); }

int last_error() noexcept { return WSAGetLastError(); }

} // namespace dashboard::listening_socket
