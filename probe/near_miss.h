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

std::vector<std::string> NearMisses(std::string_view Wanted, const std::vector<ExportedSymbol> &Exports);

} // namespace probe
