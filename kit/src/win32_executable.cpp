/*
 * Asks Windows once for the running program's path, and gives an empty string on failure or a
 * cut-off path.
 */
#include "win32_executable.h"

#include <windows.h>

namespace kit::detail {

std::wstring ExecutablePath() {
  std::wstring path(32768, L'\0'); // the longest path Windows has
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size())
    return {};
  path.resize(length);
  return path;
}

} // namespace kit::detail
