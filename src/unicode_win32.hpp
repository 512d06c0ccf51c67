// UTF-8 to and from the system's UTF-16 for the Windows side of other
// modules (the firewall's COM texts, the programs the tools start). Windows
// only: wchar_t is UTF-16 there alone.
#pragma once

#include <string>
#include <string_view>

namespace unicode {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

} // namespace unicode
