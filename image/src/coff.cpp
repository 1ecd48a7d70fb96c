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

std::vector<CoffFunction> ReadCoffFunctions(ByteView File) {
  std::vector<CoffFunction> functions;
  const auto pe = File.Read<std::uint32_t>(0x3C);
  if (File.Read<std::uint16_t>(0) != 0x5A4D || !pe || File.Read<std::uint32_t>(*pe) != 0x00004550)
    return functions;
  const std::uint64_t header = std::uint64_t{*pe} + 4;
  const auto sections = File.Read<std::uint16_t>(header + 2);
  const auto table = File.Read<std::uint32_t>(header + 8);
  const auto count = File.Read<std::uint32_t>(header + 12);
  const auto optional = File.Read<std::uint16_t>(header + 16);
  if (!sections || !table || !count || !optional || *table == 0 || *count == 0 || *count > MaxSymbols)
    return functions;
  const std::uint64_t sectionTable = header + 20 + *optional;
  const ByteView symbols = File.Part(*table, std::uint64_t{*count} * SymbolSize);
  if (symbols.Size() == 0)
    return functions;
  // The string table follows the symbols: its size (itself included), then
  // the long names.
  const std::uint64_t stringsAt = std::uint64_t{*table} + std::uint64_t{*count} * SymbolSize;
  const auto stringsSize = File.Read<std::uint32_t>(stringsAt);
  const ByteView strings = stringsSize && *stringsSize >= 4 ? File.Part(stringsAt, *stringsSize) : ByteView();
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
    if ((*type & 0x30) == FunctionType && (*storage == External || *storage == Static) && *section >= 1 &&
        *section <= *sections) {
      const auto base = File.Read<std::uint32_t>(sectionTable + std::uint64_t{*section - 1u} * SectionSize + 12);
      std::string name;
      if (symbols.Read<std::uint32_t>(at) == 0u) {
        const auto offset = symbols.Read<std::uint32_t>(at + 4);
        if (offset && *offset >= 4)
          if (const auto text = strings.String(*offset, 4096))
            name = *text;
      } else {
        const ByteView shortName = symbols.Part(at, 8);
        const auto *bytes = reinterpret_cast<const char *>(shortName.Data());
        name.assign(bytes, std::find(bytes, bytes + 8, '\0'));
      }
      if (base && !name.empty() && std::uint64_t{*base} + *value <= 0xFFFFFFFFu)
        functions.push_back({std::move(name), *base + *value});
    }
    i += skip;
  }
  std::sort(functions.begin(), functions.end(),
            [](const CoffFunction &A, const CoffFunction &B) { return A.Rva < B.Rva; });
  return functions;
}

} // namespace image
