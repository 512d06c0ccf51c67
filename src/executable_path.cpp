#include "executable_path.hpp"

#include <system_error>

#ifdef _WIN32
#include <vector>
#include <windows.h>
#endif

namespace executable_path {

std::filesystem::path program() {
#ifdef _WIN32
    // The path may be longer than MAX_PATH; grow until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
#endif
}

std::filesystem::path directory() { return program().parent_path(); }

} // namespace executable_path
