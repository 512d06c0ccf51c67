#include "process.hpp"

#include "udp.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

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

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + udp::error_text(static_cast<int>(GetLastError())));
}

} // namespace

namespace detail {

const char path_separator = ';';

std::vector<std::string> candidates(const std::string& path) {
    return {std::filesystem::path(path).has_extension() ? path : path + ".exe"};
}

bool is_program(const std::string& path) {
    std::error_code ignored;
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return (extension == ".exe" || extension == ".com") && std::filesystem::is_regular_file(path, ignored);
}

} // namespace detail

int run(const std::string& program, const std::vector<std::string>& arguments, const std::string& log_path) {
    std::string command_line = quoted(program);
    for (const std::string& argument : arguments) {
        command_line += " " + quoted(argument);
    }
    SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
    const handle nothing{CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    const handle log{CreateFileA(log_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (nothing.value == INVALID_HANDLE_VALUE || log.value == INVALID_HANDLE_VALUE) {
        fail("Cannot create " + log_path);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.value;
    startup.hStdOutput = log.value;
    startup.hStdError = log.value;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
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
