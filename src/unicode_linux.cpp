// The Linux side of unicode.hpp: arguments, paths and messages are bytes,
// taken as UTF-8, and a terminal needs no telling.
#include "unicode.hpp"

#include <system_error>

namespace unicode {

arguments::arguments(int argc, const char* const* argv) : words_(argv, argv + argc) {
    for (const std::string& word : words_) {
        pointers_.push_back(word.c_str());
    }
}

utf8_console::utf8_console() = default;
utf8_console::~utf8_console() = default;

std::string system_message(int code) { return std::system_category().message(code); }

} // namespace unicode
