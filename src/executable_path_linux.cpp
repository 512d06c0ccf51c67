#include "executable_path.hpp"

#include <system_error>

namespace executable_path {

std::filesystem::path program() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

} // namespace executable_path
