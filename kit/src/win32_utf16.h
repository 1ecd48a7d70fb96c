// Conversion between the toolkit's UTF-8 and the UTF-16 of the Windows API,
// for the Win32 backend, the Windows library loader and the Windows test tools.
#pragma once

#include <string>
#include <string_view>

namespace kit::detail {

std::wstring Widen(std::string_view Utf8);
std::string Narrow(std::wstring_view Utf16);

} // namespace kit::detail
