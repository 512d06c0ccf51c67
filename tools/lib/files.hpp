// Opening, replacing and naming files for the tools, with errors that name
// the path and give the system's reason ("No such file or directory").
// Paths are UTF-8, as the tools' arguments are.
#pragma once

#include <fstream>
#include <string>

namespace files {

// Throw std::runtime_error "Cannot open PATH: REASON". A directory is
// refused as one rather than read as an empty file.
std::ifstream open_for_reading(const std::string& path);
std::ofstream create(const std::string& path);

// The standard streams for bytes: on Windows they would turn "\n" into
// "\r\n" and stop reading at a 0x1a byte.
std::istream& standard_input();
std::ostream& standard_output();

// Moves `from` over `to`, replacing it.
void replace(const std::string& from, const std::string& to);

// Whether two paths name the same file, existing or not.
bool same_file(const std::string& a, const std::string& b);

} // namespace files
