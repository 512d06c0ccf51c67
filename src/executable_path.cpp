#include "executable_path.hpp"

namespace executable_path {

std::filesystem::path directory() { return program().parent_path(); }

} // namespace executable_path
