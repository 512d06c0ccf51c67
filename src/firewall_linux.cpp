// No Windows Firewall here: the check has nothing to read.
#include "firewall.hpp"

namespace firewall {

reading read() { return {.applicable = false, .known = std::nullopt, .why_unknown = {}}; }

} // namespace firewall
