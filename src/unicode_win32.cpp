// The Windows side of unicode.hpp: the command line and the system's
// messages are read as UTF-16, and the console is switched to UTF-8 output.
#include "unicode.hpp"
#include "unicode_win32.hpp"

// winsock2.h before windows.h, and shellapi.h after it, whose types it needs.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace unicode {

std::string utf8_from_wide(std::wstring_view text) {
    std::u16string units(text.size(), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        units[i] = static_cast<char16_t>(text[i]);
    }
    return utf8_from_utf16(units);
}

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int bytes = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, wide.data(), length);
    return wide;
}

arguments::arguments(int argc, const char* const* argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr && count == argc) {
        for (int i = 0; i < count; ++i) {
            words_.push_back(utf8_from_wide({wide[i], std::wcslen(wide[i])}));
        }
    } else {
        // Not the command line argv was made from: keep what was given.
        words_.assign(argv, argv + argc);
    }
    LocalFree(wide);
    for (const std::string& word : words_) {
        pointers_.push_back(word.c_str());
    }
}

utf8_console::utf8_console() {
    const UINT current = GetConsoleOutputCP();
    if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
        saved_code_page_ = current;
    }
}

utf8_console::~utf8_console() {
    if (saved_code_page_ != 0) {
        SetConsoleOutputCP(saved_code_page_);
    }
}

std::string system_message(int code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? utf8_from_wide({text, length}) : std::string();
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) {
        // Wine, for one, has no texts for Winsock's codes.
        const bool winsock = code >= WSABASEERR && code < WSABASEERR + 2000;
        return (winsock ? "Winsock error " : "error ") + std::to_string(code);
    }
    return message;
}

} // namespace unicode
