// glibc's cache format "glibc-ld.so.cache1.1": a header, then entries whose
// name and path are offsets from the file's start.
#include "image/ld_cache.h"

#include <algorithm>
#include <cstring>

namespace image {

namespace {

constexpr std::uint64_t HeaderSize = 48, EntryCount = 20, EntrySize = 24, EntryKey = 4, EntryValue = 8;
constexpr std::size_t MaxPath = 4096;

} // namespace

// Collects the path of each entry named exactly Name, in file order; the list is empty when the
// header is short or the magic differs.
std::vector<std::string> LdCacheLookup(ByteView Cache, std::string_view Name) {
  static constexpr char magic[] = "glibc-ld.so.cache1.1";
  std::vector<std::string> paths;
  if (!Cache.Contains(0, HeaderSize) || std::memcmp(Cache.Data(), magic, sizeof magic - 1) != 0)
    return paths;
  // Capping the count by the entries that fit lets the loop dereference its reads unchecked: a
  // 100-byte file has room for (100 - 48) / 24 = 2.
  const std::uint64_t count =
      std::min<std::uint64_t>(*Cache.Read<std::uint32_t>(EntryCount), (Cache.Size() - HeaderSize) / EntrySize);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = HeaderSize + i * EntrySize;
    const auto key = Cache.String(*Cache.Read<std::uint32_t>(entry + EntryKey), MaxPath);
    if (!key || *key != Name)
      continue;
    if (const auto value = Cache.String(*Cache.Read<std::uint32_t>(entry + EntryValue), MaxPath))
      paths.emplace_back(*value);
  }
  return paths;
}

} // namespace image
