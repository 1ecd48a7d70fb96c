/*
 * Walks from the DOS header to the PE header, and from there to the section table, the symbol
 * records and the string table behind them. One pass over the records keeps the functions, adding
 * each one's offset to its section's address, and a final sort orders them. A file that fails a
 * check on the way yields an empty list, not an error.
 */
#include <image/coff.h>

#include <algorithm>

namespace image {

namespace {

constexpr std::uint32_t SymbolSize = 18, SectionSize = 40;
// More than any real image holds; a forged count stops here.
constexpr std::uint32_t MaxSymbols = 4'000'000;
constexpr std::uint8_t External = 2, Static = 3;
constexpr std::uint16_t FunctionType = 0x20; // the derived type "function"

} // namespace

std::vector<CoffFunction> ReadCoffFunctions(FileReader &File) {
  std::vector<CoffFunction> functions;
  // A view from ReadPiece lasts only until its buffer changes, so tables used together in the loop
  // each have their own; headerBytes and stringBytes are refilled only once the earlier value is
  // copied out.
  std::vector<std::uint8_t> headerBytes, sectionBytes, symbolBytes, stringBytes;
  const ByteView dos = File.ReadPiece(0, 0x40, headerBytes);
  const auto pe = dos.Read<std::uint32_t>(0x3C);
  if (dos.Read<std::uint16_t>(0) != 0x5A4D || !pe)
    return functions;
  const ByteView header = File.ReadPiece(*pe, 24, headerBytes);
  if (header.Read<std::uint32_t>(0) != 0x00004550u)
    return functions;
  const auto sections = header.Read<std::uint16_t>(6);
  const auto table = header.Read<std::uint32_t>(12);
  const auto count = header.Read<std::uint32_t>(16);
  const auto optional = header.Read<std::uint16_t>(20);
  if (!sections || !table || !count || !optional || *table == 0 || *count == 0 || *count > MaxSymbols)
    return functions;
  const ByteView sectionTable =
      File.ReadPiece(std::uint64_t{*pe} + 24 + *optional, std::uint64_t{*sections} * SectionSize, sectionBytes);
  const ByteView symbols = File.ReadPiece(*table, std::uint64_t{*count} * SymbolSize, symbolBytes);
  if (symbols.Size() == 0)
    return functions;
  // The string table follows the symbols: its size (itself included), then
  // the long names.
  const std::uint64_t stringsAt = std::uint64_t{*table} + std::uint64_t{*count} * SymbolSize;
  const auto stringsSize = File.ReadPiece(stringsAt, 4, stringBytes).Read<std::uint32_t>(0);
  // Without a usable string table, long names are dropped but short ones are still found.
  const ByteView strings =
      stringsSize && *stringsSize >= 4 ? File.ReadPiece(stringsAt, *stringsSize, stringBytes) : ByteView();
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t at = i * SymbolSize;
    const auto value = symbols.Read<std::uint32_t>(at + 8);
    const auto section = symbols.Read<std::uint16_t>(at + 12);
    const auto type = symbols.Read<std::uint16_t>(at + 14);
    const auto storage = symbols.Read<std::uint8_t>(at + 16);
    const auto aux = symbols.Read<std::uint8_t>(at + 17);
    if (!value || !section || !type || !storage || !aux)
      break;
    const std::uint64_t skip = *aux;
    // Section numbers count from 1; 0 marks an undefined symbol.
    if ((*type & 0x30) == FunctionType && (*storage == External || *storage == Static) && *section >= 1 &&
        *section <= *sections) {
      // Section 2's address is read at (2 - 1) * 40 + 12 = 52.
      const auto base = sectionTable.Read<std::uint32_t>(std::uint64_t{*section - 1u} * SectionSize + 12);
      std::string name;
      // Four zero bytes mean a long name, whose offset counts from the table's start, so one below
      // 4 would point into the size field.
      if (symbols.Read<std::uint32_t>(at) == 0u) {
        const auto offset = symbols.Read<std::uint32_t>(at + 4);
        if (offset && *offset >= 4)
          if (const auto text = strings.String(*offset, 4096))
            name = *text;
      } else {
        // A name of exactly 8 bytes has no NUL, hence the bounded search.
        const ByteView shortName = symbols.Part(at, 8);
        const auto *bytes = reinterpret_cast<const char *>(shortName.Data());
        name.assign(bytes, std::find(bytes, bytes + 8, '\0'));
      }
      // Summed in 64 bits, so an overflow is dropped instead of wrapping to a low address.
      if (base && !name.empty() && std::uint64_t{*base} + *value <= 0xFFFFFFFFu)
        functions.push_back({std::move(name), *base + *value});
    }
    // Auxiliary records fill symbol slots: with one after symbol 5, the next symbol is 7.
    i += skip;
  }
  std::sort(functions.begin(), functions.end(),
            [](const CoffFunction &A, const CoffFunction &B) { return A.Rva < B.Rva; });
  return functions;
}

std::vector<CoffFunction> ReadCoffFunctions(ByteView File) {
  BytesReader reader(File);
  return ReadCoffFunctions(reader);
}

} // namespace image
