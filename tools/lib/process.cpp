#include "process.hpp"

#include "unicode.hpp"

#include <filesystem>

namespace process {

std::optional<std::string> find_program(const std::string& name) { return find_program(name, detail::search_path()); }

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
    if (unicode::path_from_utf8(name).has_parent_path()) {
        return first_program(name);
    }
    std::string_view rest = search_path;
    while (true) {
        const std::size_t end = rest.find(detail::path_separator);
        const std::string_view folder = rest.substr(0, end);
        // An empty entry is the current folder, as the shells take it.
        const std::filesystem::path base =
            folder.empty() ? std::filesystem::path(".") : unicode::path_from_utf8(folder);
        if (auto found = first_program(unicode::utf8_from_path(base / unicode::path_from_utf8(name)))) {
            return found;
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(end + 1);
    }
}

} // namespace process
