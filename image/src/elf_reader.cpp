// Reads an ELF file's header, its program headers and, as the dynamic
// linker does, its dynamic section through the loadable segments: what it
// needs, its search paths, whether the tables the linker dereferences lie
// where it maps them, and its dynamic symbols. The linker's part is read in
// pieces through a FileReader, so that a program about to load a library
// can check it without reading it whole. The section headers, which the
// loader never reads, serve only where the segments do not tell (no dynamic
// segment, or no hash table to count the symbols by).
#include <algorithm>
#include <map>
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
constexpr Field ShType{4, 4}, ShOffset{0x10, 0x18}, ShSize{0x14, 0x20}, ShLink{0x18, 0x28}, ShHeaderSize{40, 64};
// A symbol, and a dynamic entry (tag, then value).
constexpr Field StName{0, 0}, StValue{4, 8}, StInfo{12, 4}, StOther{13, 5}, StShndx{14, 6}, SymbolSize{16, 24},
    DynamicSize{8, 16};

constexpr std::uint16_t EtDyn = 3;
constexpr std::uint32_t PtLoad = 1, PtDynamic = 2, ShtDynamic = 6, ShtDynsym = 11;
constexpr std::uint64_t DtNull = 0, DtNeeded = 1, DtPltrelsz = 2, DtPltgot = 3, DtHash = 4, DtStrtab = 5, DtSymtab = 6,
                        DtRela = 7, DtRelasz = 8, DtStrsz = 10, DtInit = 12, DtFini = 13, DtSoname = 14, DtRpath = 15,
                        DtRel = 17, DtRelsz = 18, DtJmprel = 23, DtInitArray = 25, DtFiniArray = 26, DtInitArraysz = 27,
                        DtFiniArraysz = 28, DtRunpath = 29, DtPreinitArray = 32, DtPreinitArraysz = 33, DtRelrsz = 35,
                        DtRelr = 36, DtGnuHash = 0x6FFFFEF5, DtVersym = 0x6FFFFFF0, DtFlags1 = 0x6FFFFFFB,
                        DtVerdef = 0x6FFFFFFC, DtVerneed = 0x6FFFFFFE;
constexpr std::uint64_t Df1Pie = 0x08000000;
constexpr std::uint16_t VerFlgBase = 1, VersymHidden = 0x8000;
constexpr std::uint8_t SttObject = 1, SttFunc = 2, SttCommon = 5, SttTls = 6, SttGnuIfunc = 10;
constexpr std::uint8_t StbGlobal = 1, StbWeak = 2, StbGnuUnique = 10;
constexpr std::uint8_t StvDefault = 0, StvProtected = 3;
// Upper bounds on work, whatever the file claims.
constexpr std::uint64_t MaxSections = 65536, MaxEntries = 1u << 18, MaxVersions = 4096;
// A string table up to this size is read at once; past it, name by name:
// the loader's part reads a few names, the exports read all of them.
constexpr std::uint64_t SmallStringTable = 64u << 10, LargeStringTable = 32u << 20;
// A table of entries is read this many bytes at a time.
constexpr std::uint64_t Piece = 64u << 10;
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

// A string table's names: read whole when it is at most Whole bytes long,
// else each name on its own (valid until the next is asked for).
class StringTable {
public:
  StringTable() = default;
  StringTable(FileReader &File, std::uint64_t Offset, std::uint64_t Length, std::uint64_t Whole)
      : file_(&File), offset_(Offset), length_(Length), whole_(Length <= Whole) {}

  // The name at At; null when it is not inside the table, or runs past it
  // or past MaxName.
  std::optional<std::string_view> Name(std::uint64_t At) {
    if (file_ == nullptr || At >= length_)
      return std::nullopt;
    if (whole_) {
      if (all_.Size() == 0)
        all_ = file_->Read(offset_, length_);
      return all_.String(At, MaxName);
    }
    const std::uint64_t length = std::min<std::uint64_t>(length_ - At, MaxName + 1);
    return file_->ReadPiece(offset_ + At, length, scratch_).String(0, MaxName);
  }

private:
  FileReader *file_ = nullptr;
  std::uint64_t offset_ = 0, length_ = 0;
  bool whole_ = true;
  ByteView all_;
  std::vector<std::uint8_t> scratch_;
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

// Dynamic entries: DT_NEEDED, DT_SONAME, DT_RPATH and DT_RUNPATH, their text in Strings.
void ReadDynamicEntries(const Reader &Table, StringTable &Strings, Image &Out) {
  const std::uint64_t size = Table.Of(DynamicSize);
  const std::uint64_t count = std::min(Table.File().Size() / size, MaxEntries);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t tag = *Table.Word(i * size);
    const std::uint64_t value = *Table.Word(i * size + size / 2);
    if (tag == DtNull)
      break;
    if (tag != DtNeeded && tag != DtSoname && tag != DtRpath && tag != DtRunpath)
      continue;
    const auto text = Strings.Name(value);
    if (!text) {
      Out.NoteDamage("a name its dynamic section gives lies outside its string table");
      continue;
    }
    if (tag == DtNeeded)
      Out.Needed.emplace_back(*text);
    else if (tag == DtSoname)
      Out.Soname = *text;
    else if (tag == DtRpath)
      Out.RPath = SplitPathList(*text, ':');
    else {
      Out.RunPath = SplitPathList(*text, ':');
      Out.HasRunPath = true;
    }
  }
}

// Which of Image::VersionsNeeded a symbol version index (DT_VERSYM's
// entries, DT_VERNEED's vna_other) stands for.
using VersionIndex = std::map<std::uint16_t, std::size_t>;

// Where a table of entries lies in the file, and how many it holds.
struct Entries {
  std::uint64_t Offset = 0, Count = 0;
};

// The exported symbols of a dynamic symbol table (Count symbols at Offset,
// read a piece at a time), and those it takes from elsewhere, names in
// Strings; with Versions (DT_VERSYM, one 16-bit entry per symbol), each
// symbol taken at a needed version is listed with it.
void ReadSymbols(FileReader &File, const Reader &Rules, Entries Table, StringTable &Strings, Image &Out,
                 std::optional<Entries> Versions = std::nullopt, const VersionIndex *Index = nullptr) {
  const std::uint64_t size = Rules.Of(SymbolSize);
  const std::uint64_t count = std::min(Table.Count, MaxEntries);
  const std::uint64_t perPiece = Piece / size;
  std::vector<std::uint8_t> symbolBytes, versionBytes;
  for (std::uint64_t first = 0; first < count; first += perPiece) {
    const std::uint64_t n = std::min(perPiece, count - first);
    const Reader table = Rules.Over(File.ReadPiece(Table.Offset + first * size, n * size, symbolBytes));
    if (table.File().Size() == 0)
      return;
    // This piece's versions, where the table has them.
    std::optional<Reader> versions;
    if (Versions && Index && first < Versions->Count)
      versions = Rules.Over(
          File.ReadPiece(Versions->Offset + first * 2, std::min(n, Versions->Count - first) * 2, versionBytes));
    for (std::uint64_t i = first == 0 ? 1 : 0; i < n; ++i) {
      const std::uint64_t at = i * size;
      const std::uint32_t name = *table.Get<std::uint32_t>(at, StName);
      const std::uint8_t info = *table.Get<std::uint8_t>(at, StInfo);
      const std::uint8_t other = *table.Get<std::uint8_t>(at, StOther);
      const std::uint16_t index = *table.Get<std::uint16_t>(at, StShndx);
      const std::uint8_t binding = info >> 4, symbolType = info & 0xF, visibility = other & 3;
      // Exported: defined, global or weak, default or protected visibility;
      // taken from elsewhere: undefined and global.
      const bool undefined = index == 0 && binding == StbGlobal;
      if (!undefined && (index == 0 || (binding != StbGlobal && binding != StbWeak && binding != StbGnuUnique) ||
                         (visibility != StvDefault && visibility != StvProtected)))
        continue;
      const auto text = Strings.Name(name);
      if (!text) {
        Out.NoteDamage("a symbol's name lies outside its string table");
        continue;
      }
      if (!Out.TakeName(*text))
        return;
      if (undefined) {
        Out.Undefined.emplace_back(*text);
        if (versions)
          if (const auto version = versions->Get<std::uint16_t>(i * 2)) {
            const auto need = Index->find(static_cast<std::uint16_t>(*version & ~VersymHidden));
            if (need != Index->end())
              Out.VersionsNeeded[need->second].Symbols.emplace_back(*text);
          }
        continue;
      }
      ExportedSymbol symbol{std::string(*text), SymbolKind::Other, *table.Word(at, StValue)};
      if (symbolType == SttFunc || symbolType == SttGnuIfunc)
        symbol.Kind = SymbolKind::Function;
      else if (symbolType == SttObject || symbolType == SttCommon)
        symbol.Kind = SymbolKind::Data;
      else if (symbolType == SttTls)
        symbol.Kind = SymbolKind::ThreadLocal;
      Out.Exports.push_back(std::move(symbol));
    }
  }
}

// What the loader takes from the dynamic segment, and where it lies.
struct Layout {
  bool Is64 = false, Little = false;
  bool Header = false; // the file header is whole
  std::vector<Segment> Segments;
  bool Dynamic = false; // there is a dynamic segment
  // The last value of each tag, as the loader keeps it; the needed names'
  // offsets in their order.
  std::map<std::uint64_t, std::uint64_t> Tags;
  std::vector<std::uint64_t> Needed;
  // The string table's file offset and length (up to DT_STRSZ), when the
  // loader finds it in the file.
  std::optional<std::uint64_t> StringsOffset;
  std::uint64_t StringsLength = 0;
  // How many dynamic symbols the hash tables count.
  std::optional<std::uint64_t> Symbols;
  VersionIndex Versions;

  std::optional<std::uint64_t> Tag(std::uint64_t T) const {
    const auto found = Tags.find(T);
    return found != Tags.end() ? std::optional<std::uint64_t>(found->second) : std::nullopt;
  }
};

// Where the bytes at Address come from when the loader maps them: their
// file offset and how many follow in the same loadable segment and the file
// (past a segment's file bytes lies zero-filled memory, or nothing). Length
// 0 when no segment maps Address from the file.
struct Span {
  std::uint64_t Offset = 0, Length = 0;
};
Span FileSpan(const std::vector<Segment> &Segments, std::uint64_t FileSize, std::uint64_t Address) {
  for (const Segment &s : Segments) {
    if (s.Type != PtLoad || Address < s.Address || Address - s.Address >= s.FileSize || s.Offset > FileSize)
      continue;
    const std::uint64_t into = Address - s.Address;
    if (into >= FileSize - s.Offset)
      continue;
    const std::uint64_t offset = s.Offset + into;
    return {offset, std::min(s.FileSize - into, FileSize - offset)};
  }
  return {};
}

// The program headers; CutShort set when a loadable one reaches past the
// end of the file (the loader would map it all the same).
std::vector<Segment> ReadSegments(FileReader &File, const Reader &Header, Image &Out) {
  std::vector<Segment> segments;
  const auto table = Header.Word(0, EPhoff);
  const auto entrySize = Header.Get<std::uint16_t>(0, EPhentsize);
  const auto count = Header.Get<std::uint16_t>(0, EPhnum);
  if (!table || !entrySize || !count || *count == 0)
    return segments;
  if (*entrySize < Header.Of(PHeaderSize) || !File.Holds(*table, std::uint64_t{*count} * *entrySize)) {
    Out.CutShort = true;
    return segments;
  }
  // A piece at a time, however large the file says its headers are.
  const std::uint64_t size = File.Size(), perPiece = std::max<std::uint64_t>(1, Piece / *entrySize);
  std::vector<std::uint8_t> scratch;
  for (std::uint64_t first = 0; first < *count; first += perPiece) {
    const std::uint64_t n = std::min<std::uint64_t>(perPiece, *count - first);
    const Reader entries = Header.Over(File.ReadPiece(*table + first * *entrySize, n * *entrySize, scratch));
    if (entries.File().Size() == 0) {
      Out.CutShort = true;
      return {};
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t at = i * *entrySize;
      const Segment s{*entries.Get<std::uint32_t>(at, PType), *entries.Word(at, POffset), *entries.Word(at, PVaddr),
                      *entries.Word(at, PFilesz)};
      if (s.Type == PtLoad && (s.Offset > size || s.FileSize > size - s.Offset))
        Out.CutShort = true;
      segments.push_back(s);
    }
  }
  return segments;
}

// A table the loader reads at the address a dynamic entry (Tag) gives: its
// size in bytes is the value of the entry SizeTag or, with none, Fixed
// bytes (0: a word).
struct PointedTable {
  std::uint64_t Tag, SizeTag, Fixed;
  const char *What;
};
constexpr PointedTable PlainTables[] = {
    {DtRela, DtRelasz, 0, "its relocations (DT_RELA)"},
    {DtRel, DtRelsz, 0, "its relocations (DT_REL)"},
    {DtJmprel, DtPltrelsz, 0, "its PLT relocations (DT_JMPREL)"},
    {DtRelr, DtRelrsz, 0, "its relative relocations (DT_RELR)"},
    {DtInitArray, DtInitArraysz, 0, "its initialiser array (DT_INIT_ARRAY)"},
    {DtFiniArray, DtFiniArraysz, 0, "its finaliser array (DT_FINI_ARRAY)"},
    {DtPreinitArray, DtPreinitArraysz, 0, "its pre-initialiser array (DT_PREINIT_ARRAY)"},
    {DtPltgot, 0, 0, "its global offset table (DT_PLTGOT)"},
    {DtInit, 0, 1, "its initialiser (DT_INIT)"},
    {DtFini, 0, 1, "its finaliser (DT_FINI)"},
};

// The dynamic segment read as the dynamic linker reads it, through File:
// its entries, the names they give, and the bounds of every table the
// linker dereferences while it loads the file and binds its symbols.
class LoaderRead {
public:
  LoaderRead(FileReader &File, Layout &L, Image &Out)
      : file_(File), l_(L), out_(Out), rules_(ByteView(), L.Is64, L.Little) {}

  void Run() {
    const auto dynamic =
        std::find_if(l_.Segments.begin(), l_.Segments.end(), [](const Segment &s) { return s.Type == PtDynamic; });
    if (dynamic == l_.Segments.end())
      return;
    l_.Dynamic = true;
    if (!ReadEntries(*dynamic)) {
      out_.NoteDamage("its dynamic section lies outside the file's loadable segments");
      return;
    }
    ReadNames();
    CountSymbols();
    CheckTables();
    CheckVersionNeeds();
    CheckVersionDefinitions();
  }

private:
  std::uint64_t Word() const { return l_.Is64 ? 8 : 4; }

  // Length bytes at Address as the loader maps them, valid until the next
  // read into the same Slot (0 or 1); empty when they are not all in one
  // loadable segment's file bytes.
  ByteView At(std::uint64_t Address, std::uint64_t Length, int Slot = 0) {
    const Span span = FileSpan(l_.Segments, file_.Size(), Address);
    return Length > 0 && span.Length >= Length ? file_.ReadPiece(span.Offset, Length, scratch_[Slot]) : ByteView();
  }

  // Whether the loader finds Length bytes at Address; damage when not.
  bool Check(std::uint64_t Address, std::uint64_t Length, const char *What) {
    const Span span = FileSpan(l_.Segments, file_.Size(), Address);
    if (span.Length >= Length && span.Length > 0)
      return true;
    out_.NoteDamage(std::string(What) + " lies outside the file's loadable segments");
    return false;
  }

  // The entries up to DT_NULL: the loader reads past the segment's stated
  // size when DT_NULL is not inside it.
  bool ReadEntries(const Segment &Dynamic) {
    const Span span = FileSpan(l_.Segments, file_.Size(), Dynamic.Address);
    const std::uint64_t size = rules_.Of(DynamicSize);
    const std::uint64_t most = std::min(span.Length, MaxEntries * size) / size * size;
    if (most == 0)
      return false;
    const std::uint64_t first = std::clamp<std::uint64_t>(Dynamic.FileSize / size * size, size, most);
    if (Parse(file_.ReadPiece(span.Offset, first, scratch_[0])) || first == most)
      return true;
    l_.Tags.clear();
    l_.Needed.clear();
    Parse(file_.ReadPiece(span.Offset, most, scratch_[0]));
    return true;
  }

  // True when the entries end in DT_NULL.
  bool Parse(ByteView Bytes) {
    const Reader entries = rules_.Over(Bytes);
    const std::uint64_t size = rules_.Of(DynamicSize);
    for (std::uint64_t at = 0; at + size <= Bytes.Size(); at += size) {
      const std::uint64_t tag = *entries.Word(at), value = *entries.Word(at + size / 2);
      if (tag == DtNull)
        return true;
      if (tag == DtNeeded)
        l_.Needed.push_back(value);
      else
        l_.Tags[tag] = value;
    }
    return false;
  }

  // The name at Offset of the string table (valid until the next name);
  // null, and damage, when it is not inside it.
  std::optional<std::string_view> Name(std::uint64_t Offset, const char *Damage) {
    if (const auto name = strings_.Name(Offset))
      return name;
    out_.NoteDamage(Damage);
    return std::nullopt;
  }

  // DT_NEEDED, DT_SONAME, DT_RPATH and DT_RUNPATH from the string table.
  void ReadNames() {
    const auto strings = l_.Tag(DtStrtab);
    const Span span = strings ? FileSpan(l_.Segments, file_.Size(), *strings) : Span();
    if (span.Length == 0) {
      out_.NoteDamage("its string table (DT_STRTAB) lies outside the file's loadable segments");
      return;
    }
    l_.StringsOffset = span.Offset;
    l_.StringsLength = std::min(span.Length, l_.Tag(DtStrsz).value_or(span.Length));
    strings_ = StringTable(file_, *l_.StringsOffset, l_.StringsLength, SmallStringTable);
    constexpr const char *outside = "a name its dynamic section gives lies outside its string table";
    for (const std::uint64_t offset : l_.Needed)
      if (const auto name = Name(offset, outside))
        out_.Needed.emplace_back(*name);
    if (const auto soname = l_.Tag(DtSoname))
      if (const auto name = Name(*soname, outside))
        out_.Soname = *name;
    if (const auto rpath = l_.Tag(DtRpath))
      if (const auto name = Name(*rpath, outside))
        out_.RPath = SplitPathList(*name, ':');
    if (const auto runpath = l_.Tag(DtRunpath))
      if (const auto name = Name(*runpath, outside)) {
        out_.RunPath = SplitPathList(*name, ':');
        out_.HasRunPath = true;
      }
  }

  // The hash tables, whose headers tell their size and how many symbols
  // there are (DT_HASH says so; DT_GNU_HASH by the end of its last chain).
  void CountSymbols() {
    if (const auto hash = l_.Tag(DtHash)) {
      const Reader header = rules_.Over(At(*hash, 8));
      const auto buckets = header.Get<std::uint32_t>(0), chains = header.Get<std::uint32_t>(4);
      constexpr const char *what = "its symbol hash table (DT_HASH)";
      if (!buckets)
        Check(*hash, 8, what);
      else if (Check(*hash, 8 + 4 * (std::uint64_t{*buckets} + *chains), what))
        l_.Symbols = *chains;
    }
    if (const auto gnuHash = l_.Tag(DtGnuHash)) {
      const auto count = CountGnuSymbols(*gnuHash);
      if (!l_.Symbols)
        l_.Symbols = count;
    }
  }

  std::optional<std::uint64_t> CountGnuSymbols(std::uint64_t Address) {
    constexpr const char *what = "its GNU symbol hash table (DT_GNU_HASH)";
    const Reader header = rules_.Over(At(Address, 16));
    const auto buckets = header.Get<std::uint32_t>(0), first = header.Get<std::uint32_t>(4),
               bloomWords = header.Get<std::uint32_t>(8);
    if (!buckets) {
      Check(Address, 16, what);
      return std::nullopt;
    }
    const std::uint64_t bucketTable = Address + 16 + std::uint64_t{*bloomWords} * Word();
    const std::uint64_t chainTable = bucketTable + std::uint64_t{*buckets} * 4;
    if (!Check(Address, chainTable - Address, what) || *buckets > MaxEntries || *bloomWords > MaxEntries)
      return std::nullopt;
    const Reader bucketWords = rules_.Over(At(bucketTable, std::uint64_t{*buckets} * 4));
    std::uint32_t last = 0;
    for (std::uint64_t i = 0; i < *buckets; ++i)
      last = std::max(last, bucketWords.Get<std::uint32_t>(i * 4).value_or(0));
    if (last < *first)
      return *first;
    // The last chain, read a few entries at a time until its end.
    constexpr std::uint64_t chunk = 64;
    for (std::uint64_t symbol = last; symbol - last < MaxEntries;) {
      const std::uint64_t at = chainTable + (symbol - *first) * 4;
      const Span span = FileSpan(l_.Segments, file_.Size(), at);
      const Reader chain = rules_.Over(At(at, std::min(span.Length / 4, chunk) * 4));
      if (chain.File().Size() == 0) {
        Check(at, 4, what);
        return std::nullopt;
      }
      for (std::uint64_t entry = 0; entry < chain.File().Size(); entry += 4, ++symbol)
        if (*chain.Get<std::uint32_t>(entry) & 1)
          return symbol + 1;
    }
    return std::nullopt;
  }

  void CheckTables() {
    const std::uint64_t symbols = l_.Symbols.value_or(1);
    if (const auto table = l_.Tag(DtSymtab))
      Check(*table, symbols * rules_.Of(SymbolSize), "its dynamic symbol table (DT_SYMTAB)");
    if (const auto table = l_.Tag(DtVersym))
      Check(*table, symbols * 2, "its symbol versions (DT_VERSYM)");
    for (const PointedTable &t : PlainTables) {
      const auto address = l_.Tag(t.Tag);
      if (!address)
        continue;
      const std::uint64_t length = t.SizeTag ? l_.Tag(t.SizeTag).value_or(1) : t.Fixed ? t.Fixed : Word();
      if (length > 0)
        Check(*address, length, t.What);
    }
  }

  // Verneed entries (16 bytes: count, file name, first aux, next) and their
  // aux entries (16 bytes: name at 8, next at 12), followed by their "next"
  // offsets until one is 0, as the loader follows them.
  void CheckVersionNeeds() {
    const auto table = l_.Tag(DtVerneed);
    if (!table)
      return;
    constexpr const char *what = "its table of needed versions (DT_VERNEED) lies outside the file's loadable segments";
    std::uint64_t address = *table;
    for (std::uint64_t n = 0;; ++n) {
      const Reader entry = rules_.Over(At(address, 16));
      if (n == MaxVersions || entry.File().Size() == 0)
        return out_.NoteDamage(n == MaxVersions ? "its version tables never end" : what);
      const auto file =
          Name(*entry.Get<std::uint32_t>(4), "a name its version tables give lies outside its string table");
      if (!file)
        return;
      const std::string fileName(*file);
      std::uint64_t aux = address + *entry.Get<std::uint32_t>(8);
      for (std::uint64_t m = 0;; ++m) {
        const Reader needed = rules_.Over(At(aux, 16, 1));
        if (m == MaxVersions || needed.File().Size() == 0)
          return out_.NoteDamage(m == MaxVersions ? "its version tables never end" : what);
        const auto version =
            Name(*needed.Get<std::uint32_t>(8), "a name its version tables give lies outside its string table");
        if (!version)
          return;
        l_.Versions[*needed.Get<std::uint16_t>(6)] = out_.VersionsNeeded.size();
        out_.VersionsNeeded.push_back({fileName, std::string(*version), {}});
        const std::uint32_t next = *needed.Get<std::uint32_t>(12);
        if (next == 0)
          break;
        aux += next;
      }
      const std::uint32_t next = *entry.Get<std::uint32_t>(12);
      if (next == 0)
        return;
      address += next;
    }
  }

  // Verdef entries (20 bytes: first aux at 12, next at 16), each with the
  // aux entry that names it (8 bytes: name, next).
  void CheckVersionDefinitions() {
    const auto table = l_.Tag(DtVerdef);
    if (!table)
      return;
    constexpr const char *what =
        "its table of version definitions (DT_VERDEF) lies outside the file's loadable segments";
    std::uint64_t address = *table;
    for (std::uint64_t n = 0;; ++n) {
      const Reader entry = rules_.Over(At(address, 20));
      if (n == MaxVersions || entry.File().Size() == 0)
        return out_.NoteDamage(n == MaxVersions ? "its version tables never end" : what);
      const Reader aux = rules_.Over(At(address + *entry.Get<std::uint32_t>(12), 8, 1));
      if (aux.File().Size() == 0)
        return out_.NoteDamage(what);
      const auto version =
          Name(*aux.Get<std::uint32_t>(0), "a name its version tables give lies outside its string table");
      if (!version)
        return;
      if (!(*entry.Get<std::uint16_t>(2) & VerFlgBase))
        out_.VersionsDefined.emplace_back(*version);
      const std::uint32_t next = *entry.Get<std::uint32_t>(16);
      if (next == 0)
        return;
      address += next;
    }
  }

  FileReader &file_;
  Layout &l_;
  Image &out_;
  const Reader rules_; // the file's word size and byte order, over no bytes
  StringTable strings_;
  std::vector<std::uint8_t> scratch_[2];
};

// The file as the loader reads it: header, program headers, dynamic
// section and its tables. Null when it is no ELF file.
std::optional<Image> ReadForLoading(FileReader &File, Layout &L) {
  const ByteView ident = File.Read(0, 16);
  if (ident.Size() == 0 || ident.Data()[0] != 0x7F || ident.Data()[1] != 'E' || ident.Data()[2] != 'L' ||
      ident.Data()[3] != 'F')
    return std::nullopt;
  const std::uint8_t elfClass = ident.Data()[4], encoding = ident.Data()[5];
  if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2))
    return std::nullopt;
  L.Is64 = elfClass == 2;
  L.Little = encoding == 1;

  Image image;
  image.Kind = Format::Elf;
  image.Bits = L.Is64 ? 64 : 32;
  const Reader rules(ByteView(), L.Is64, L.Little);
  const Reader header = rules.Over(File.Read(0, rules.Of(EHeaderSize)));
  if (header.File().Size() == 0) {
    image.Description = "ELF file";
    image.Arch = "unknown";
    image.NoteDamage("its ELF header is cut short");
    return image;
  }
  L.Header = true;
  const std::uint16_t type = *header.Get<std::uint16_t>(0, EType);
  image.Description = TypeName(type);
  image.Arch = MachineName(*header.Get<std::uint16_t>(0, EMachine), L.Is64, L.Little);
  image.IsLibrary = type == EtDyn;
  L.Segments = ReadSegments(File, header, image);
  LoaderRead(File, L, image).Run();
  if (type == EtDyn && (L.Tag(DtFlags1).value_or(0) & Df1Pie)) {
    image.Program = true;
    image.IsLibrary = false;
    image.Description = "ELF position-independent executable";
  }
  return image;
}

// The exported symbols through the dynamic segment; false when the
// segment does not tell where they are or how many.
bool ReadDynamicSymbols(FileReader &File, const Reader &Rules, const Layout &L, Image &Out) {
  const auto table = L.Tag(DtSymtab);
  if (!L.StringsOffset || !L.Symbols || !table)
    return false;
  StringTable strings(File, *L.StringsOffset, L.StringsLength, LargeStringTable);
  const Span span = FileSpan(L.Segments, File.Size(), *table);
  const std::uint64_t count = std::min(*L.Symbols, MaxEntries);
  const std::uint64_t wanted = count * Rules.Of(SymbolSize);
  std::optional<Entries> versions;
  if (const auto versym = L.Tag(DtVersym); versym && !L.Versions.empty()) {
    const Span at = FileSpan(L.Segments, File.Size(), *versym);
    versions = Entries{at.Offset, std::min(at.Length, count * 2) / 2};
  }
  ReadSymbols(File, Rules, {span.Offset, std::min(span.Length, wanted) / Rules.Of(SymbolSize)}, strings, Out, versions,
              &L.Versions);
  return true;
}

// The section headers, read a piece at a time; false when they are not
// all in the file.
bool ReadSections(FileReader &File, const Reader &Header, std::vector<Section> &Sections) {
  const auto offset = Header.Word(0, EShoff);
  const auto entrySize = Header.Get<std::uint16_t>(0, EShentsize);
  const auto count = Header.Get<std::uint16_t>(0, EShnum);
  if (!offset || !entrySize || !count)
    return false;
  if (*offset == 0)
    return true;
  if (*entrySize < Header.Of(ShHeaderSize))
    return false;
  std::vector<std::uint8_t> scratch;
  std::uint64_t number = *count;
  if (number == 0) {
    const auto real = Header.Over(File.ReadPiece(*offset, Header.Of(ShHeaderSize), scratch)).Word(0, ShSize);
    if (!real)
      return false;
    number = *real;
  }
  if (number > MaxSections || !File.Holds(*offset, number * *entrySize))
    return false;
  const std::uint64_t perPiece = std::max<std::uint64_t>(1, Piece / *entrySize);
  for (std::uint64_t first = 0; first < number; first += perPiece) {
    const std::uint64_t n = std::min(perPiece, number - first);
    const Reader entries = Header.Over(File.ReadPiece(*offset + first * *entrySize, n * *entrySize, scratch));
    if (entries.File().Size() == 0)
      return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t at = i * *entrySize;
      Sections.push_back({*entries.Get<std::uint32_t>(at, ShType), *entries.Get<std::uint32_t>(at, ShLink),
                          *entries.Word(at, ShOffset), *entries.Word(at, ShSize)});
    }
  }
  return true;
}

// The dynamic section (unless Dynamic is false) and the dynamic symbols
// through the section headers.
void ReadThroughSections(FileReader &File, const Reader &Header, Image &Out, bool Dynamic) {
  std::vector<Section> sections;
  if (!ReadSections(File, Header, sections)) {
    Out.NoteDamage("its section headers lie outside the file");
    return;
  }
  std::vector<std::uint8_t> scratch;
  for (const Section &section : sections) {
    if ((section.Type != ShtDynamic || !Dynamic) && section.Type != ShtDynsym)
      continue;
    const char *what = section.Type == ShtDynamic ? "its dynamic section" : "its dynamic symbol table";
    if (section.Link >= sections.size()) {
      Out.NoteDamage(std::string(what) + " names no string table");
      continue;
    }
    const Section &linked = sections[section.Link];
    if ((section.Size != 0 && !File.Holds(section.Offset, section.Size)) ||
        (linked.Size != 0 && !File.Holds(linked.Offset, linked.Size))) {
      Out.NoteDamage(std::string(what) + " or its string table lies outside the file");
      continue;
    }
    StringTable strings(File, linked.Offset, linked.Size, LargeStringTable);
    if (section.Type == ShtDynamic) {
      const std::uint64_t size = Header.Of(DynamicSize);
      const std::uint64_t entries = std::min(section.Size / size, MaxEntries);
      ReadDynamicEntries(Header.Over(File.ReadPiece(section.Offset, entries * size, scratch)), strings, Out);
    } else {
      ReadSymbols(File, Header, {section.Offset, section.Size / Header.Of(SymbolSize)}, strings, Out);
    }
  }
}

} // namespace

std::optional<Image> ReadElf(FileReader &File) {
  Layout layout;
  std::optional<Image> image = ReadForLoading(File, layout);
  if (!image || !layout.Header)
    return image;
  const Reader header(File.Read(0, layout.Is64 ? EHeaderSize.At64 : EHeaderSize.At32), layout.Is64, layout.Little);
  const bool symbols = layout.Dynamic && ReadDynamicSymbols(File, header, layout, *image);
  if (!layout.Dynamic || !symbols)
    ReadThroughSections(File, header, *image, !layout.Dynamic);
  return image;
}

std::optional<Image> ReadElf(ByteView File) {
  BytesReader file(File);
  return ReadElf(file);
}

std::optional<Image> ReadElfForLoading(FileReader &File) {
  Layout layout;
  return ReadForLoading(File, layout);
}

} // namespace image

namespace image {

std::optional<Unexported> ElfUnexportedDefinition(FileReader &File, std::string_view Name) {
  constexpr std::uint32_t ShtSymtab = 2;
  constexpr std::uint8_t StvInternal = 1, StvHidden = 2, StbLocal = 0;
  const ByteView ident = File.Read(0, 16);
  if (ident.Size() == 0 || ident.Data()[0] != 0x7F || ident.Data()[1] != 'E' || ident.Data()[2] != 'L' ||
      ident.Data()[3] != 'F' || (ident.Data()[4] != 1 && ident.Data()[4] != 2) ||
      (ident.Data()[5] != 1 && ident.Data()[5] != 2))
    return std::nullopt;
  const bool is64 = ident.Data()[4] == 2;
  const Reader header(File.Read(0, is64 ? EHeaderSize.At64 : EHeaderSize.At32), is64, ident.Data()[5] == 1);
  std::vector<Section> sections;
  if (header.File().Size() == 0 || !ReadSections(File, header, sections) || Name.size() > MaxName ||
      Name.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::uint8_t> scratch;
  for (const Section &section : sections) {
    if (section.Type != ShtSymtab || section.Link >= sections.size())
      continue;
    const Section &strings = sections[section.Link];
    if (!File.Holds(section.Offset, section.Size) || !File.Holds(strings.Offset, strings.Size))
      continue;
    // The symbols that could answer, kept in: defined, and hidden or
    // local; a piece of the table at a time.
    struct Candidate {
      std::uint64_t NameAt, Index;
      Unexported How;
    };
    std::vector<Candidate> candidates;
    const std::uint64_t size = header.Of(SymbolSize);
    const std::uint64_t count = std::min(section.Size / size, MaxEntries), perPiece = Piece / size;
    for (std::uint64_t first = 0; first < count; first += perPiece) {
      const std::uint64_t n = std::min(perPiece, count - first);
      const Reader table = header.Over(File.ReadPiece(section.Offset + first * size, n * size, scratch));
      if (table.File().Size() == 0)
        break;
      for (std::uint64_t i = first == 0 ? 1 : 0; i < n; ++i) {
        const std::uint64_t at = i * size;
        if (*table.Get<std::uint16_t>(at, StShndx) == 0)
          continue;
        const std::uint8_t visibility = *table.Get<std::uint8_t>(at, StOther) & 3;
        if (visibility == StvHidden || visibility == StvInternal)
          candidates.push_back({*table.Get<std::uint32_t>(at, StName), first + i, Unexported::Hidden});
        else if (*table.Get<std::uint8_t>(at, StInfo) >> 4 == StbLocal)
          candidates.push_back({*table.Get<std::uint32_t>(at, StName), first + i, Unexported::Local});
      }
    }
    // Their names, in the order they lie in the string table, read a piece
    // at a time; the first symbol so named answers.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &A, const Candidate &B) { return A.NameAt < B.NameAt; });
    const Candidate *found = nullptr;
    ByteView piece;
    std::uint64_t pieceAt = 0;
    for (const Candidate &c : candidates) {
      if (c.NameAt + Name.size() >= strings.Size)
        break;
      if (c.NameAt < pieceAt || c.NameAt + Name.size() + 1 > pieceAt + piece.Size()) {
        pieceAt = c.NameAt;
        piece =
            File.ReadPiece(strings.Offset + pieceAt, std::min(Piece + MaxName + 1, strings.Size - pieceAt), scratch);
        if (piece.Size() == 0)
          break;
      }
      const ByteView name = piece.Part(c.NameAt - pieceAt, Name.size() + 1);
      if (name.Size() == Name.size() + 1 && name.Data()[Name.size()] == 0 &&
          std::equal(Name.begin(), Name.end(), name.Data()) && (found == nullptr || c.Index < found->Index))
        found = &c;
    }
    if (found != nullptr)
      return found->How;
  }
  return std::nullopt;
}

std::optional<Unexported> ElfUnexportedDefinition(ByteView File, std::string_view Name) {
  BytesReader file(File);
  return ElfUnexportedDefinition(file, Name);
}

} // namespace image
