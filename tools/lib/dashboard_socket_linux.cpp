#include "dashboard_socket.hpp"

#include <cerrno>
#include <sys/socket.h>

namespace dashboard::listening_socket {

void own_the_port(std::uintptr_t socket) noexcept {
    int yes = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void forget_error() noexcept { errno = 0; }

int last_error() noexcept { return errno; }

} // namespace dashboard::listening_socket
