// glibc's cache format "glibc-ld.so.cache1.1": a 48-byte header, then
// 24-byte entries whose name and path are offsets from the file's start.
#include "ld_cache.h"

#include <algorithm>
#include <cstring>

namespace probe {

std::vector<std::string> LdCacheLookup(ByteView Cache, std::string_view Name) {
  static constexpr char magic[] = "glibc-ld.so.cache1.1";
  std::vector<std::string> paths;
  if (!Cache.Contains(0, 48) || std::memcmp(Cache.Data(), magic, sizeof magic - 1) != 0)
    return paths;
  const std::uint64_t count = std::min<std::uint64_t>(*Cache.Read<std::uint32_t>(20), (Cache.Size() - 48) / 24);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = 48 + i * 24;
    const auto key = Cache.String(*Cache.Read<std::uint32_t>(entry + 4), 4096);
    if (!key || *key != Name)
      continue;
    if (const auto value = Cache.String(*Cache.Read<std::uint32_t>(entry + 8), 4096))
      paths.emplace_back(*value);
  }
  return paths;
}

} // namespace probe
