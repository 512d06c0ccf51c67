// Finding and running another program (gnuplot) without a command
// interpreter, so that its arguments reach it as they are and its output
// goes where it is sent: the same on every system. Names, paths and
// arguments are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace process {

// Where the program `name` is, as the system would start it: a name with a
// folder in it as it stands, a bare name in the first folder of the PATH
// that holds it (on Windows with ".exe" added when it has no extension).
// Nothing when there is no such program. `search_path` stands for the PATH.
std::optional<std::string> find_program(const std::string& name);
std::optional<std::string> find_program(const std::string& name, std::string_view search_path);

// Runs `program` (as find_program gives it) with `arguments`, with nothing
// on its standard input and its output and errors written to `log_path`.
// Returns its exit status (128 + the signal when one ended it); throws
// std::system_error naming the program when it cannot be started.
int run(const std::string& program, const std::vector<std::string>& arguments, const std::string& log_path);

namespace detail {
// The system's side of find_program: the PATH in UTF-8 and how it separates
// its folders, the files a name may stand for, and whether a file is a program.
std::string search_path();
extern const char path_separator;
std::vector<std::string> candidates(const std::string& path);
bool is_program(const std::string& path);
} // namespace detail

} // namespace process
