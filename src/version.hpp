// The version of the bridge and its tools: the project's release number and,
// in a build from a git checkout, what `git describe` said at build time.
#pragma once

#include <string>
#include <string_view>

namespace version {

// "MAJOR.MINOR.PATCH", as in the package names.
std::string_view number();
// `git describe --tags --always --dirty`, or empty outside a checkout.
std::string_view described();
// What --version prints after the program's name.
std::string text();

} // namespace version
