#include "process.hpp"

#include "udp.hpp"
#include "unicode.hpp"
#include "unicode_win32.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <windows.h>

namespace process {
namespace {

// One argument as the C runtime's parser reads it back: in quotes when it
// holds a blank or a quote, backslashes doubled where they precede a quote.
std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// Closes a handle when it goes out of scope.
struct handle {
    HANDLE value = INVALID_HANDLE_VALUE;
    ~handle() {
        if (value != INVALID_HANDLE_VALUE && value != nullptr) {
            CloseHandle(value);
        }
    }
};

// The udp module's category gives the system's message for any of its codes, in UTF-8.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(udp::error_code_of(static_cast<int>(GetLastError())), what);
}

} // namespace

namespace detail {

const char path_separator = ';';

std::string search_path() {
    const wchar_t* folders = _wgetenv(L"PATH");
    return folders != nullptr ? unicode::utf8_from_wide(folders) : std::string();
}

std::vector<std::string> candidates(const std::string& path) {
    return {unicode::path_from_utf8(path).has_extension() ? path : path + ".exe"};
}

bool is_program(const std::string& utf8_path) {
    std::error_code ignored;
    const std::filesystem::path path = unicode::path_from_utf8(utf8_path);
    std::string extension = unicode::utf8_from_path(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return (extension == ".exe" || extension == ".com") && std::filesystem::is_regular_file(path, ignored);
}

} // namespace detail

int run(const std::string& program, const std::vector<std::string>& arguments, const std::string& log_path) {
    std::string command_line = quoted(program);
    for (const std::string& argument : arguments) {
        command_line += ' '; // not " " + quoted(...): g++ 12's release build warns on it (-Wrestrict, falsely)
        command_line += quoted(argument);
    }
    SECURITY_ATTRIBUTES inherited{
        .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
    const handle nothing{CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    const handle log{CreateFileW(unicode::wide_from_utf8(log_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (nothing.value == INVALID_HANDLE_VALUE || log.value == INVALID_HANDLE_VALUE) {
        fail("Cannot create " + log_path);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.value;
    startup.hStdOutput = log.value;
    startup.hStdError = log.value;
    PROCESS_INFORMATION started{};
    std::wstring wide_command_line = unicode::wide_from_utf8(command_line); // CreateProcessW may write to it
    if (!CreateProcessW(unicode::wide_from_utf8(program).c_str(), wide_command_line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &started)) {
        fail("Cannot run " + program);
    }
    const handle child{started.hProcess};
    const handle thread{started.hThread};
    WaitForSingleObject(child.value, INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(child.value, &status)) {
        fail("Cannot read the exit status of " + program);
    }
    return static_cast<int>(status);
}

} // namespace process
