// Where the running program's file is, so that it finds the files beside it
// whatever the working directory. The operating-system difference lives in
// executable_path.cpp.
#pragma once

#include <filesystem>

namespace executable_path {

// The running executable's file; empty when the system does not say.
std::filesystem::path program();

// The directory holding it; empty when the system does not say.
std::filesystem::path directory();

} // namespace executable_path
