// The pre-flight check behind --check: one line per check, ending in "ok"
// or "FAILED: " and the reason. It binds and connects sockets but never sends
// a datagram, so it is safe with the platform switched on.
#pragma once

#include "controller_functions.hpp"
#include "settings.hpp"

#include <iosfwd>

namespace preflight {

// The settings, the inbound address and port, the firewall (Windows; a
// firewall the system cannot read is "unknown" and fails nothing), the
// simulator's OutSim lines where its cfg.txt is given, the wheel
// and its axes and buttons, the emulator, and the routes to the platform and
// Simulink. Returns 0 when every check passed, 1 otherwise.
int check(const settings::reading& settings, std::ostream& out, controller_functions::subsystem_init init = nullptr);

} // namespace preflight
