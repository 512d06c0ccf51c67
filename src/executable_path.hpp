// Where the running program's file is, so that it finds the files beside it
// whatever the working directory. Each system's side of program() is a
// file of its own (executable_path_linux.cpp, executable_path_win32.cpp).
#pragma once

#include <filesystem>

namespace executable_path {

// The running executable's file; empty when the system does not say.
std::filesystem::path program();

// The directory holding it; empty when the system does not say.
inline std::filesystem::path directory() { return program().parent_path(); }

} // namespace executable_path
