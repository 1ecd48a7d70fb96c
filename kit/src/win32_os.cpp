// kit_os on Windows: where the running program is, and UTF-16 conversion.
#include <windows.h>

#include <kit/os.h>

namespace kit {

std::string ExecutablePath() {
  std::wstring path(32768, L'\0'); // the longest path Windows has
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A cut-off path returns the buffer's size, 32768, so equality counts as failure too.
  if (length == 0 || length >= path.size())
    return {};
  path.resize(length);
  return Narrow(path);
}

std::wstring Widen(std::string_view Utf8) {
  // The conversion call rejects a length of zero, so empty text is answered here.
  if (Utf8.empty())
    return {};
  const int size = static_cast<int>(Utf8.size());
  // This call only measures. As the size is passed explicitly, no terminator is needed or counted,
  // and embedded nulls are converted like other characters.
  const int length = MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view Utf16) {
  if (Utf16.empty())
    return {};
  const int size = static_cast<int>(Utf16.size());
  // Counts bytes, not characters: a surrogate pair, two units, gives four.
  const int length = WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

} // namespace kit
