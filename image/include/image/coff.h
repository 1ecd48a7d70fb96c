// The COFF symbol table that a PE file built by MinGW keeps unless it is
// stripped: the names of all its functions, exported or not, where its
// DWARF is of a version that Windows' and Wine's DbgHelp cannot read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <image/byte_view.h>
#include <image/image.h>

namespace image {

struct CoffFunction {
  std::string Name;  // as the file spells it (32 bits: with the leading '_')
  std::uint32_t Rva; // where it starts, relative to the image's base
};

// The function symbols of File's COFF symbol table, sorted by Rva; empty
// when it has none (stripped, or no PE file), whatever the bytes hold. Read
// through File in the ranges its headers and tables take.
std::vector<CoffFunction> ReadCoffFunctions(FileReader &File);
std::vector<CoffFunction> ReadCoffFunctions(ByteView File);

} // namespace image
