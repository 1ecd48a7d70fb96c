// Source file and line of code in a PE file built by MinGW's GCC, from the
// DWARF line table it keeps in its .debug_line section (versions 2 to 5):
// Windows' DbgHelp reads no DWARF at all and Wine's none past version 4,
// which GCC 11 and later write with plain -g.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <image/image.h>

namespace image {

struct SourceLine {
  std::string File; // as the line table names it, joined to its folder
  std::uint32_t Line = 0;
};

// The source line of each of Rvas (addresses relative to the image's
// base) in File's line table, in the same order; null for an address no
// line covers, and all null when File is no PE file or keeps no table.
// The table is read one unit at a time through File, never whole.
std::vector<std::optional<SourceLine>> PeSourceLines(FileReader &File, const std::vector<std::uint32_t> &Rvas);
std::vector<std::optional<SourceLine>> PeSourceLines(ByteView File, const std::vector<std::uint32_t> &Rvas);

} // namespace image
