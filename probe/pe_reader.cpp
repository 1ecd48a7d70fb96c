// Reads a PE file's headers, section table, import table and export table.
// Addresses in the file are RVAs, mapped to file offsets through the
// section table; any that map outside the file are left unread.
#include <algorithm>

#include "image.h"

namespace probe {

namespace {

constexpr std::uint16_t FileDll = 0x2000;
constexpr std::uint32_t ScnCode = 0x20, ScnExecute = 0x20000000;
// Upper bounds on work, whatever the file claims.
constexpr std::uint32_t MaxSections = 96, MaxImportedLibraries = 4096, MaxImportsPerLibrary = 65536, MaxImports = 65536,
                        MaxExports = 65536;
// Names longer than this are taken as damage: they would only cost time.
constexpr std::size_t MaxName = 4096;

// Address and VirtualSize describe the section in memory, RawOffset and RawSize the bytes behind
// it in the file. The two sizes may differ either way.
struct Section {
  std::uint32_t Address = 0, VirtualSize = 0, RawSize = 0, RawOffset = 0, Characteristics = 0;
};

// Translates RVAs into file offsets and reads through them. ReadSections has to succeed first:
// before it, there are no sections and no header size, so every lookup comes back null. The const
// lookups still write last_, so one Reader must not be used from several threads at once.
class Reader {
public:
  explicit Reader(ByteView File) : file_(File) {}

  // At is a file offset, not an RVA. A false result can leave some sections already stored, so the
  // caller should give up on the Reader's tables then.
  bool ReadSections(std::uint64_t At, std::uint32_t Count, std::uint32_t HeadersSize) {
    if (Count > MaxSections)
      return false;
    headersSize_ = HeadersSize;
    for (std::uint32_t i = 0; i < Count; ++i) {
      const std::uint64_t entry = At + std::uint64_t{i} * 40;
      // Checking the full 40-byte entry once is what allows the reads below to be dereferenced
      // untested.
      if (!file_.Contains(entry, 40))
        return false;
      Section s;
      s.VirtualSize = *file_.Read<std::uint32_t>(entry + 8);
      s.Address = *file_.Read<std::uint32_t>(entry + 12);
      s.RawSize = *file_.Read<std::uint32_t>(entry + 16);
      s.RawOffset = *file_.Read<std::uint32_t>(entry + 20);
      s.Characteristics = *file_.Read<std::uint32_t>(entry + 36);
      // The section is kept all the same, since the part of it that lies inside the file can still
      // be read.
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
      // Swaps the places of section 0 and the last hit, so each section is still tried once: with
      // four sections and last_ at 2 the order is 2, 1, 0, 3.
      const std::size_t i = n == 0 ? last_ : (n == last_ ? 0 : n);
      const Section &s = sections_[i];
      // An address past RawSize but within VirtualSize belongs to the section yet has no bytes in
      // the file. With Address 0x1000, VirtualSize 0x500, RawSize 0x200 and RawOffset 0x400, RVA
      // 0x1100 maps to offset 0x500, while 0x1300 gives null.
      const std::uint64_t begin = s.Address, extent = std::max(s.VirtualSize, s.RawSize);
      if (Rva >= begin && Rva - begin < extent) {
        last_ = i;
        if (Rva - begin >= s.RawSize)
          return std::nullopt;
        const std::uint64_t at = std::uint64_t{s.RawOffset} + (Rva - begin);
        return at < file_.Size() ? std::optional<std::uint64_t>(at) : std::nullopt;
      }
    }
    // The headers are loaded at the start of the image, so an RVA inside them equals its file
    // offset.
    if (Rva < headersSize_ && Rva < file_.Size())
      return Rva;
    return std::nullopt;
  }

  // Offset vouches for the first byte only; whether the whole value fits in the file is left to
  // Read.
  template <typename T> std::optional<T> At(std::uint32_t Rva) const {
    const auto offset = Offset(Rva);
    return offset ? file_.Read<T>(*offset) : std::nullopt;
  }

  std::optional<std::string_view> StringAt(std::uint32_t Rva) const {
    const auto offset = Offset(Rva);
    return offset ? file_.String(*offset, MaxName) : std::nullopt;
  }

  bool CutShort() const { return cutShort_; }

  // Either flag is enough. An address outside all sections counts as not executable.
  bool Executable(std::uint32_t Rva) const {
    for (const Section &s : sections_)
      if (Rva >= s.Address && Rva - s.Address < std::max(s.VirtualSize, s.RawSize))
        return (s.Characteristics & (ScnCode | ScnExecute)) != 0;
    return false;
  }

private:
  ByteView file_;
  std::vector<Section> sections_;
  std::uint32_t headersSize_ = 0;
  bool cutShort_ = false;
  mutable std::size_t last_ = 0;
};

// LoadableHere compares these names with ProbeArch by equality, so a spelling changed in one place
// must change in the other.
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

// Walks the 20-byte import descriptors until one whose three fields read here are all zero. Each
// has a list of thunks, one per imported function, ended by a zero. Both loops draw on the same
// budget, so many libraries with long lists cannot multiply the work.
void ReadImports(const Reader &Pe, std::uint32_t Rva, bool Is64, Image &Out) {
  std::int64_t budget = MaxImports; // entries read in all, whatever the tables say
  for (std::uint32_t i = 0; i < MaxImportedLibraries && budget > 0; ++i, --budget) {
    const std::uint32_t entry = Rva + i * 20;
    if (entry < Rva) // wrapped around
      break;
    const auto lookup = Pe.At<std::uint32_t>(entry);
    const auto name = Pe.At<std::uint32_t>(entry + 12);
    const auto bound = Pe.At<std::uint32_t>(entry + 16);
    // An unreadable descriptor ends the walk, as there is no telling where the table stops. An
    // unreadable library name, below, costs only that library.
    if (!lookup || !name || !bound) {
      Out.Damaged = true;
      return;
    }
    if (*lookup == 0 && *name == 0 && *bound == 0)
      return;
    const auto library = Pe.StringAt(*name);
    if (!library) {
      Out.Damaged = true;
      continue;
    }
    ImportedLibrary imported{std::string(*library), {}, {}};
    // Some files leave the lookup table out; the table at offset 16 then holds the same entries on
    // disk. Thunks are as wide as the image's pointers.
    const std::uint32_t thunks = *lookup != 0 ? *lookup : *bound, width = Is64 ? 8 : 4;
    for (std::uint32_t j = 0; j < MaxImportsPerLibrary && budget > 0; ++j, --budget) {
      const std::uint32_t slot = thunks + j * width;
      if (slot < thunks)
        break;
      std::uint64_t value = 0;
      if (Is64) {
        const auto v = Pe.At<std::uint64_t>(slot);
        if (!v) {
          Out.Damaged = true;
          break;
        }
        value = *v;
      } else {
        const auto v = Pe.At<std::uint32_t>(slot);
        if (!v) {
          Out.Damaged = true;
          break;
        }
        value = *v;
      }
      if (value == 0)
        break;
      // The top bit marks an import by number, held in the low 16 bits: in a 32-bit file
      // 0x80000011 is ordinal 17.
      const std::uint64_t ordinalFlag = Is64 ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 31);
      if (value & ordinalFlag) {
        imported.Ordinals.push_back(static_cast<std::uint16_t>(value & 0xFFFF));
        continue;
      }
      // The name follows a two-byte hint, which the 2 skips. Masking to 31 bits first means the
      // addition cannot wrap.
      const auto text = Pe.StringAt(static_cast<std::uint32_t>(value & 0x7FFFFFFF) + 2);
      if (!text) {
        Out.Damaged = true;
        break;
      }
      if (!Out.TakeName(*text))
        break;
      imported.Names.emplace_back(*text);
    }
    // Reached also when the thunk list broke off, so the library is recorded with what was read.
    // The name must be copied before the move empties it.
    Out.Needed.push_back(imported.Name);
    Out.Imports.push_back(std::move(imported));
  }
}

// Joins three tables: function addresses, name addresses, and the index that links a name to its
// function. Size is needed only to recognise forwarders.
void ReadExports(const Reader &Pe, std::uint32_t Rva, std::uint32_t Size, Image &Out) {
  const auto base = Pe.At<std::uint32_t>(Rva + 16);
  const auto functions = Pe.At<std::uint32_t>(Rva + 20);
  const auto names = Pe.At<std::uint32_t>(Rva + 24);
  const auto functionTable = Pe.At<std::uint32_t>(Rva + 28);
  const auto nameTable = Pe.At<std::uint32_t>(Rva + 32);
  const auto ordinalTable = Pe.At<std::uint32_t>(Rva + 36);
  if (!base || !functions || !names || !functionTable || !nameTable || !ordinalTable) {
    Out.Damaged = true;
    return;
  }
  // Capped before the vectors are sized, so a huge claimed count cannot demand a huge allocation.
  const std::uint32_t functionCount = std::min(*functions, MaxExports);
  Out.OrdinalBase = *base;
  // Entry i stands for ordinal OrdinalBase + i: with base 5, entry 2 is ordinal 7. A zero address
  // marks an unused number, and entries after a failed read stay absent.
  Out.OrdinalPresent.assign(functionCount, false);
  std::vector<std::uint32_t> addresses(functionCount, 0);
  for (std::uint32_t i = 0; i < functionCount; ++i) {
    const auto address = Pe.At<std::uint32_t>(*functionTable + i * 4);
    if (!address) {
      Out.Damaged = true;
      break;
    }
    addresses[i] = *address;
    Out.OrdinalPresent[i] = *address != 0;
  }
  const std::uint32_t nameCount = std::min(*names, MaxExports);
  for (std::uint32_t i = 0; i < nameCount; ++i) {
    const auto nameRva = Pe.At<std::uint32_t>(*nameTable + i * 4);
    // This index counts from zero into the function table; the ordinal base is not part of it.
    const auto index = Pe.At<std::uint16_t>(*ordinalTable + i * 2);
    if (!nameRva || !index) {
      // The tables run out of the file: nothing further in them is readable.
      Out.Damaged = true;
      break;
    }
    const auto text = Pe.StringAt(*nameRva);
    if (!text) {
      Out.Damaged = true;
      continue;
    }
    if (!Out.TakeName(*text))
      return;
    ExportedSymbol symbol{std::string(*text), SymbolKind::Other, 0};
    // A name whose index lies beyond the functions read is still listed, with kind Other and
    // address 0.
    if (*index < functionCount) {
      const std::uint32_t address = addresses[*index];
      // An address inside the export directory names a forwarder, a
      // function of another library.
      const bool forwarded = address >= Rva && address - Rva < Size;
      // With the directory at 0x3000 and Size 0x200, address 0x3150 is a forwarder: it points at
      // text, not code, so it counts as a function without an address. Other addresses are judged
      // by their section's flags.
      symbol.Kind = forwarded || Pe.Executable(address) ? SymbolKind::Function : SymbolKind::Data;
      symbol.Address = forwarded ? 0 : address;
    }
    Out.Exports.push_back(std::move(symbol));
  }
}

} // namespace

// Null means only that the file does not start with "MZ". Beyond that point a result is always
// returned, holding whatever was learned before reading stopped, with Damaged set where a needed
// header could not be used.
std::optional<Image> ReadPe(ByteView File) {
  const auto mz = File.Read<std::uint16_t>(0);
  if (!mz || *mz != 0x5A4D)
    return std::nullopt;
  Image image;
  image.Kind = Format::Pe;
  image.Description = "MS-DOS executable";
  image.Arch = "unknown";
  const auto peOffset = File.Read<std::uint32_t>(0x3C);
  const auto signature = peOffset ? File.Read<std::uint32_t>(*peOffset) : std::nullopt;
  if (!signature || *signature != 0x00004550) {
    // An MZ header without a PE header: a DOS program or a cut-off file.
    image.Damaged = !signature.has_value();
    return image;
  }
  // The COFF header follows the four-byte signature. Computing in 64 bits keeps an offset near 4
  // GB from wrapping back into the file.
  const std::uint64_t coff = std::uint64_t{*peOffset} + 4;
  const auto machine = File.Read<std::uint16_t>(coff);
  const auto sectionCount = File.Read<std::uint16_t>(coff + 2);
  const auto optionalSize = File.Read<std::uint16_t>(coff + 16);
  const auto characteristics = File.Read<std::uint16_t>(coff + 18);
  const std::uint64_t optional = coff + 20;
  const auto magic = File.Read<std::uint16_t>(optional);
  if (!machine || !sectionCount || !optionalSize || !characteristics || !magic) {
    image.Description = "PE file";
    image.Damaged = true;
    return image;
  }
  image.Arch = MachineName(*machine);
  image.Library = (*characteristics & FileDll) != 0;
  image.Description = image.Library ? "PE DLL" : "PE executable";
  // These values tell 32-bit from 64-bit images, and the field offsets below depend on the answer.
  // Bits is therefore set only after this check.
  if (*magic != 0x10B && *magic != 0x20B) {
    image.Damaged = true;
    return image;
  }
  const bool is64 = *magic == 0x20B;
  image.Bits = is64 ? 64 : 32;

  Reader pe(File);
  const auto headersSize = File.Read<std::uint32_t>(optional + 60);
  // The section table starts where the optional header ends by its stated size, not at a fixed
  // place. It must be loaded before exports or imports, whose addresses are RVAs.
  if (!headersSize || !pe.ReadSections(optional + *optionalSize, *sectionCount, *headersSize)) {
    image.Damaged = true;
    return image;
  }
  image.CutShort = pe.CutShort();
  // The directory array comes right after its four-byte count: 108 + 4 = 112 in 64-bit files, 92 +
  // 4 = 96 in 32-bit ones.
  const std::uint64_t directories = optional + (is64 ? 112 : 96);
  const auto directoryCount = File.Read<std::uint32_t>(optional + (is64 ? 108 : 92));
  // The first two directories, eight bytes each, must fit in the optional header. If they do not,
  // the image is returned without imports or exports, and only an unreadable count marks it
  // damaged.
  if (!directoryCount || directories + 16 > optional + *optionalSize) {
    image.Damaged = !directoryCount.has_value();
    return image;
  }
  const auto exportRva = File.Read<std::uint32_t>(directories);
  const auto exportSize = File.Read<std::uint32_t>(directories + 4);
  if (*directoryCount >= 1 && exportRva && exportSize && *exportRva != 0)
    ReadExports(pe, *exportRva, *exportSize, image);
  // The size of the import directory is not read, because the list ends with its own zero entry.
  const auto importRva = File.Read<std::uint32_t>(directories + 8);
  if (*directoryCount >= 2 && importRva && *importRva != 0)
    ReadImports(pe, *importRva, is64, image);
  return image;
}

// ELF is tried first; null comes back only when ReadElf gives nothing and the file lacks the "MZ"
// start.
std::optional<Image> ReadImage(ByteView File) {
  if (auto elf = ReadElf(File))
    return elf;
  return ReadPe(File);
}

// Settled when the probe is compiled, so a 32-bit probe on a 64-bit system answers "x86".
const char *ProbeArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86-64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

// Format, architecture and pointer width must all match this process: a 64-bit probe has 8-byte
// pointers and so asks for Bits 64.
bool LoadableHere(const Image &Library) {
#if defined(_WIN32)
  const Format native = Format::Pe;
#else
  const Format native = Format::Elf;
#endif
  return Library.Kind == native && Library.Arch == ProbeArch() && Library.Bits == static_cast<int>(sizeof(void *) * 8);
}

} // namespace probe
