// What a PE library needs of Windows, from its import tables and those of
// the DLLs it brings, against the table of what each Windows ships
// (verdict/windows_dlls.inc): the floor, the ship list, and the verdict
// for a fresh Windows (--target windows-fresh), all without running it.
// Wine has the Visual C++ runtime and much else built in; a fresh Windows
// has none of it, so the table decides, not this machine's system folder.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "verdict/dependencies.h"
#include "verdict/verdict.h"

namespace probe {

// Windows' versions, oldest first, as far as the table tells them apart.
enum class WindowsVersion { WindowsVista, Windows7, Windows8, Windows81, Windows10, Windows10_1607, Windows10_1803 };
const char *Name(WindowsVersion Version);
// The oldest Windows the host's package says it runs on (its README:
// "Windows Vista or later"): what a fresh Windows is for the table.
inline constexpr WindowsVersion OldestHostWindows = WindowsVersion::WindowsVista;
// The --target that names a fresh Windows.
inline constexpr std::string_view WindowsFreshTarget = "windows-fresh";

// How users get a DLL that is not part of Windows.
enum class LackKind { Redistributable, SideBySide, Debug, MinGW, DirectX, Other };

struct WindowsDllRow {
  enum class Kind { Lacks, Has, ApiSet } Row;
  std::string_view Pattern; // lower case; one '*' at most, for any run of characters
  std::string_view What;    // Lacks: what it is
  LackKind How;             // Lacks
  WindowsVersion Since;     // Has, ApiSet
  std::string_view Source;  // where the figure comes from
};

// Every row, in the order they are matched.
std::span<const WindowsDllRow> WindowsDllTable();
// The first row that matches Name (any case), or null.
const WindowsDllRow *WindowsDllRowFor(std::string_view Name);
// Whether Name is an API set, which no file of that name stands for.
bool WindowsApiSet(std::string_view Name);

// What the library needs of Windows, and which of it a fresh Windows of
// OldestHostWindows lacks, each with the chain of names from the library
// down, in the loader's order (depth first).
struct WindowsNeeds {
  WindowsFloor Floor;
  ShipList Ship;
  struct Lack {
    std::vector<std::string> Chain;
    std::string Detail; // "VCRUNTIME140.dll is not part of Windows (...): ship it ..."
  };
  std::vector<Lack> OnFresh;
};
WindowsNeeds ReadWindowsNeeds(const std::string &Path, const Image &Library, DependencyResolver &Resolver);

// The verdict on a fresh Windows where the table settles it: the first DLL
// or API set it lacks, as missing-dependency. False when the table finds
// nothing lacking.
bool JudgeWindowsFresh(Verdict &V, const WindowsNeeds &Needs);

} // namespace probe
