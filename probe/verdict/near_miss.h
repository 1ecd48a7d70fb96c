// Exported names that are probably what the caller meant: the wanted name
// in another letter case, with stdcall or fastcall decoration, with leading
// underscores, or inside a C++-mangled name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <image/image.h>

namespace probe {

using image::ExportedSymbol;

// Whether Name carries a stdcall or fastcall decoration: "@" and the size of
// the arguments at its end ("libfunc@0", "_libfunc@0", "@libfunc@0").
bool Decorated(std::string_view Name);

// A symbol's name as a builder reads it: a C++ name demangled, its mangled
// form after it ("helper::count() (_ZN6helper5countEv)"); others as they are.
std::string SymbolShown(const std::string &Name);

std::vector<std::string> NearMisses(std::string_view Wanted, const std::vector<ExportedSymbol> &Exports);

} // namespace probe
