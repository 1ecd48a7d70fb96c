// Reads an ELF file's header, dynamic section and dynamic symbol table
// through the section headers.
#include <algorithm>
#include <string_view>

#include "image.h"

namespace probe {

namespace {

constexpr std::uint32_t PtLoad = 1, ShtDynamic = 6, ShtDynsym = 11;
constexpr std::uint64_t DtNull = 0, DtNeeded = 1, DtRpath = 15, DtRunpath = 29;
constexpr std::uint8_t SttObject = 1, SttFunc = 2, SttCommon = 5, SttTls = 6, SttGnuIfunc = 10;
constexpr std::uint8_t StbGlobal = 1, StbWeak = 2, StbGnuUnique = 10;
// Upper bounds on work, whatever the file claims.
constexpr std::uint64_t MaxSections = 65536, MaxEntries = 1u << 18;
// Names longer than this are taken as damage: they would only cost time.
constexpr std::size_t MaxName = 4096;

// Fields are widened to 64 bits so that both file widths share the code below. Link is the index
// of the section holding this one's strings.
struct Section {
  std::uint32_t Type = 0, Link = 0;
  std::uint64_t Offset = 0, Size = 0, EntrySize = 0;
};

// Offsets are relative to the view it is given, so the same class reads the whole file or a single
// table cut from it. It does not own the bytes.
class Reader {
public:
  Reader(ByteView File, bool Is64, bool Little) : file_(File), is64_(Is64), little_(Little) {}

  template <typename T> std::optional<T> Get(std::uint64_t Offset) const { return file_.Read<T>(Offset, little_); }
  // A word-sized field: 4 bytes in 32-bit files, 8 in 64-bit ones.
  std::optional<std::uint64_t> Word(std::uint64_t Offset) const {
    if (is64_)
      return Get<std::uint64_t>(Offset);
    const auto value = Get<std::uint32_t>(Offset);
    return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
  }

  // True with an empty list means the file has no section table; false means the table is damaged.
  // Sections is filled only after the whole table has passed its checks.
  bool ReadSections(std::vector<Section> &Sections) const {
    const auto offset = Word(is64_ ? 0x28 : 0x20);
    const auto entrySize = Get<std::uint16_t>(is64_ ? 0x3A : 0x2E);
    auto count = Get<std::uint16_t>(is64_ ? 0x3C : 0x30);
    if (!offset || !entrySize || !count)
      return false;
    if (*offset == 0)
      return true;
    // Larger entries are accepted and stepped over by their stated size; smaller ones would let
    // the field reads below run into the next entry or past the table.
    const std::uint64_t minimum = is64_ ? 64 : 40;
    if (*entrySize < minimum)
      return false;
    std::uint64_t number = *count;
    if (number == 0) {
      // Many sections: the real count is in the first header's size field.
      const auto real = Word(*offset + (is64_ ? 0x20 : 0x14));
      if (!real)
        return false;
      number = *real;
    }
    // The count is bounded before the multiplication: 65536 entries of at most 65535 bytes stay
    // below 2^32, while an unbounded 64-bit count could wrap and pass the range test.
    if (number > MaxSections || !file_.Contains(*offset, number * *entrySize))
      return false;
    // Every entry is now known to lie inside the file and to be long enough, which is why the
    // reads are dereferenced untested.
    for (std::uint64_t i = 0; i < number; ++i) {
      const std::uint64_t at = *offset + i * *entrySize;
      Section s;
      s.Type = *Get<std::uint32_t>(at + 4);
      s.Link = *Get<std::uint32_t>(at + (is64_ ? 0x28 : 0x18));
      s.Offset = *Word(at + (is64_ ? 0x18 : 0x10));
      s.Size = *Word(at + (is64_ ? 0x20 : 0x14));
      s.EntrySize = *Word(at + (is64_ ? 0x38 : 0x24));
      Sections.push_back(s);
    }
    return true;
  }

  // The bytes of a section, or an empty view when they lie outside the file.
  ByteView Bytes(const Section &S) const { return file_.Part(S.Offset, S.Size); }

private:
  ByteView file_;
  bool is64_, little_;
};

// Some machine numbers cover several variants, so width or byte order decides: 21 is ppc64le when
// little-endian and ppc64 otherwise.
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

// Empty parts are dropped, so "/a::/b" gives "/a" and "/b", and an empty list gives nothing.
std::vector<std::string> SplitPath(std::string_view List) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= List.size()) {
    // The last part has no colon after it; min turns the failed search into the end of the text,
    // and start then moves one past it, which ends the loop.
    const std::size_t end = std::min(List.find(':', start), List.size());
    if (end > start)
      parts.emplace_back(List.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

} // namespace

// Null means the bytes are not recognisably ELF. Beyond that point damage is flagged in the image,
// which is returned with whatever could be read.
std::optional<Image> ReadElf(ByteView File) {
  if (!File.Contains(0, 16) || File.Data()[0] != 0x7F || File.Data()[1] != 'E' || File.Data()[2] != 'L' ||
      File.Data()[3] != 'F')
    return std::nullopt;
  // Every later offset and read depends on these two bytes, so an unknown value cannot be worked
  // around.
  const std::uint8_t elfClass = File.Data()[4], encoding = File.Data()[5];
  if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2))
    return std::nullopt;
  const bool is64 = elfClass == 2, little = encoding == 1;

  Image image;
  image.Kind = Format::Elf;
  image.Bits = is64 ? 64 : 32;
  const Reader reader(File, is64, little);
  const auto type = reader.Get<std::uint16_t>(0x10);
  const auto machine = reader.Get<std::uint16_t>(0x12);
  // Type and machine sit at the same offsets in both widths, but the full header is 64 or 52
  // bytes, and a shorter file has nothing more to offer.
  if (!type || !machine || !File.Contains(0, is64 ? 64 : 52)) {
    image.Description = "ELF file";
    image.Arch = "unknown";
    image.Damaged = true;
    return image;
  }
  image.Description = TypeName(*type);
  image.Arch = MachineName(*machine, is64, little);
  image.Library = *type == 3;

  // Segments the loader maps must lie inside the file: mapping past its end
  // faults in the loader itself.
  const auto segments = reader.Word(is64 ? 0x20 : 0x1C);
  const auto segmentSize = reader.Get<std::uint16_t>(is64 ? 0x36 : 0x2A);
  const auto segmentCount = reader.Get<std::uint16_t>(is64 ? 0x38 : 0x2C);
  if (segments && segmentSize && segmentCount && *segmentCount > 0) {
    // One operand is widened first, so the product of two 16-bit numbers is computed in 64 bits.
    if (*segmentSize < (is64 ? 56 : 32) || !File.Contains(*segments, std::uint64_t{*segmentCount} * *segmentSize)) {
      image.CutShort = true;
    } else {
      for (std::uint64_t i = 0; i < *segmentCount; ++i) {
        const std::uint64_t at = *segments + i * *segmentSize;
        const std::uint32_t kind = *reader.Get<std::uint32_t>(at);
        const std::uint64_t offset = *reader.Word(at + (is64 ? 8 : 4));
        // The size in the file, not in memory: zero-filled data such as .bss takes up no file
        // bytes and must not count as cut short.
        const std::uint64_t size = *reader.Word(at + (is64 ? 32 : 16));
        if (kind == PtLoad && !File.Contains(offset, size))
          image.CutShort = true;
      }
    }
  }

  std::vector<Section> sections;
  if (!reader.ReadSections(sections)) {
    image.Damaged = true;
    return image;
  }
  const std::uint64_t symbolSize = is64 ? 24 : 16, dynamicSize = is64 ? 16 : 8;
  for (const Section &section : sections) {
    if (section.Type != ShtDynamic && section.Type != ShtDynsym)
      continue;
    const ByteView table = reader.Bytes(section);
    // Settled before the link is used as an index; the tests below rely on this to stay inside the
    // section list.
    const bool linked = section.Link < sections.size();
    const ByteView strings = linked ? reader.Bytes(sections[section.Link]) : ByteView();
    // An empty view for a section that claims a size means it lies outside the file. A section
    // that is really empty passes.
    if ((section.Size != 0 && table.Size() == 0) || !linked ||
        (sections[section.Link].Size != 0 && strings.Size() == 0)) {
      image.Damaged = true;
      continue;
    }
    const Reader entries(table, is64, little);
    if (section.Type == ShtDynamic) {
      // Division drops a partial last entry: 50 bytes of 16-byte entries count as 3, so the reads
      // in the loop stay inside the table.
      const std::uint64_t count = std::min(table.Size() / dynamicSize, MaxEntries);
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t tag = *entries.Word(i * dynamicSize);
        const std::uint64_t value = *entries.Word(i * dynamicSize + dynamicSize / 2);
        // The null tag ends the dynamic table; what follows it is padding.
        if (tag == DtNull)
          break;
        if (tag != DtNeeded && tag != DtRpath && tag != DtRunpath)
          continue;
        // The value is an offset into the linked string table. A bad one marks the file damaged,
        // but the remaining entries are still read.
        const auto text = strings.String(value, MaxName);
        if (!text) {
          image.Damaged = true;
          continue;
        }
        if (tag == DtNeeded)
          image.Needed.emplace_back(*text);
        else if (tag == DtRpath)
          image.RPath = SplitPath(*text);
        else {
          // The flag is separate because a run path that is present but empty also yields an empty
          // list. A repeated entry replaces the earlier one.
          image.RunPath = SplitPath(*text);
          image.HasRunPath = true;
        }
      }
    } else {
      const std::uint64_t count = std::min(table.Size() / symbolSize, MaxEntries);
      // Entry 0 is the reserved null symbol.
      for (std::uint64_t i = 1; i < count; ++i) {
        const std::uint64_t at = i * symbolSize;
        const std::uint32_t name = *entries.Get<std::uint32_t>(at);
        // The 32-bit layout puts value and size before these bytes, the 64-bit one after them,
        // hence the two sets of offsets.
        const std::uint8_t info = *entries.Get<std::uint8_t>(at + (is64 ? 4 : 12));
        const std::uint8_t other = *entries.Get<std::uint8_t>(at + (is64 ? 5 : 13));
        const std::uint16_t index = *entries.Get<std::uint16_t>(at + (is64 ? 6 : 14));
        // Binding and type share a byte: 0x12 splits into binding 1, global, and type 2, function.
        const std::uint8_t binding = info >> 4, symbolType = info & 0xF, visibility = other & 3;
        // Exported: defined, global or weak, default or protected visibility.
        if (index == 0 || (binding != StbGlobal && binding != StbWeak && binding != StbGnuUnique) ||
            (visibility != 0 && visibility != 3))
          continue;
        const auto text = strings.String(name, MaxName);
        if (!text) {
          image.Damaged = true;
          continue;
        }
        // Counted before the name is copied, so a spent budget stops this table without storing
        // more; TakeName has by then marked the image damaged.
        if (!image.TakeName(*text))
          break;
        ExportedSymbol symbol{std::string(*text), SymbolKind::Other, 0};
        symbol.Address = is64 ? *entries.Get<std::uint64_t>(at + 8) : *entries.Get<std::uint32_t>(at + 4);
        // An indirect function is called like any other, so it counts as one; thread-local and
        // common symbols count as data, and other types stay Other.
        if (symbolType == SttFunc || symbolType == SttGnuIfunc)
          symbol.Kind = SymbolKind::Function;
        else if (symbolType == SttObject || symbolType == SttCommon || symbolType == SttTls)
          symbol.Kind = SymbolKind::Data;
        image.Exports.push_back(std::move(symbol));
      }
    }
  }
  return image;
}

} // namespace probe
