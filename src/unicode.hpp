// Text crossing into and out of the operating system as UTF-8, whatever the
// system's own encoding: the program's arguments, file paths, the system's
// error messages and the console's output. On Windows these are UTF-16 and
// a console shows the OEM code page unless told otherwise; elsewhere they
// are bytes, taken as UTF-8. The Windows side is unicode_win32.cpp, the
// Linux side unicode_linux.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace unicode {

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

// A path named in UTF-8, and a path's name in UTF-8.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

// The program's arguments in UTF-8: on Windows read again from the
// system's UTF-16 command line, as `argv` holds them in the ANSI code page.
class arguments {
public:
    arguments(int argc, const char* const* argv);
    int count() const { return static_cast<int>(pointers_.size()); }
    const char* const* values() const { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<const char*> pointers_;
};

// The console shows UTF-8 output while this lives (Windows: its output
// code page is CP_UTF8), and its own code page again afterwards.
class utf8_console {
public:
    utf8_console();
    utf8_console(const utf8_console&) = delete;
    utf8_console& operator=(const utf8_console&) = delete;
    ~utf8_console();

private:
    [[maybe_unused]] unsigned saved_code_page_ = 0; // Windows only; 0: nothing changed
};

// The system's message for an error code (errno; on Windows a system or
// Winsock error), in UTF-8, without a trailing period or line end.
std::string system_message(int code);

} // namespace unicode
