/*
 * Finds the source file and line of addresses in a PE image from the DWARF line tables in its
 * .debug_line section. PeSourceLines has FindSections locate the debug sections and the image
 * base, turns the RVAs into full addresses and hands the table's units one by one to ReadUnit.
 * That decodes the unit's header through a Cursor, runs its line program and matches the rows
 * against the addresses. The lists of wanted addresses, matches and results run in parallel, one
 * slot per RVA, and a slot once filled is left alone by later units. Names kept in the string
 * sections are read from the file only for rows that matched.
 */
#include <image/pe_lines.h>

#include <algorithm>
#include <string_view>

namespace image {

namespace {

constexpr std::uint32_t SectionSize = 40, SymbolSize = 18;
// More than any real unit's table or name: a forged length stops here.
constexpr std::uint64_t MaxUnit = 256u << 20;
constexpr std::size_t MaxName = 4096;
// Bounds the entries of a directory or file table, whatever count the unit claims.
constexpr std::uint64_t MaxEntries = 1u << 20;

// The forms a line table's directory and file entries are written in.
enum Form : std::uint64_t {
  Block = 0x09,
  Data1 = 0x0b,
  Data2 = 0x05,
  Data4 = 0x06,
  Data8 = 0x07,
  Data16 = 0x1e,
  String = 0x08,
  Strp = 0x0e,
  Udata = 0x0f,
  LineStrp = 0x1f,
};
// What a version 5 entry's value means. Values of other content types are read past and dropped.
constexpr std::uint64_t PathContent = 1, DirectoryContent = 2;

struct Section {
  std::uint64_t Offset = 0, Size = 0;
};

// Reads a unit's bytes front to back; past the end every read fails and
// the cursor stays failed.
class Cursor {
public:
  explicit Cursor(ByteView Bytes) : bytes_(Bytes) {}
  bool Ok() const { return ok_; }
  // Also true after a failed read, so a loop that tests it ends on damaged data.
  bool AtEnd() const { return !ok_ || at_ >= bytes_.Size(); }
  std::uint64_t At() const { return at_; }
  // The end itself is a valid position. Seeking never clears an earlier failure.
  void Seek(std::uint64_t At) {
    if (At > bytes_.Size())
      ok_ = false;
    else
      at_ = At;
  }
  void Skip(std::uint64_t Length) {
    if (!bytes_.Contains(at_, Length))
      ok_ = false;
    else
      at_ += Length;
  }
  // An unsigned integer of Size bytes (1 to 8), least significant first.
  std::uint64_t Fixed(unsigned Size) {
    // A failed read gives 0, so callers may read several fields and test Ok once afterwards.
    if (!ok_ || Size == 0 || Size > 8 || !bytes_.Contains(at_, Size)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    // Starts at the last byte, the most significant: 34 12 gives 0x12, then 0x1234.
    for (unsigned i = Size; i-- > 0;)
      value = (value << 8) | bytes_.Data()[at_ + i];
    at_ += Size;
    return value;
  }
  // LEB128: seven bits a byte, lowest first, the high bit set while more follow. AC 02 is 0x2C +
  // (2 << 7) = 300. Bits past the 64th are dropped, and a failed read returns 0, whose clear high
  // bit ends the loop.
  std::uint64_t Unsigned() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; ok_; shift += 7) {
      const std::uint64_t byte = Fixed(1);
      if (shift < 64)
        value |= (byte & 0x7f) << shift;
      if ((byte & 0x80) == 0)
        break;
    }
    return value;
  }
  std::int64_t Signed() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    std::uint64_t byte = 0;
    do {
      byte = Fixed(1);
      if (shift < 64)
        value |= (byte & 0x7f) << shift;
      shift += 7;
    } while (ok_ && (byte & 0x80) != 0);
    // Bit 6 of the last byte is the sign, spread over the bits not read: the single byte 7D is 125
    // - 128 = -3.
    if (shift < 64 && (byte & 0x40) != 0)
      value |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(value);
  }
  // An empty result is either an empty string or a failure; Ok tells them apart.
  std::string_view Text() {
    const auto text = bytes_.String(at_, MaxName);
    if (!ok_ || !text) {
      ok_ = false;
      return {};
    }
    at_ += text->size() + 1;
    return *text;
  }

private:
  ByteView bytes_;
  std::uint64_t at_ = 0;
  bool ok_ = true;
};

// A name in a line table: written in it, or at an offset in one of the
// string sections, read only once it is asked for.
struct Name {
  std::string Text;
  const Section *In = nullptr;
  std::uint64_t Offset = 0;
};

struct Entry {
  Name Path;
  std::uint64_t Directory = 0;
};

// AddressSize, 4 or 8 by the image's kind, serves units older than version 5, whose headers do not
// give one.
struct Sections {
  Section Line, LineStr, Str;
  std::uint64_t ImageBase = 0;
  unsigned AddressSize = 0;
};

// Walks from the DOS header to the PE headers and then the section table. None when a header is
// missing or of another kind, or when there is no line table to read.
std::optional<Sections> FindSections(FileReader &File) {
  std::vector<std::uint8_t> scratch;
  const ByteView dos = File.ReadPiece(0, 0x40, scratch);
  const auto pe = dos.Read<std::uint32_t>(0x3C);
  if (dos.Read<std::uint16_t>(0) != 0x5A4D || !pe)
    return std::nullopt;
  const ByteView headers = File.ReadPiece(*pe, 24, scratch);
  if (headers.Read<std::uint32_t>(0) != 0x00004550u)
    return std::nullopt;
  // These offsets count from the PE signature, 4 bytes before the COFF header; signature and
  // header make up the 24 bytes after which the optional header starts.
  const auto count = headers.Read<std::uint16_t>(6);
  const auto symbols = headers.Read<std::uint32_t>(12);
  const auto symbolCount = headers.Read<std::uint32_t>(16);
  const auto optionalSize = headers.Read<std::uint16_t>(20);
  if (!count || !symbols || !symbolCount || !optionalSize)
    return std::nullopt;
  Sections found;
  const ByteView optional = File.ReadPiece(std::uint64_t{*pe} + 24, *optionalSize, scratch);
  const auto magic = optional.Read<std::uint16_t>(0);
  if (magic == 0x10b) {
    found.ImageBase = optional.Read<std::uint32_t>(28).value_or(0);
    found.AddressSize = 4;
  } else if (magic == 0x20b) {
    found.ImageBase = optional.Read<std::uint64_t>(24).value_or(0);
    found.AddressSize = 8;
  } else {
    return std::nullopt;
  }
  // Long section names ("/4" and the like) are offsets into the string
  // table that follows the COFF symbols.
  const std::uint64_t strings = std::uint64_t{*symbols} + std::uint64_t{*symbolCount} * SymbolSize;
  const std::uint64_t tableAt = std::uint64_t{*pe} + 24 + *optionalSize;
  // A buffer of its own: the section header may still be viewed through scratch, and its sizes are
  // read after the long name.
  std::vector<std::uint8_t> nameScratch;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const ByteView header = File.ReadPiece(tableAt + std::uint64_t{i} * SectionSize, SectionSize, scratch);
    if (header.Size() != SectionSize)
      break;
    const auto *raw = reinterpret_cast<const char *>(header.Data());
    // A name that fills all 8 bytes has no NUL, so the search stops at the eighth.
    std::string name(raw, std::find(raw, raw + 8, '\0'));
    if (name.size() > 1 && name[0] == '/' && *symbols != 0) {
      std::uint64_t offset = 0;
      bool digits = true;
      // "/29" means offset 29. At most seven characters follow the slash, so the sum cannot
      // overflow; any that is not a digit leaves the name empty, which matches no section below.
      for (std::size_t k = 1; k < name.size(); ++k) {
        digits = digits && name[k] >= '0' && name[k] <= '9';
        offset = offset * 10 + static_cast<std::uint64_t>(name[k] - '0');
      }
      const std::uint64_t at = strings + offset;
      const ByteView longName = digits && at < File.Size()
                                    ? File.ReadPiece(at, std::min<std::uint64_t>(64, File.Size() - at), nameScratch)
                                    : ByteView();
      name = std::string(longName.String(0, 63).value_or(""));
    }
    const std::uint32_t virtualSize = header.Read<std::uint32_t>(8).value_or(0);
    const std::uint32_t rawSize = header.Read<std::uint32_t>(16).value_or(0);
    const std::uint32_t rawAt = header.Read<std::uint32_t>(20).value_or(0);
    // The file's bytes of it: its raw data is padded to the file alignment.
    const Section section{rawAt, virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize};
    if (!File.Holds(section.Offset, section.Size))
      continue;
    if (name == ".debug_line")
      found.Line = section;
    else if (name == ".debug_line_str")
      found.LineStr = section;
    else if (name == ".debug_str")
      found.Str = section;
  }
  if (found.Line.Size == 0)
    return std::nullopt;
  return found;
}

// Skips (or takes) one value of Form; false for a form a line table does
// not use, after which the entry cannot be read on.
bool ReadForm(Cursor &In, std::uint64_t FormCode, unsigned OffsetSize, const Sections &S, Name *AsName,
              std::uint64_t *AsNumber) {
  // The value is consumed even when both outputs are null, since the next one starts where it
  // ends. An output that the form does not suit, such as a number for a name, is left as it was.
  switch (FormCode) {
  case String:
    if (AsName)
      AsName->Text = std::string(In.Text());
    else
      In.Text();
    return In.Ok();
  case LineStrp:
  case Strp: {
    // Only the place is noted here; NameReader fetches the string if a matched row needs it.
    const std::uint64_t offset = In.Fixed(OffsetSize);
    if (AsName) {
      AsName->In = FormCode == LineStrp ? &S.LineStr : &S.Str;
      AsName->Offset = offset;
    }
    return In.Ok();
  }
  case Udata: {
    const std::uint64_t value = In.Unsigned();
    if (AsNumber)
      *AsNumber = value;
    return In.Ok();
  }
  case Data1:
  case Data2:
  case Data4:
  case Data8: {
    const unsigned size = FormCode == Data1 ? 1 : FormCode == Data2 ? 2 : FormCode == Data4 ? 4 : 8;
    const std::uint64_t value = In.Fixed(size);
    if (AsNumber)
      *AsNumber = value;
    return In.Ok();
  }
  case Data16:
    In.Skip(16);
    return In.Ok();
  case Block:
    In.Skip(In.Unsigned());
    return In.Ok();
  default:
    return false;
  }
}

// A version 5 table of directories or files: its entries' format, then
// the entries.
bool ReadEntries(Cursor &In, unsigned OffsetSize, const Sections &S, std::vector<Entry> &Out) {
  const std::uint64_t formats = In.Fixed(1);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> format;
  for (std::uint64_t i = 0; i < formats && In.Ok(); ++i) {
    // Read in a statement of its own, because the order in which a call's arguments are evaluated
    // is not fixed and the content type comes before the form.
    const std::uint64_t content = In.Unsigned();
    format.emplace_back(content, In.Unsigned());
  }
  const std::uint64_t count = In.Unsigned();
  // An empty format makes entries that take no bytes, so only this limit, not the end of the unit,
  // would stop the loop below.
  if (!In.Ok() || count > MaxEntries)
    return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry entry;
    for (const auto &[content, form] : format)
      if (!ReadForm(In, form, OffsetSize, S, content == PathContent ? &entry.Path : nullptr,
                    content == DirectoryContent ? &entry.Directory : nullptr))
        return false;
    Out.push_back(std::move(entry));
  }
  return In.Ok();
}

class NameReader {
public:
  NameReader(FileReader &File) : file_(File) {}
  std::string Read(const Name &N) {
    if (!N.In)
      return N.Text;
    // An offset beyond its section gives an empty name, which ReadUnit treats as unknown.
    if (N.Offset >= N.In->Size)
      return {};
    // One byte more than MaxName leaves room for the terminator of the longest name.
    const ByteView bytes =
        file_.ReadPiece(N.In->Offset + N.Offset, std::min<std::uint64_t>(MaxName + 1, N.In->Size - N.Offset), scratch_);
    return std::string(bytes.String(0, MaxName).value_or(""));
  }

private:
  FileReader &file_;
  std::vector<std::uint8_t> scratch_;
};

// Takes both Unix and Windows paths. A colon in second place counts as a drive, so "C:a.c" is
// absolute too.
bool Absolute(const std::string &Path) {
  return !Path.empty() && (Path[0] == '/' || Path[0] == '\\' || (Path.size() > 1 && Path[1] == ':'));
}

// File indexes the file table of the unit that made the match and means nothing outside it; across
// units only Set matters.
struct Found {
  std::uint64_t File = 0;
  std::uint32_t Line = 0;
  bool Set = false;
};

// One unit of the line table: its header, then its program run, each
// wanted address given the row that covers it.
void ReadUnit(ByteView Unit, unsigned OffsetSize, const Sections &S, const std::vector<std::uint64_t> &Wanted,
              std::vector<Found> &Out, NameReader &Names, std::vector<std::optional<SourceLine>> &Lines) {
  // Unit starts just after its length field. On an unknown version or a damaged header the
  // function returns with Out and Lines untouched, and the caller goes on to the next unit.
  Cursor in(Unit);
  const std::uint64_t version = in.Fixed(2);
  if (version < 2 || version > 5)
    return;
  unsigned addressSize = S.AddressSize;
  if (version >= 5) {
    addressSize = static_cast<unsigned>(in.Fixed(1));
    in.Fixed(1); // segment selector size
  }
  const std::uint64_t headerLength = in.Fixed(OffsetSize);
  // The header length counts from here, so the later Seek to this place passes over any header
  // fields not read.
  const std::uint64_t programAt = in.At() + headerLength;
  const unsigned minimumLength = static_cast<unsigned>(in.Fixed(1));
  if (version >= 4)
    in.Fixed(1); // operations per instruction: one on x86
  const bool defaultStatement = in.Fixed(1) != 0;
  // Signed, so that one opcode can step back: the byte FB is -5.
  const auto lineBase = static_cast<std::int8_t>(in.Fixed(1));
  const unsigned lineRange = static_cast<unsigned>(in.Fixed(1));
  const unsigned opcodeBase = static_cast<unsigned>(in.Fixed(1));
  std::vector<unsigned> argumentCounts;
  // The base is one more than the number of standard opcodes: 13 gives 12 counts, that of opcode n
  // at index n - 1.
  for (unsigned i = 1; i < opcodeBase && in.Ok(); ++i)
    argumentCounts.push_back(static_cast<unsigned>(in.Fixed(1)));
  // The line range is a divisor below, so 0 has to be refused here.
  if (!in.Ok() || lineRange == 0 || opcodeBase == 0)
    return;
  std::vector<Entry> directories, files;
  if (version >= 5) {
    if (!ReadEntries(in, OffsetSize, S, directories) || !ReadEntries(in, OffsetSize, S, files))
      return;
  } else {
    // Before version 5 the unit's own folder is entry 0, not written here.
    directories.emplace_back();
    while (in.Ok() && directories.size() < MaxEntries) {
      const std::string_view folder = in.Text();
      if (folder.empty())
        break;
      directories.push_back({{std::string(folder)}, 0});
    }
    // File numbers start at 1 before version 5; an empty entry 0 lets both kinds index the table
    // directly.
    files.emplace_back();
    while (in.Ok() && files.size() < MaxEntries) {
      const std::string_view file = in.Text();
      if (file.empty())
        break;
      Entry entry{{std::string(file)}, in.Unsigned()};
      in.Unsigned(); // time
      in.Unsigned(); // size
      files.push_back(std::move(entry));
    }
  }
  if (!in.Ok())
    return;
  in.Seek(programAt);

  // Matches stay here until their names are resolved, so that one without a usable name does not
  // block a later unit from filling the slot.
  std::vector<Found> here(Wanted.size());
  // The state machine's registers, and the row before, whose line covers
  // the addresses up to this row's.
  std::uint64_t address = 0, file = 1, line = 1;
  bool statement = defaultStatement;
  bool havePrevious = false;
  std::uint64_t previousAddress = 0, previousFile = 0, previousLine = 0;
  const auto reset = [&] {
    address = 0;
    file = 1;
    line = 1;
    statement = defaultStatement;
    havePrevious = false;
  };
  const auto row = [&](bool EndOfSequence) {
    if (havePrevious && address > previousAddress)
      for (std::size_t i = 0; i < Wanted.size(); ++i)
        if (!Out[i].Set && !here[i].Set && Wanted[i] >= previousAddress && Wanted[i] < address)
          here[i] = {previousFile, static_cast<std::uint32_t>(previousLine), true};
    if (EndOfSequence) {
      reset();
      return;
    }
    havePrevious = true;
    previousAddress = address;
    previousFile = file;
    previousLine = line;
  };
  while (!in.AtEnd()) {
    const std::uint64_t opcode = in.Fixed(1);
    if (!in.Ok())
      break;
    // Tested before the standard opcodes, since a unit with a lower base uses some of their
    // numbers as special ones. With base 13, line base -5, line range 14 and minimum length 1,
    // opcode 75 adjusts to 62: the address grows by 62 / 14 = 4 and the line by -5 + 62 % 14 = 1.
    if (opcode >= opcodeBase) {
      const std::uint64_t adjusted = opcode - opcodeBase;
      address += (adjusted / lineRange) * minimumLength;
      // A negative step becomes a large unsigned number, and the sum wraps round to the smaller
      // line.
      line += static_cast<std::uint64_t>(static_cast<std::int64_t>(lineBase) +
                                         static_cast<std::int64_t>(adjusted % lineRange));
      row(false);
      continue;
    }
    switch (opcode) {
    case 0: {
      const std::uint64_t length = in.Unsigned();
      // The length includes the sub-opcode. Seeking to this end after the switch on it steps over
      // sub-opcodes not handled and operand bytes left unread.
      const std::uint64_t end = in.At() + length;
      if (!in.Ok() || length == 0 || length > Unit.Size())
        return;
      const std::uint64_t sub = in.Fixed(1);
      if (sub == 1)
        row(true);
      else if (sub == 2)
        address = in.Fixed(static_cast<unsigned>(std::min<std::uint64_t>(length - 1, addressSize ? addressSize : 8)));
      in.Seek(end);
      break;
    }
    case 1:
      row(false);
      break;
    case 2:
      address += in.Unsigned() * minimumLength;
      break;
    case 3:
      line += static_cast<std::uint64_t>(in.Signed());
      break;
    case 4:
      file = in.Unsigned();
      break;
    case 6:
      statement = !statement;
      break;
    case 8:
      // Advances the address as special opcode 255 would, but leaves the line alone and adds no
      // row: with base 13 and range 14, 242 / 14 = 17 instruction lengths.
      address += ((255 - opcodeBase) / lineRange) * minimumLength;
      break;
    case 9:
      // The one advance that is not scaled by the minimum instruction length.
      address += in.Fixed(2);
      break;
    default:
      // Any other standard opcode: its arguments skipped as the header counts them.
      for (unsigned i = 0;
           opcode - 1 < argumentCounts.size() && i < argumentCounts[static_cast<std::size_t>(opcode - 1)]; ++i)
        in.Unsigned();
      break;
    }
  }
  static_cast<void>(statement);
  for (std::size_t i = 0; i < Wanted.size(); ++i) {
    if (!here[i].Set || here[i].Line == 0 || here[i].File >= files.size())
      continue;
    const Entry &entry = files[static_cast<std::size_t>(here[i].File)];
    std::string path = Names.Read(entry.Path);
    if (path.empty())
      continue;
    // A relative file is joined to its folder, and a relative folder to the unit's: "a.c" in
    // folder 1 "src" with folder 0 "/work" becomes "/work/src/a.c". Before version 5 entry 0 is
    // empty, so the result stays "src/a.c". Folder 0 is not joined to itself.
    if (!Absolute(path) && entry.Directory < directories.size()) {
      std::string folder = Names.Read(directories[static_cast<std::size_t>(entry.Directory)].Path);
      if (!Absolute(folder) && entry.Directory != 0 && !directories.empty()) {
        const std::string unitFolder = Names.Read(directories[0].Path);
        if (!unitFolder.empty())
          folder = folder.empty() ? unitFolder : unitFolder + "/" + folder;
      }
      if (!folder.empty())
        path = folder + "/" + path;
    }
    Out[i] = here[i];
    Lines[i] = SourceLine{std::move(path), here[i].Line};
  }
}

} // namespace

// The result has one slot per RVA, in the same order, empty where no row covers it. Repeated RVAs
// are each answered.
std::vector<std::optional<SourceLine>> PeSourceLines(FileReader &File, const std::vector<std::uint32_t> &Rvas) {
  std::vector<std::optional<SourceLine>> lines(Rvas.size());
  const std::optional<Sections> sections = FindSections(File);
  if (!sections || Rvas.empty())
    return lines;
  std::vector<std::uint64_t> wanted;
  // Line programs hold addresses at the preferred base: RVA 0x1000 in an image based at
  // 0x140000000 is looked up as 0x140001000.
  for (const std::uint32_t rva : Rvas)
    wanted.push_back(sections->ImageBase + rva);
  std::vector<Found> found(Rvas.size());
  NameReader names(File);
  std::vector<std::uint8_t> scratch;
  const Section &table = sections->Line;
  for (std::uint64_t at = 0; at + 4 <= table.Size;) {
    const auto length = File.ReadPiece(table.Offset + at, 4, scratch).Read<std::uint32_t>(0);
    if (!length)
      break;
    unsigned offsetSize = 4, lengthSize = 4;
    std::uint64_t unitLength = *length;
    // This value marks the 64-bit DWARF format: the real length follows in 8 bytes, and the unit's
    // offsets are 8 bytes wide as well.
    if (*length == 0xFFFFFFFFu) {
      const auto wide = File.ReadPiece(table.Offset + at + 4, 8, scratch).Read<std::uint64_t>(0);
      if (!wide)
        break;
      unitLength = *wide;
      offsetSize = 8;
      lengthSize = 12;
    } else if (*length >= 0xFFFFFFF0u) {
      // The values from 0xFFFFFFF0 up are reserved and give no length, so the next unit cannot be
      // found.
      break;
    }
    // The first test keeps the subtraction in the last from wrapping below zero.
    if (table.Size - at < lengthSize || unitLength > MaxUnit || unitLength > table.Size - at - lengthSize)
      break;
    const ByteView unit = File.ReadPiece(table.Offset + at + lengthSize, unitLength, scratch);
    if (unit.Size() != unitLength)
      break;
    ReadUnit(unit, offsetSize, *sections, wanted, found, names, lines);
    // Stops as soon as every address has its line, which spares reading the remaining units.
    if (std::all_of(found.begin(), found.end(), [](const Found &F) { return F.Set; }))
      break;
    at += lengthSize + unitLength;
  }
  return lines;
}

std::vector<std::optional<SourceLine>> PeSourceLines(ByteView File, const std::vector<std::uint32_t> &Rvas) {
  BytesReader reader(File);
  return PeSourceLines(reader, Rvas);
}

} // namespace image
