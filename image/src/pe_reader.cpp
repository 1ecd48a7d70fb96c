// Reads a PE file's headers, section table, import table and export table.
// Addresses in the file are RVAs, mapped to file offsets through the
// section table; any that map outside the file are left unread.
#include <algorithm>
#include <cstring>

#include "image/image.h"

namespace image {

namespace {

constexpr std::uint16_t MzMagic = 0x5A4D, Pe32Magic = 0x10B, Pe32PlusMagic = 0x20B, FileDll = 0x2000;
constexpr std::uint32_t PeSignature = 0x00004550;
// The MS-DOS header: where the PE signature is.
constexpr std::uint32_t DosPeOffset = 0x3C;
// The COFF header, after the signature.
constexpr std::uint32_t CoffMachine = 0, CoffSections = 2, CoffOptionalSize = 16, CoffCharacteristics = 18,
                        CoffSize = 20;
// The optional header, with its fields that differ between PE32 and PE32+.
constexpr std::uint32_t OptMagic = 0, OptEntryPoint = 16, OptImageBase32 = 28, OptImageBase64 = 24, OptHeadersSize = 60,
                        OptDirectoryCount32 = 92, OptDirectoryCount64 = 108, OptDirectories32 = 96,
                        OptDirectories64 = 112;
// Data directories, 8 bytes each: RVA, size.
constexpr std::uint32_t DirectorySize = 8, ExportDirectory = 0, ImportDirectory = 1, TlsDirectory = 9,
                        DelayImportDirectory = 13;
// The TLS directory: where its table of callbacks is (a VA, as its other fields).
constexpr std::uint32_t TlsCallbacks32 = 12, TlsCallbacks64 = 24;
// A section header.
constexpr std::uint32_t SecVirtualSize = 8, SecAddress = 12, SecRawSize = 16, SecRawOffset = 20,
                        SecCharacteristics = 36, SecSize = 40;
// An import descriptor: the lookup table (names or ordinals), the DLL's
// name, and the import address table, which holds the same until bound.
constexpr std::uint32_t ImpLookup = 0, ImpName = 12, ImpAddressTable = 16, ImpSize = 20;
// A delay-import descriptor: its attributes (bit 0: its addresses are
// RVAs; the old form holds VAs), then the DLL's name.
constexpr std::uint32_t DelayAttributes = 0, DelayName = 4, DelaySize = 32;
// The export directory.
constexpr std::uint32_t ExpOrdinalBase = 16, ExpFunctions = 20, ExpNames = 24, ExpFunctionTable = 28, ExpNameTable = 32,
                        ExpOrdinalTable = 36;
constexpr std::uint32_t ScnCode = 0x20, ScnExecute = 0x20000000, ScnRead = 0x40000000;
// The loader maps sections in whole pages.
constexpr std::uint64_t PageSize = 4096;
// Upper bounds on work, whatever the file claims.
constexpr std::uint32_t MaxSections = 96, MaxImportedLibraries = 4096, MaxImportsPerLibrary = 65536, MaxImports = 65536,
                        MaxExports = 65536, MaxTlsCallbacks = 64;
// Names longer than this are taken as damage: they would only cost time.
constexpr std::size_t MaxName = 4096;

// Address and VirtualSize describe the section in memory, RawOffset and RawSize its bytes in the
// file. The two sizes may differ either way.
struct Section {
  std::uint32_t Address = 0, VirtualSize = 0, RawSize = 0, RawOffset = 0, Characteristics = 0;
};

// The file's bytes through a FileReader a block at a time, the blocks last
// used kept: the tables lie anywhere in the file, each in a few places, so
// that a file of any size costs at most the blocks kept.
class Blocks {
public:
  explicit Blocks(FileReader &File) : file_(File) {}

  std::uint64_t Size() const { return file_.Size(); }
  bool Contains(std::uint64_t Offset, std::uint64_t Length) const { return file_.Holds(Offset, Length); }

  template <typename T> std::optional<T> Read(std::uint64_t Offset) {
    std::uint8_t bytes[sizeof(T)];
    if (!Copy(Offset, sizeof(T), bytes))
      return std::nullopt;
    return LoadInteger<T>(bytes);
  }

  // The NUL-terminated string at Offset among the Length bytes there (which
  // the file holds); null when it has no end within them or is longer than
  // Limit. Where it runs to their end with no NUL, Unended holds them.
  std::optional<std::string> String(std::uint64_t Offset, std::uint64_t Length, std::size_t Limit,
                                    std::string *Unended = nullptr) {
    std::string text;
    const std::uint64_t span = std::min<std::uint64_t>(Length, Limit + 1);
    while (text.size() < span) {
      const ByteView block = BlockAt(Offset + text.size());
      const std::uint64_t into = (Offset + text.size()) % BlockSize;
      const std::uint64_t take =
          std::min<std::uint64_t>(block.Size() - std::min<std::uint64_t>(into, block.Size()), span - text.size());
      if (take == 0)
        return std::nullopt;
      const char *from = reinterpret_cast<const char *>(block.Data() + into);
      const void *end = std::memchr(from, 0, static_cast<std::size_t>(take));
      if (end != nullptr) {
        text.append(from, static_cast<std::size_t>(static_cast<const char *>(end) - from));
        return text;
      }
      text.append(from, static_cast<std::size_t>(take));
    }
    if (Unended != nullptr && Length <= Limit)
      *Unended = std::move(text);
    return std::nullopt;
  }

private:
  static constexpr std::uint64_t BlockSize = 16u << 10;
  static constexpr std::size_t KeptBlocks = 256;

  // Length bytes at Offset into Into; false when the file does not hold
  // them or cannot be read.
  bool Copy(std::uint64_t Offset, std::uint64_t Length, std::uint8_t *Into) {
    if (!Contains(Offset, Length))
      return false;
    for (std::uint64_t done = 0; done < Length;) {
      const ByteView block = BlockAt(Offset + done);
      const std::uint64_t into = (Offset + done) % BlockSize;
      if (into >= block.Size())
        return false;
      const std::uint64_t take = std::min(block.Size() - into, Length - done);
      std::memcpy(Into + done, block.Data() + into, static_cast<std::size_t>(take));
      done += take;
    }
    return true;
  }

  // The block that holds Offset, read where it is not kept; the one used
  // longest ago makes room.
  ByteView BlockAt(std::uint64_t Offset) {
    const std::uint64_t number = Offset / BlockSize;
    if (last_ < kept_.size() && kept_[last_].Number == number)
      return kept_[last_].View;
    ++clock_;
    for (std::size_t i = 0; i < kept_.size(); ++i)
      if (kept_[i].Number == number) {
        last_ = i;
        kept_[i].Used = clock_;
        return kept_[i].View;
      }
    std::size_t slot = kept_.size();
    if (kept_.size() < KeptBlocks)
      kept_.emplace_back();
    else
      slot = static_cast<std::size_t>(
          std::min_element(kept_.begin(), kept_.end(), [](const Kept &A, const Kept &B) { return A.Used < B.Used; }) -
          kept_.begin());
    Kept &block = kept_[slot];
    const std::uint64_t start = number * BlockSize;
    block.Number = number;
    block.Used = clock_;
    block.View = start < Size() ? file_.ReadPiece(start, std::min(BlockSize, Size() - start), block.Bytes) : ByteView();
    last_ = slot;
    return block.View;
  }

  struct Kept {
    std::uint64_t Number = 0, Used = 0;
    std::vector<std::uint8_t> Bytes;
    ByteView View;
  };
  FileReader &file_;
  std::vector<Kept> kept_;
  std::size_t last_ = 0;
  std::uint64_t clock_ = 0;
};

class Reader {
public:
  explicit Reader(Blocks &File) : file_(File) {}

  bool ReadSections(std::uint64_t At, std::uint32_t Count, std::uint32_t HeadersSize) {
    // A count above the bound fails the whole table, which ReadPe then notes as damage.
    if (Count > MaxSections)
      return false;
    headersSize_ = HeadersSize;
    for (std::uint32_t i = 0; i < Count; ++i) {
      const std::uint64_t entry = At + std::uint64_t{i} * SecSize;
      if (!file_.Contains(entry, SecSize))
        return false;
      Section s;
      s.VirtualSize = *file_.Read<std::uint32_t>(entry + SecVirtualSize);
      s.Address = *file_.Read<std::uint32_t>(entry + SecAddress);
      s.RawSize = *file_.Read<std::uint32_t>(entry + SecRawSize);
      s.RawOffset = *file_.Read<std::uint32_t>(entry + SecRawOffset);
      s.Characteristics = *file_.Read<std::uint32_t>(entry + SecCharacteristics);
      // A section reaching past the end of the file is still kept, so the part that is present
      // stays readable; Offset checks each address against the file's size.
      if (!file_.Contains(s.RawOffset, s.RawSize))
        cutShort_ = true;
      sections_.push_back(s);
    }
    return true;
  }

  // The file offset holding RVA, when it is backed by bytes of the file.
  std::optional<std::uint64_t> Offset(std::uint32_t Rva) const {
    // Tables are read in order: the section of the last hit comes first.
    for (std::size_t n = 0; n < sections_.size(); ++n) {
      // Swaps last_ with index 0, so each section is still tried once: with four sections and
      // last_ at 2 the order is 2, 1, 0, 3.
      const std::size_t i = n == 0 ? last_ : (n == last_ ? 0 : n);
      const Section &s = sections_[i];
      // The larger size decides which section owns the address. With Address 0x1000, VirtualSize
      // 0x500, RawSize 0x200 and RawOffset 0x400, RVA 0x1100 maps to offset 0x500, while 0x1300
      // belongs to the section but has no bytes in the file.
      const std::uint64_t begin = s.Address, extent = std::max(s.VirtualSize, s.RawSize);
      if (Rva >= begin && Rva - begin < extent) {
        last_ = i;
        if (Rva - begin >= s.RawSize)
          return std::nullopt;
        // Added in 64 bits, because the sum of two 32-bit values could wrap and pass the size
        // check.
        const std::uint64_t at = std::uint64_t{s.RawOffset} + (Rva - begin);
        return at < file_.Size() ? std::optional<std::uint64_t>(at) : std::nullopt;
      }
    }
    // The headers are mapped at the start of the image, so below headersSize_ an RVA outside the
    // sections equals its file offset.
    if (Rva < headersSize_ && Rva < file_.Size())
      return Rva;
    return std::nullopt;
  }

  // Only the first byte is mapped through the section table; the rest of T is read from the bytes
  // that follow it in the file.
  template <typename T> std::optional<T> At(std::uint32_t Rva) const {
    const auto offset = Offset(Rva);
    return offset ? file_.Read<T>(*offset) : std::nullopt;
  }

  // The NUL-terminated string at Rva as the loader maps it: its section's
  // bytes from the file, then the zeros the loader fills the rest of the
  // section's pages with, which end a string that runs to the end of the
  // section's bytes. Null when it runs on past them (or past MaxName).
  std::optional<std::string> StringAt(std::uint32_t Rva) const {
    const auto offset = Offset(Rva);
    if (!offset)
      return std::nullopt;
    const Section *section = SectionAt(Rva);
    if (section == nullptr)
      return file_.String(*offset, file_.Size() - *offset, MaxName);
    const std::uint64_t rest = section->RawSize - (Rva - section->Address);
    const std::uint64_t backed = std::min<std::uint64_t>(rest, file_.Size() - *offset);
    std::string unended;
    if (auto text = file_.String(*offset, backed, MaxName, &unended))
      return text;
    const std::uint64_t mapped =
        (std::uint64_t{section->Address} + std::max(section->VirtualSize, section->RawSize) + PageSize - 1) / PageSize *
        PageSize;
    if (backed == rest && Rva + backed < mapped && backed <= MaxName && unended.size() == backed)
      return unended;
    return std::nullopt;
  }

  // Whether the loader maps Rva readable: the headers, or a section with
  // read access.
  bool Readable(std::uint32_t Rva) const {
    const Section *section = SectionAt(Rva);
    return section == nullptr || (section->Characteristics & ScnRead) != 0;
  }

  bool CutShort() const { return cutShort_; }

  bool Executable(std::uint32_t Rva) const {
    const Section *section = SectionAt(Rva);
    return section != nullptr && (section->Characteristics & (ScnCode | ScnExecute)) != 0;
  }

private:
  const Section *SectionAt(std::uint32_t Rva) const {
    for (const Section &s : sections_)
      if (Rva >= s.Address && Rva - s.Address < std::max(s.VirtualSize, s.RawSize))
        return &s;
    return nullptr;
  }

  Blocks &file_;
  std::vector<Section> sections_;
  std::uint32_t headersSize_ = 0;
  bool cutShort_ = false;
  // Written by Offset even through a const Reader, so one Reader must not be used from several
  // threads at once.
  mutable std::size_t last_ = 0;
};

// The names shared with BuildArch have to keep the same spelling, since LoadableBy compares the
// two strings.
std::string MachineName(std::uint16_t Machine) {
  switch (Machine) {
  case 0x14C:
    return "x86";
  case 0x8664:
    return "x86-64";
  case 0xAA64:
    return "aarch64";
  case 0x1C4:
  case 0x1C0:
    return "arm";
  case 0x200:
    return "ia64";
  default:
    return UnknownMachineName(Machine);
  }
}

// Walks the descriptors up to the all-zero one that ends the table. Each DLL with a readable name
// goes into both Needed and Imports, even if its own list of imports broke off early.
void ReadImports(const Reader &Pe, std::uint32_t Rva, bool Is64, Image &Out) {
  // Shared by both loops, so the two per-loop limits cannot multiply. It must be signed: when the
  // inner loop uses it up, the outer step takes it to -1, which still ends the loop, where an
  // unsigned value would wrap to a huge one.
  std::int64_t budget = MaxImports; // entries read in all, whatever the tables say
  for (std::uint32_t i = 0; i < MaxImportedLibraries && budget > 0; ++i, --budget) {
    const std::uint32_t entry = Rva + i * ImpSize;
    if (entry < Rva) // wrapped around
      break;
    const auto lookup = Pe.At<std::uint32_t>(entry + ImpLookup);
    const auto name = Pe.At<std::uint32_t>(entry + ImpName);
    const auto addressTable = Pe.At<std::uint32_t>(entry + ImpAddressTable);
    if (!lookup || !name || !addressTable) {
      Out.NoteDamage("its import table runs out of the file");
      return;
    }
    // All three fields must be zero; a zero lookup table alone is a valid descriptor that relies
    // on its address table.
    if (*lookup == 0 && *name == 0 && *addressTable == 0)
      return;
    const auto library = Pe.StringAt(*name);
    if (!library) {
      Out.NoteDamage("the name of a DLL it imports from lies outside the file");
      // Only this DLL is lost; the descriptors after it can still be read.
      continue;
    }
    ImportedLibrary imported{std::string(*library), {}, {}};
    // Without a lookup table, the import address table names the imports.
    const std::uint32_t thunks = *lookup != 0 ? *lookup : *addressTable, width = Is64 ? 8 : 4;
    for (std::uint32_t j = 0; j < MaxImportsPerLibrary && budget > 0; ++j, --budget) {
      const std::uint32_t slot = thunks + j * width;
      // The 32-bit sum wrapped: from thunks 0xFFFFFFFC with width 4, slot 1 would land at 0.
      if (slot < thunks)
        break;
      std::uint64_t value = 0;
      if (Is64) {
        const auto v = Pe.At<std::uint64_t>(slot);
        if (!v) {
          Out.NoteDamage("the imports from " + imported.Name + " run out of the file");
          break;
        }
        value = *v;
      } else {
        const auto v = Pe.At<std::uint32_t>(slot);
        if (!v) {
          Out.NoteDamage("the imports from " + imported.Name + " run out of the file");
          break;
        }
        value = *v;
      }
      // A zero entry ends the list for this DLL.
      if (value == 0)
        break;
      // The top bit of an entry marks an import by ordinal, held in the low 16 bits: in PE32,
      // 0x80000010 is ordinal 16.
      const std::uint64_t ordinalFlag = Is64 ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 31);
      if (value & ordinalFlag) {
        imported.Ordinals.push_back(static_cast<std::uint16_t>(value & 0xFFFF));
        continue;
      }
      // The entry points at a 16-bit hint followed by the name, hence the 2: an entry of 0x3000
      // has its text at 0x3002. The mask leaves 31 bits, so the addition cannot wrap.
      const auto text = Pe.StringAt(static_cast<std::uint32_t>(value & 0x7FFFFFFF) + 2);
      if (!text) {
        Out.NoteDamage("the name of an import from " + imported.Name + " lies outside the file");
        break;
      }
      // A refused name ends this DLL's list, but the names gathered so far are still recorded
      // below.
      if (!Out.TakeName(*text))
        break;
      imported.Names.emplace_back(*text);
    }
    // The name has to be copied before the next line moves imported away.
    Out.Needed.push_back(imported.Name);
    Out.Imports.push_back(std::move(imported));
  }
}

// The DLLs a delay-import table names, loaded at the first call of one of
// their functions: only their names, for what the library needs on the
// systems it is shipped to.
void ReadDelayImports(const Reader &Pe, std::uint32_t Rva, Image &Out) {
  for (std::uint32_t i = 0; i < MaxImportedLibraries; ++i) {
    const std::uint32_t entry = Rva + i * DelaySize;
    if (entry < Rva)
      break;
    const auto attributes = Pe.At<std::uint32_t>(entry + DelayAttributes);
    const auto name = Pe.At<std::uint32_t>(entry + DelayName);
    if (!name || !attributes) {
      Out.NoteDamage("its delay-import table runs out of the file");
      return;
    }
    if (*name == 0)
      return;
    if ((*attributes & 1) == 0) // a VA, of the old form: not read
      continue;
    const auto library = Pe.StringAt(*name);
    if (!library) {
      Out.NoteDamage("the name of a DLL it delay-loads lies outside the file");
      continue;
    }
    if (!Out.TakeName(*library))
      return;
    Out.DelayNeeded.emplace_back(*library);
  }
}

void ReadExports(const Reader &Pe, std::uint32_t Rva, std::uint32_t Size, Image &Out) {
  const auto base = Pe.At<std::uint32_t>(Rva + ExpOrdinalBase);
  const auto functions = Pe.At<std::uint32_t>(Rva + ExpFunctions);
  const auto names = Pe.At<std::uint32_t>(Rva + ExpNames);
  const auto functionTable = Pe.At<std::uint32_t>(Rva + ExpFunctionTable);
  const auto nameTable = Pe.At<std::uint32_t>(Rva + ExpNameTable);
  const auto ordinalTable = Pe.At<std::uint32_t>(Rva + ExpOrdinalTable);
  if (!base || !functions || !names || !functionTable || !nameTable || !ordinalTable) {
    Out.NoteDamage("its export directory lies outside the file");
    return;
  }
  if (!Pe.Readable(Rva) || !Pe.Readable(*functionTable) || !Pe.Readable(*nameTable) || !Pe.Readable(*ordinalTable))
    Out.NoteDamage("its export table lies in a section that the loader maps without read access");
  const std::uint32_t functionCount = std::min(*functions, MaxExports);
  Out.OrdinalBase = *base;
  Out.OrdinalPresent.assign(functionCount, false);
  std::vector<std::uint32_t> addresses(functionCount, 0);
  for (std::uint32_t i = 0; i < functionCount; ++i) {
    const auto address = Pe.At<std::uint32_t>(*functionTable + i * 4);
    if (!address) {
      Out.NoteDamage("its table of exported addresses runs out of the file");
      break;
    }
    addresses[i] = *address;
    Out.OrdinalPresent[i] = *address != 0;
  }
  const std::uint32_t nameCount = std::min(*names, MaxExports);
  for (std::uint32_t i = 0; i < nameCount; ++i) {
    const auto nameRva = Pe.At<std::uint32_t>(*nameTable + i * 4);
    const auto index = Pe.At<std::uint16_t>(*ordinalTable + i * 2);
    if (!nameRva || !index) {
      // The tables run out of the file: nothing further in them is readable.
      Out.NoteDamage("its table of exported names runs out of the file");
      break;
    }
    const auto text = Pe.StringAt(*nameRva);
    if (!text) {
      Out.NoteDamage("the name of an export lies outside the file");
      continue;
    }
    if (!Pe.Readable(*nameRva))
      Out.NoteDamage("the name of an export lies in a section that the loader maps without read access");
    if (!Out.TakeName(*text))
      return;
    ExportedSymbol symbol{std::string(*text), SymbolKind::Other, 0};
    if (*index < functionCount) {
      const std::uint32_t address = addresses[*index];
      // An address inside the export directory names a forwarder, a
      // function of another library.
      const bool forwarded = address >= Rva && address - Rva < Size;
      symbol.Kind = forwarded || Pe.Executable(address) ? SymbolKind::Function : SymbolKind::Data;
      symbol.Address = forwarded ? 0 : address;
      if (forwarded)
        if (const auto target = Pe.StringAt(address); target && Out.TakeName(*target))
          Out.Forwarders.push_back({symbol.Name, std::string(*target)});
    }
    Out.Exports.push_back(std::move(symbol));
  }
}

// The TLS callbacks: a null-ended table of addresses (VAs at the preferred
// base, which the loader relocates with the rest).
void ReadTlsCallbacks(const Reader &Pe, std::uint32_t Rva, bool Is64, std::uint64_t Base, Image &Out) {
  // A failed read leaves 0, which the range check below rejects, so an unreadable field yields no
  // callbacks and no damage note.
  std::uint64_t table = 0;
  if (Is64) {
    const auto at = Pe.At<std::uint64_t>(Rva + TlsCallbacks64);
    table = at ? *at : 0;
  } else {
    const auto at = Pe.At<std::uint32_t>(Rva + TlsCallbacks32);
    table = at ? *at : 0;
  }
  // The table's address becomes an RVA by subtracting the base, and must fit in 32 bits:
  // 0x140003000 with base 0x140000000 gives 0x3000.
  if (table <= Base || table - Base > 0xFFFFFFFF)
    return;
  const auto tableRva = static_cast<std::uint32_t>(table - Base);
  for (std::uint32_t i = 0; i < MaxTlsCallbacks; ++i) {
    std::uint64_t callback = 0;
    if (Is64) {
      const auto at = Pe.At<std::uint64_t>(tableRva + i * 8);
      callback = at ? *at : 0;
    } else {
      const auto at = Pe.At<std::uint32_t>(tableRva + i * 4);
      callback = at ? *at : 0;
    }
    // Stops at the closing null, at a failed read and at an address outside the 32-bit range above
    // Base. Using <= lets a null end the table even when Base is 0.
    if (callback <= Base || callback - Base > 0xFFFFFFFF)
      return;
    Out.TlsCallbacks.push_back(static_cast<std::uint32_t>(callback - Base));
  }
}

// Where the tables begin, once the headers are read.
struct Headers {
  // An offset in the file, not an RVA. The section table starts OptionalSize bytes after it.
  std::uint64_t Optional = 0;
  std::uint16_t OptionalSize = 0, SectionCount = 0;
  bool Is64 = false;
};

// The file's headers into Out (format, machine, width, DLL or program);
// none, with any damage noted, when no tables can follow them.
template <typename Bytes> std::optional<Headers> ReadHeaders(Bytes &File, Image &Out) {
  Out.Kind = Format::Pe;
  Out.Description = "MS-DOS executable";
  Out.Arch = "unknown";
  const auto peOffset = File.template Read<std::uint32_t>(DosPeOffset);
  const auto signature = peOffset ? File.template Read<std::uint32_t>(*peOffset) : std::nullopt;
  if (!signature || *signature != PeSignature) {
    // An MZ header without a PE header: a DOS program or a cut-off file.
    if (!signature)
      Out.NoteDamage("its PE header lies outside the file");
    return std::nullopt;
  }
  const std::uint64_t coff = std::uint64_t{*peOffset} + 4;
  const auto machine = File.template Read<std::uint16_t>(coff + CoffMachine);
  const auto sectionCount = File.template Read<std::uint16_t>(coff + CoffSections);
  const auto optionalSize = File.template Read<std::uint16_t>(coff + CoffOptionalSize);
  const auto characteristics = File.template Read<std::uint16_t>(coff + CoffCharacteristics);
  const std::uint64_t optional = coff + CoffSize;
  const auto magic = File.template Read<std::uint16_t>(optional + OptMagic);
  if (!machine || !sectionCount || !optionalSize || !characteristics || !magic) {
    Out.Description = "PE file";
    Out.NoteDamage("its PE header is cut short");
    return std::nullopt;
  }
  Out.Arch = MachineName(*machine);
  Out.IsLibrary = (*characteristics & FileDll) != 0;
  Out.Description = Out.IsLibrary ? "PE DLL" : "PE executable";
  if (*magic != Pe32Magic && *magic != Pe32PlusMagic) {
    Out.NoteDamage("its optional header is of no known kind");
    return std::nullopt;
  }
  const bool is64 = *magic == Pe32PlusMagic;
  Out.Bits = is64 ? 64 : 32;
  return Headers{optional, *optionalSize, *sectionCount, is64};
}

} // namespace

// Stops before the section table and the directories. ReadHeaders' result can be dropped, since
// what it learned is already in image. None is returned only when the file lacks the MZ magic.
std::optional<Image> ReadPeHeaders(ByteView File) {
  const auto mz = File.Read<std::uint16_t>(0);
  if (!mz || *mz != MzMagic)
    return std::nullopt;
  Image image;
  ReadHeaders(File, image);
  return image;
}

std::optional<Image> ReadPe(FileReader &Reading) {
  Blocks File(Reading);
  const auto mz = File.Read<std::uint16_t>(0);
  if (!mz || *mz != MzMagic)
    return std::nullopt;
  Image image;
  const std::optional<Headers> headers = ReadHeaders(File, image);
  if (!headers)
    return image;
  const std::uint64_t optional = headers->Optional;
  const std::uint16_t optionalSize = headers->OptionalSize;
  const bool is64 = headers->Is64;

  Reader pe(File);
  const auto headersSize = File.Read<std::uint32_t>(optional + OptHeadersSize);
  if (!headersSize || !pe.ReadSections(optional + optionalSize, headers->SectionCount, *headersSize)) {
    image.NoteDamage("its section table lies outside the file");
    return image;
  }
  image.CutShort = pe.CutShort();
  const std::uint64_t directories = optional + (is64 ? OptDirectories64 : OptDirectories32);
  const auto directoryCount = File.Read<std::uint32_t>(optional + (is64 ? OptDirectoryCount64 : OptDirectoryCount32));
  if (!directoryCount || directories + 2 * DirectorySize > optional + optionalSize) {
    if (!directoryCount)
      image.NoteDamage("its optional header is cut short");
    return image;
  }
  const std::uint64_t exports = directories + ExportDirectory * DirectorySize;
  const auto exportRva = File.Read<std::uint32_t>(exports);
  const auto exportSize = File.Read<std::uint32_t>(exports + 4);
  if (*directoryCount > ExportDirectory && exportRva && exportSize && *exportRva != 0)
    ReadExports(pe, *exportRva, *exportSize, image);
  const auto importRva = File.Read<std::uint32_t>(directories + ImportDirectory * DirectorySize);
  if (*directoryCount > ImportDirectory && importRva && *importRva != 0)
    ReadImports(pe, *importRva, is64, image);
  const std::uint64_t delay = directories + DelayImportDirectory * DirectorySize;
  const auto delayRva = File.Read<std::uint32_t>(delay);
  if (*directoryCount > DelayImportDirectory && delay + DirectorySize <= optional + optionalSize && delayRva &&
      *delayRva != 0)
    ReadDelayImports(pe, *delayRva, image);
  if (const auto entry = File.Read<std::uint32_t>(optional + OptEntryPoint))
    image.EntryPoint = *entry;
  std::optional<std::uint64_t> base;
  if (is64)
    base = File.Read<std::uint64_t>(optional + OptImageBase64);
  else if (const auto base32 = File.Read<std::uint32_t>(optional + OptImageBase32))
    base = *base32;
  const std::uint64_t tls = directories + TlsDirectory * DirectorySize;
  const auto tlsRva = File.Read<std::uint32_t>(tls);
  if (*directoryCount > TlsDirectory && tls + DirectorySize <= optional + optionalSize && tlsRva && *tlsRva != 0 &&
      base)
    ReadTlsCallbacks(pe, *tlsRva, is64, *base, image);
  return image;
}

std::optional<Image> ReadPe(ByteView File) {
  BytesReader file(File);
  return ReadPe(file);
}

} // namespace image
