// What the test host promises about its companion library, shared by the
// host (dummy/unit1.cpp) and the probe, which says what the host would do:
// where it looks, what it binds, and what it shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <kit/library.h>

namespace host_contract {

// Relative to the host executable's folder.
#if defined(_WIN32)
inline constexpr char LibraryPath[] = "..\\dummylib\\libfunction.dll";
#else
inline constexpr char LibraryPath[] = "../dummylib/libfunction.so";
#endif
inline constexpr char ExportName[] = "libfunc";
// The host's executable, without its extension: the program name it gives
// the toolkit (GLib's g_get_prgname) before the library is bound.
inline constexpr char ProgramName[] = "project1";
// The export's type: no arguments, a signed 32-bit result.
using EntryPoint = std::int32_t(KIT_STDCALL *)();

// The start-up messages, and what each click shows.
inline constexpr char LoadFailureMessage[] = "lib not found";
inline constexpr char MissingExportPrefix[] = "routine ";
inline constexpr char MissingExportSuffix[] = " not found in dll";
inline constexpr char ResultPrefix[] = "libfunc returned ";

// The messages as the host words them for an export of the given name.
inline std::string MissingExportMessage(std::string_view Export) {
  return MissingExportPrefix + std::string(Export) + MissingExportSuffix;
}
inline std::string ResultMessage(std::string_view Export, std::int32_t Value) {
  constexpr std::string_view prefix = ResultPrefix, name = ExportName;
  static_assert(prefix.substr(0, name.size()) == name, "the result message starts with the export's name");
  return std::string(Export) + std::string(prefix.substr(name.size())) + std::to_string(Value);
}

} // namespace host_contract
