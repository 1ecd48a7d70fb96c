// Reads an ELF file's header, its program headers and, as the dynamic
// linker does, its dynamic section through the loadable segments: what it
// needs, its search paths and its dynamic symbols. The section headers,
// which the loader never reads, serve only where the segments do not tell
// (no dynamic segment, or no hash table to count the symbols by).
#include <algorithm>
#include <string_view>

#include "image/image.h"
#include "image/text.h"

namespace image {

namespace {

// A field's offset in 32-bit and in 64-bit files.
struct Field {
  std::uint8_t At32, At64;
};
// The file header.
constexpr Field EType{0x10, 0x10}, EMachine{0x12, 0x12}, EPhoff{0x1C, 0x20}, EShoff{0x20, 0x28}, EPhentsize{0x2A, 0x36},
    EPhnum{0x2C, 0x38}, EShentsize{0x2E, 0x3A}, EShnum{0x30, 0x3C}, EHeaderSize{52, 64};
// A program header (segment).
constexpr Field PType{0, 0}, POffset{4, 8}, PVaddr{8, 16}, PFilesz{16, 32}, PHeaderSize{32, 56};
// A section header; the first one's size field holds a count above 0xFFFF.
constexpr Field ShType{4, 4}, ShOffset{0x10, 0x18}, ShSize{0x14, 0x20}, ShLink{0x18, 0x28}, ShEntsize{0x24, 0x38},
    ShHeaderSize{40, 64};
// A symbol, and a dynamic entry (tag, then value).
constexpr Field StName{0, 0}, StValue{4, 8}, StInfo{12, 4}, StOther{13, 5}, StShndx{14, 6}, SymbolSize{16, 24},
    DynamicSize{8, 16};

constexpr std::uint16_t EtDyn = 3;
constexpr std::uint32_t PtLoad = 1, PtDynamic = 2, ShtDynamic = 6, ShtDynsym = 11;
constexpr std::uint64_t DtNull = 0, DtNeeded = 1, DtHash = 4, DtStrtab = 5, DtSymtab = 6, DtStrsz = 10, DtRpath = 15,
                        DtRunpath = 29, DtGnuHash = 0x6FFFFEF5;
constexpr std::uint8_t SttObject = 1, SttFunc = 2, SttCommon = 5, SttTls = 6, SttGnuIfunc = 10;
constexpr std::uint8_t StbGlobal = 1, StbWeak = 2, StbGnuUnique = 10;
constexpr std::uint8_t StvDefault = 0, StvProtected = 3;
// Upper bounds on work, whatever the file claims.
constexpr std::uint64_t MaxSections = 65536, MaxEntries = 1u << 18;
// Names longer than this are taken as damage: they would only cost time.
constexpr std::size_t MaxName = 4096;

struct Section {
  std::uint32_t Type = 0, Link = 0;
  std::uint64_t Offset = 0, Size = 0;
};

struct Segment {
  std::uint32_t Type = 0;
  std::uint64_t Offset = 0, Address = 0, FileSize = 0;
};

class Reader {
public:
  Reader(ByteView File, bool Is64, bool Little) : file_(File), is64_(Is64), little_(Little) {}

  std::uint64_t Of(Field F) const { return is64_ ? F.At64 : F.At32; }
  template <typename T> std::optional<T> Get(std::uint64_t Offset) const { return file_.Read<T>(Offset, little_); }
  template <typename T> std::optional<T> Get(std::uint64_t Base, Field F) const { return Get<T>(Base + Of(F)); }
  // A word-sized field: 4 bytes in 32-bit files, 8 in 64-bit ones.
  std::optional<std::uint64_t> Word(std::uint64_t Offset) const {
    if (is64_)
      return Get<std::uint64_t>(Offset);
    const auto value = Get<std::uint32_t>(Offset);
    return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
  }
  std::optional<std::uint64_t> Word(std::uint64_t Base, Field F) const { return Word(Base + Of(F)); }
  ByteView File() const { return file_; }
  bool Is64() const { return is64_; }
  // The same reading rules over other bytes (a table inside the file).
  Reader Over(ByteView Bytes) const { return Reader(Bytes, is64_, little_); }

private:
  ByteView file_;
  bool is64_, little_;
};

std::string MachineName(std::uint16_t Machine, bool Is64, bool Little) {
  switch (Machine) {
  case 3:
    return "x86";
  case 62:
    return "x86-64";
  case 183:
    return "aarch64";
  case 40:
    return "arm";
  case 8:
    return Is64 ? "mips64" : "mips";
  case 20:
    return "ppc";
  case 21:
    return Little ? "ppc64le" : "ppc64";
  case 22:
    return "s390x";
  case 43:
    return "sparc64";
  case 243:
    return Is64 ? "riscv64" : "riscv32";
  case 258:
    return "loongarch64";
  default:
    return UnknownMachineName(Machine);
  }
}

std::string TypeName(std::uint16_t Type) {
  switch (Type) {
  case 1:
    return "ELF object file";
  case 2:
    return "ELF executable";
  case 3:
    return "ELF shared library";
  case 4:
    return "ELF core dump";
  default:
    return "ELF file";
  }
}

// The program headers; CutShort set when a loadable one reaches past the
// end of the file (the loader would map it all the same).
std::vector<Segment> ReadSegments(const Reader &Elf, Image &Out) {
  std::vector<Segment> segments;
  const auto table = Elf.Word(0, EPhoff);
  const auto entrySize = Elf.Get<std::uint16_t>(0, EPhentsize);
  const auto count = Elf.Get<std::uint16_t>(0, EPhnum);
  if (!table || !entrySize || !count || *count == 0)
    return segments;
  if (*entrySize < Elf.Of(PHeaderSize) || !Elf.File().Contains(*table, std::uint64_t{*count} * *entrySize)) {
    Out.CutShort = true;
    return segments;
  }
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t at = *table + i * *entrySize;
    const Segment s{*Elf.Get<std::uint32_t>(at, PType), *Elf.Word(at, POffset), *Elf.Word(at, PVaddr),
                    *Elf.Word(at, PFilesz)};
    if (s.Type == PtLoad && !Elf.File().Contains(s.Offset, s.FileSize))
      Out.CutShort = true;
    segments.push_back(s);
  }
  return segments;
}

// The bytes from the file offset that holds Address to the end of its
// loadable segment, as the loader maps them; empty when none holds it.
ByteView Mapped(const Reader &Elf, const std::vector<Segment> &Segments, std::uint64_t Address) {
  for (const Segment &s : Segments)
    if (s.Type == PtLoad && Address >= s.Address && Address - s.Address < s.FileSize) {
      const std::uint64_t into = Address - s.Address;
      const ByteView part = Elf.File().Part(s.Offset + into, s.FileSize - into);
      if (part.Size() > 0)
        return part;
    }
  return {};
}

// Dynamic entries: DT_NEEDED, DT_RPATH and DT_RUNPATH, their text in Strings.
void ReadDynamicEntries(const Reader &Table, ByteView Strings, Image &Out) {
  const std::uint64_t size = Table.Of(DynamicSize);
  const std::uint64_t count = std::min(Table.File().Size() / size, MaxEntries);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t tag = *Table.Word(i * size);
    const std::uint64_t value = *Table.Word(i * size + size / 2);
    if (tag == DtNull)
      break;
    if (tag != DtNeeded && tag != DtRpath && tag != DtRunpath)
      continue;
    const auto text = Strings.String(value, MaxName);
    if (!text) {
      Out.NoteDamage("a name its dynamic section gives lies outside its string table");
      continue;
    }
    if (tag == DtNeeded)
      Out.Needed.emplace_back(*text);
    else if (tag == DtRpath)
      Out.RPath = SplitPathList(*text, ':');
    else {
      Out.RunPath = SplitPathList(*text, ':');
      Out.HasRunPath = true;
    }
  }
}

// The exported symbols of a dynamic symbol table, names in Strings.
void ReadSymbols(const Reader &Table, ByteView Strings, Image &Out) {
  const std::uint64_t size = Table.Of(SymbolSize);
  const std::uint64_t count = std::min(Table.File().Size() / size, MaxEntries);
  for (std::uint64_t i = 1; i < count; ++i) {
    const std::uint64_t at = i * size;
    const std::uint32_t name = *Table.Get<std::uint32_t>(at, StName);
    const std::uint8_t info = *Table.Get<std::uint8_t>(at, StInfo);
    const std::uint8_t other = *Table.Get<std::uint8_t>(at, StOther);
    const std::uint16_t index = *Table.Get<std::uint16_t>(at, StShndx);
    const std::uint8_t binding = info >> 4, symbolType = info & 0xF, visibility = other & 3;
    // Exported: defined, global or weak, default or protected visibility.
    if (index == 0 || (binding != StbGlobal && binding != StbWeak && binding != StbGnuUnique) ||
        (visibility != StvDefault && visibility != StvProtected))
      continue;
    const auto text = Strings.String(name, MaxName);
    if (!text) {
      Out.NoteDamage("a symbol's name lies outside its string table");
      continue;
    }
    if (!Out.TakeName(*text))
      break;
    ExportedSymbol symbol{std::string(*text), SymbolKind::Other, *Table.Word(at, StValue)};
    if (symbolType == SttFunc || symbolType == SttGnuIfunc)
      symbol.Kind = SymbolKind::Function;
    else if (symbolType == SttObject || symbolType == SttCommon || symbolType == SttTls)
      symbol.Kind = SymbolKind::Data;
    Out.Exports.push_back(std::move(symbol));
  }
}

// How many symbols the dynamic symbol table holds, from its hash table
// (DT_HASH says so; DT_GNU_HASH by the end of its last chain).
std::optional<std::uint64_t> SymbolCount(const Reader &Elf, const std::vector<Segment> &Segments,
                                         std::optional<std::uint64_t> Hash, std::optional<std::uint64_t> GnuHash) {
  if (Hash) {
    const Reader table = Elf.Over(Mapped(Elf, Segments, *Hash));
    if (const auto chains = table.Get<std::uint32_t>(4))
      return *chains;
  }
  if (!GnuHash)
    return std::nullopt;
  const Reader table = Elf.Over(Mapped(Elf, Segments, *GnuHash));
  const auto buckets = table.Get<std::uint32_t>(0);
  const auto first = table.Get<std::uint32_t>(4);
  const auto bloomWords = table.Get<std::uint32_t>(8);
  if (!buckets || !first || !bloomWords || *buckets > MaxEntries || *bloomWords > MaxEntries)
    return std::nullopt;
  const std::uint64_t bucketTable = 16 + std::uint64_t{*bloomWords} * (Elf.Is64() ? 8 : 4);
  const std::uint64_t chainTable = bucketTable + std::uint64_t{*buckets} * 4;
  std::uint32_t last = 0;
  for (std::uint64_t i = 0; i < *buckets; ++i) {
    const auto bucket = table.Get<std::uint32_t>(bucketTable + i * 4);
    if (!bucket)
      return std::nullopt;
    last = std::max(last, *bucket);
  }
  if (last < *first)
    return *first;
  for (std::uint64_t symbol = last; symbol - last < MaxEntries; ++symbol) {
    const auto chain = table.Get<std::uint32_t>(chainTable + (symbol - *first) * 4);
    if (!chain)
      return std::nullopt;
    if (*chain & 1)
      return symbol + 1;
  }
  return std::nullopt;
}

// What the dynamic segment says, read as the loader reads it. False when
// there is no dynamic segment; Symbols tells whether the symbols were read.
bool ReadDynamicSegment(const Reader &Elf, const std::vector<Segment> &Segments, Image &Out, bool &Symbols) {
  const auto dynamic =
      std::find_if(Segments.begin(), Segments.end(), [](const Segment &s) { return s.Type == PtDynamic; });
  if (dynamic == Segments.end())
    return false;
  const ByteView mapped = Mapped(Elf, Segments, dynamic->Address);
  const Reader entries = Elf.Over(mapped.Part(0, std::min<std::uint64_t>(mapped.Size(), dynamic->FileSize)));
  if (entries.File().Size() == 0) {
    Out.NoteDamage("its dynamic section lies outside the file's loadable segments");
    return true;
  }
  std::optional<std::uint64_t> strings, stringsSize, symbols, hash, gnuHash;
  const std::uint64_t size = Elf.Of(DynamicSize);
  const std::uint64_t count = std::min(entries.File().Size() / size, MaxEntries);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t tag = *entries.Word(i * size);
    const std::uint64_t value = *entries.Word(i * size + size / 2);
    if (tag == DtNull)
      break;
    switch (tag) {
    case DtStrtab:
      strings = value;
      break;
    case DtStrsz:
      stringsSize = value;
      break;
    case DtSymtab:
      symbols = value;
      break;
    case DtHash:
      hash = value;
      break;
    case DtGnuHash:
      gnuHash = value;
      break;
    }
  }
  ByteView stringTable = strings ? Mapped(Elf, Segments, *strings) : ByteView();
  if (stringsSize)
    stringTable = stringTable.Part(0, std::min<std::uint64_t>(stringTable.Size(), *stringsSize));
  if (!strings || stringTable.Size() == 0) {
    Out.NoteDamage("its string table (DT_STRTAB) lies outside the file's loadable segments");
    return true;
  }
  ReadDynamicEntries(entries, stringTable, Out);
  const auto symbolCount = symbols ? SymbolCount(Elf, Segments, hash, gnuHash) : std::nullopt;
  if (!symbolCount)
    return true;
  const ByteView symbolBytes = Mapped(Elf, Segments, *symbols);
  const std::uint64_t wanted = std::min(*symbolCount, MaxEntries) * Elf.Of(SymbolSize);
  if (symbolBytes.Size() < wanted)
    Out.NoteDamage("its dynamic symbol table (DT_SYMTAB) runs out of the file's loadable segments");
  ReadSymbols(Elf.Over(symbolBytes.Part(0, std::min<std::uint64_t>(wanted, symbolBytes.Size()))), stringTable, Out);
  Symbols = true;
  return true;
}

bool ReadSections(const Reader &Elf, std::vector<Section> &Sections) {
  const auto offset = Elf.Word(0, EShoff);
  const auto entrySize = Elf.Get<std::uint16_t>(0, EShentsize);
  const auto count = Elf.Get<std::uint16_t>(0, EShnum);
  if (!offset || !entrySize || !count)
    return false;
  if (*offset == 0)
    return true;
  if (*entrySize < Elf.Of(ShHeaderSize))
    return false;
  std::uint64_t number = *count;
  if (number == 0) {
    const auto real = Elf.Word(*offset, ShSize);
    if (!real)
      return false;
    number = *real;
  }
  if (number > MaxSections || !Elf.File().Contains(*offset, number * *entrySize))
    return false;
  for (std::uint64_t i = 0; i < number; ++i) {
    const std::uint64_t at = *offset + i * *entrySize;
    Sections.push_back({*Elf.Get<std::uint32_t>(at, ShType), *Elf.Get<std::uint32_t>(at, ShLink),
                        *Elf.Word(at, ShOffset), *Elf.Word(at, ShSize)});
  }
  return true;
}

// The dynamic section (unless Dynamic is false) and the dynamic symbols
// through the section headers.
void ReadThroughSections(const Reader &Elf, Image &Out, bool Dynamic) {
  std::vector<Section> sections;
  if (!ReadSections(Elf, sections)) {
    Out.NoteDamage("its section headers lie outside the file");
    return;
  }
  for (const Section &section : sections) {
    if ((section.Type != ShtDynamic || !Dynamic) && section.Type != ShtDynsym)
      continue;
    const char *what = section.Type == ShtDynamic ? "its dynamic section" : "its dynamic symbol table";
    const ByteView table = Elf.File().Part(section.Offset, section.Size);
    if (section.Link >= sections.size()) {
      Out.NoteDamage(std::string(what) + " names no string table");
      continue;
    }
    const Section &linked = sections[section.Link];
    const ByteView strings = Elf.File().Part(linked.Offset, linked.Size);
    if ((section.Size != 0 && table.Size() == 0) || (linked.Size != 0 && strings.Size() == 0)) {
      Out.NoteDamage(std::string(what) + " or its string table lies outside the file");
      continue;
    }
    if (section.Type == ShtDynamic)
      ReadDynamicEntries(Elf.Over(table), strings, Out);
    else
      ReadSymbols(Elf.Over(table), strings, Out);
  }
}

} // namespace

std::optional<Image> ReadElf(ByteView File) {
  if (!File.Contains(0, 16) || File.Data()[0] != 0x7F || File.Data()[1] != 'E' || File.Data()[2] != 'L' ||
      File.Data()[3] != 'F')
    return std::nullopt;
  const std::uint8_t elfClass = File.Data()[4], encoding = File.Data()[5];
  if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2))
    return std::nullopt;
  const bool is64 = elfClass == 2, little = encoding == 1;

  Image image;
  image.Kind = Format::Elf;
  image.Bits = is64 ? 64 : 32;
  const Reader elf(File, is64, little);
  const auto type = elf.Get<std::uint16_t>(0, EType);
  const auto machine = elf.Get<std::uint16_t>(0, EMachine);
  if (!type || !machine || !File.Contains(0, elf.Of(EHeaderSize))) {
    image.Description = "ELF file";
    image.Arch = "unknown";
    image.NoteDamage("its ELF header is cut short");
    return image;
  }
  image.Description = TypeName(*type);
  image.Arch = MachineName(*machine, is64, little);
  image.Library = *type == EtDyn;

  const std::vector<Segment> segments = ReadSegments(elf, image);
  bool symbols = false;
  const bool dynamic = ReadDynamicSegment(elf, segments, image, symbols);
  if (!dynamic || !symbols)
    ReadThroughSections(elf, image, !dynamic);
  return image;
}

} // namespace image
