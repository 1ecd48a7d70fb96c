// What can be read from a library file itself, without the OS loader: its
// format and architecture, what it needs and what it exports. The readers
// take untrusted bytes and never fail harder than "not readable"; a table
// they could not read is named in Damage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/byte_view.h"

namespace image {

enum class Format { Elf, Pe };

// A machine number neither reader knows, as "machine 0x" and four hex digits.
std::string UnknownMachineName(std::uint16_t Machine);

// ELF: by the symbol's type; PE: by the section the export lies in.
enum class SymbolKind { Function, Data, ThreadLocal, Other };

struct ExportedSymbol {
  std::string Name;
  SymbolKind Kind = SymbolKind::Other;
  std::uint64_t Address = 0; // ELF: its value; PE: its RVA (0 for a forwarder)
};

// A PE export that stands for another DLL's function: "DLL.NAME" or "DLL.#ORDINAL".
struct Forwarder {
  std::string Name;
  std::string Target;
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
  bool IsLibrary = false;  // a shared library or DLL, not a program or object
  std::string Damage;      // the first table found outside the file or cut short, in words
  bool CutShort = false;   // what the loader maps extends past the end of the file

  std::vector<std::string> Needed; // ELF DT_NEEDED; PE imported DLLs
  std::string Soname;              // ELF DT_SONAME: the name the loader knows the file by once loaded
  std::vector<std::string> RPath, RunPath;
  bool HasRunPath = false;
  std::vector<ExportedSymbol> Exports;
  std::vector<ImportedLibrary> Imports; // PE only
  std::vector<std::string> DelayNeeded; // PE only: the DLLs loaded at the first call of one of their functions
  std::vector<Forwarder> Forwarders;    // PE only: the exports among Exports that are forwarders
  // PE only: the TLS callbacks, run by the loader before DllMain, and the
  // entry point, as RVAs.
  std::vector<std::uint32_t> TlsCallbacks;
  std::uint32_t EntryPoint = 0;
  std::vector<std::string> Undefined; // ELF: the symbols it takes from elsewhere

  // ELF symbol versions: each version a needed library must define
  // (DT_VERNEED) with the symbols taken at it, and the versions this file
  // defines (DT_VERDEF), its own name (the base definition) left out.
  struct VersionNeed {
    std::string File, Version;
    std::vector<std::string> Symbols;
  };
  std::vector<VersionNeed> VersionsNeeded;
  std::vector<std::string> VersionsDefined;
  // ELF: a position-independent executable (DF_1_PIE), which the loader
  // starts as a program and refuses to load as a library.
  bool Program = false;

  // PE exports by ordinal: which ordinals (from OrdinalBase) have an address.
  std::uint32_t OrdinalBase = 0;
  std::vector<bool> OrdinalPresent;

  bool Damaged() const { return !Damage.empty(); }
  // Notes damage; the first found is the one told.
  void NoteDamage(std::string_view What) {
    if (Damage.empty())
      Damage = What;
  }

  // Bytes of names kept so far; a file whose tables name the same long
  // text over and over stops being read at MaxNameBytes.
  std::size_t NameBytes = 0;
  static constexpr std::size_t MaxNameBytes = 16u << 20;
  // Counts Name against that budget; false, and damage, once it is spent.
  bool TakeName(std::string_view Name) {
    if (Name.size() > MaxNameBytes - NameBytes) {
      NoteDamage("its tables name more text than any library has");
      return false;
    }
    NameBytes += Name.size();
    return true;
  }
};

// A file read in pieces: what the loader-side check of a library reads
// through, so that a program about to load one reads a few hundred bytes of
// it rather than the whole file.
class FileReader {
public:
  virtual ~FileReader() = default;
  virtual std::uint64_t Size() const = 0;
  // The Length bytes at Offset, valid as long as the reader; an empty view
  // when they are not all in the file or cannot be read.
  virtual ByteView Read(std::uint64_t Offset, std::uint64_t Length) = 0;
  // The same bytes, kept in Scratch where they must be copied: valid until
  // Scratch changes, so that a large table read a piece at a time costs
  // one piece's memory.
  virtual ByteView ReadPiece(std::uint64_t Offset, std::uint64_t Length, std::vector<std::uint8_t> &Scratch) {
    static_cast<void>(Scratch);
    return Read(Offset, Length);
  }
  // Whether [Offset, Offset + Length) lies inside the file.
  bool Holds(std::uint64_t Offset, std::uint64_t Length) const { return Offset <= Size() && Length <= Size() - Offset; }
};

// A file whose bytes are all in memory already.
class BytesReader : public FileReader {
public:
  explicit BytesReader(ByteView File) : file_(File) {}
  std::uint64_t Size() const override { return file_.Size(); }
  ByteView Read(std::uint64_t Offset, std::uint64_t Length) override { return file_.Part(Offset, Length); }
  ByteView ReadPiece(std::uint64_t Offset, std::uint64_t Length, std::vector<std::uint8_t> &) override {
    return file_.Part(Offset, Length);
  }

private:
  ByteView file_;
};

// The readers take the file through a FileReader, reading only the ranges
// its tables take, so that a library of any size costs what its tables do;
// the ByteView forms read bytes already in memory.
//
// Null when the bytes are neither ELF nor PE.
std::optional<Image> ReadElf(FileReader &File);
std::optional<Image> ReadElf(ByteView File);
// What the dynamic linker itself reads of an ELF file to load it: the
// header, the program headers, the dynamic section, the names it gives and
// the bounds of every table the linker dereferences. Needed, RPath,
// RunPath, CutShort and Damage as ReadElf has them (Damage names any such
// table outside the file's loadable segments, where the linker would
// fault); no exports. Null when it is no ELF file.
std::optional<Image> ReadElfForLoading(FileReader &File);
std::optional<Image> ReadPe(FileReader &File);
std::optional<Image> ReadPe(ByteView File);
// What a PE file's headers alone say: its format, machine, width, and DLL
// or program, without its tables, from as few bytes as the headers take
// (Damage names a header the bytes do not hold). For a search that only
// asks whether a file would load. Null when it is no PE file.
std::optional<Image> ReadPeHeaders(ByteView File);
// How an ELF file's full symbol table (.symtab, where it is kept) defines
// Name where its exports do not: with hidden visibility, or as a local
// symbol (static, or made local by a version script). Null when it does not.
enum class Unexported { Hidden, Local };
std::optional<Unexported> ElfUnexportedDefinition(FileReader &File, std::string_view Name);
std::optional<Unexported> ElfUnexportedDefinition(ByteView File, std::string_view Name);
std::optional<Image> ReadImage(FileReader &File);
std::optional<Image> ReadImage(ByteView File);
// How many of a file's first bytes DescribeNonImage looks at.
inline constexpr std::size_t NonImageStart = 64u << 10;
// What bytes that are no image are, in a few words: "it is a GNU ld
// script, ...; it points the linker to X", "it is a static library",
// "it looks like text", ...
std::string DescribeNonImage(ByteView File);
// The files a GNU ld script's GROUP and INPUT commands name, in order.
std::vector<std::string> LdScriptInputs(std::string_view Script);

// The architecture this code was built for, named as Image::Arch, and its width.
const char *BuildArch();
int BuildBits();
// Whether a program built as this code is, on a system whose loader takes
// Native files, can load Library.
bool LoadableBy(const Image &Library, Format Native);

} // namespace image
