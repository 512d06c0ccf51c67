#include "process.hpp"

#include <cstdlib>
#include <filesystem>

namespace process {

std::optional<std::string> find_program(const std::string& name) {
    const char* folders = std::getenv("PATH");
    return find_program(name, folders != nullptr ? folders : "");
}

std::optional<std::string> find_program(const std::string& name, std::string_view search_path) {
    if (name.empty()) {
        return std::nullopt;
    }
    const auto first_program = [](const std::string& path) -> std::optional<std::string> {
        for (const std::string& candidate : detail::candidates(path)) {
            if (detail::is_program(candidate)) {
                return candidate;
            }
        }
        return std::nullopt;
    };
    if (std::filesystem::path(name).has_parent_path()) {
        return first_program(name);
    }
    std::string_view rest = search_path;
    while (true) {
        const std::size_t end = rest.find(detail::path_separator);
        const std::string_view folder = rest.substr(0, end);
        // An empty entry is the current folder, as the shells take it.
        const std::filesystem::path base = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
        if (auto found = first_program((base / name).string())) {
            return found;
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(end + 1);
    }
}

} // namespace process
