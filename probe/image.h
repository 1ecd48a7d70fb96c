// What the probe reads from a library file itself, without the OS loader:
// its format and architecture, what it needs and what it exports. The
// readers take untrusted bytes and never fail harder than "not readable".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_view.h"

namespace probe {

enum class Format { Elf, Pe };

// A machine number neither reader knows, as "machine 0x" and four hex digits.
inline std::string UnknownMachineName(std::uint16_t Machine) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = "machine 0x";
  for (int shift = 12; shift >= 0; shift -= 4)
    name += digits[(Machine >> shift) & 0xF];
  return name;
}

enum class SymbolKind { Function, Data, Other };

struct ExportedSymbol {
  std::string Name;
  SymbolKind Kind = SymbolKind::Other;
  std::uint64_t Address = 0; // ELF: its value; PE: its RVA (0 for a forwarder)
};

// One library named in a PE import table and what is taken from it.
struct ImportedLibrary {
  std::string Name;
  std::vector<std::string> Names;
  std::vector<std::uint16_t> Ordinals;
};

struct Image {
  Format Kind = Format::Elf;
  std::string Description; // "ELF shared library", "PE DLL", ...
  int Bits = 0;            // 32 or 64
  std::string Arch;        // "x86", "x86-64", "aarch64", ...
  bool Library = false;    // a shared library or DLL, not a program or object
  bool Damaged = false;    // some table lies outside the file or is cut short
  bool CutShort = false;   // what the loader maps extends past the end of the file

  std::vector<std::string> Needed; // ELF DT_NEEDED; PE imported DLLs
  std::vector<std::string> RPath, RunPath;
  bool HasRunPath = false;
  std::vector<ExportedSymbol> Exports;
  std::vector<ImportedLibrary> Imports; // PE only

  // PE exports by ordinal: which ordinals (from OrdinalBase) have an address.
  std::uint32_t OrdinalBase = 0;
  std::vector<bool> OrdinalPresent;

  // Bytes of names kept so far; a file whose tables name the same long
  // text over and over stops being read at MaxNameBytes.
  std::size_t NameBytes = 0;
  static constexpr std::size_t MaxNameBytes = 16u << 20;
  // Counts Name against that budget; false, and Damaged, once it is spent.
  bool TakeName(std::string_view Name) {
    if (Name.size() > MaxNameBytes - NameBytes) {
      Damaged = true;
      return false;
    }
    NameBytes += Name.size();
    return true;
  }
};

// Null when the bytes are neither ELF nor PE.
std::optional<Image> ReadElf(ByteView File);
std::optional<Image> ReadPe(ByteView File);
std::optional<Image> ReadImage(ByteView File);

// The architecture this program was built for, named as Image::Arch.
const char *ProbeArch();
// Whether an image of this architecture and width can be loaded here.
bool LoadableHere(const Image &Library);

} // namespace probe
