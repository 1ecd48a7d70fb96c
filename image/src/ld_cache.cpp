// glibc's cache format "glibc-ld.so.cache1.1": a header, then entries whose
// name and path are offsets from the file's start.
#include "image/ld_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

namespace image {

namespace {

// HeaderSize, EntryCount and HeaderExtension are counted from the file's start, the other Entry
// offsets from an entry's own start. Entry i begins at 48 + i * 24, so entry 2 is at 96 and its
// hwcap field at 112.
constexpr std::uint64_t HeaderSize = 48, EntryCount = 20, EntrySize = 24, EntryKey = 4, EntryValue = 8, EntryHwcap = 16,
                        HeaderExtension = 32;
constexpr std::size_t MaxPath = 4096;
// An entry's hwcap field with this bit holds, in its low 32 bits, the
// index of its glibc-hwcaps subfolder's name in the extension's table.
constexpr std::uint64_t HwcapExtension = std::uint64_t{1} << 62;
constexpr std::uint32_t ExtensionMagic = 0xEAA42174, HwcapsSection = 1;
constexpr std::uint32_t MaxSections = 64;

// The names of the glibc-hwcaps subfolders the cache's entries index.
std::vector<std::optional<std::string>> HwcapsNames(ByteView Cache) {
  std::vector<std::optional<std::string>> names;
  // Read without a check of its own: the caller must have made sure that the cache holds
  // HeaderSize bytes, which cover this field.
  const std::uint64_t at = *Cache.Read<std::uint32_t>(HeaderExtension);
  if (at == 0 || !Cache.Contains(at, 8) || *Cache.Read<std::uint32_t>(at) != ExtensionMagic)
    return names;
  const std::uint32_t sections = std::min(*Cache.Read<std::uint32_t>(at + 4), MaxSections);
  for (std::uint32_t i = 0; i < sections; ++i) {
    // An 8-byte head (magic, section count) comes before the 16-byte section records: with the
    // extension at 1000, record 1 is at 1024.
    const std::uint64_t section = at + 8 + std::uint64_t{i} * 16;
    if (!Cache.Contains(section, 16) || *Cache.Read<std::uint32_t>(section) != HwcapsSection)
      continue;
    const std::uint64_t offset = *Cache.Read<std::uint32_t>(section + 8),
                        size = *Cache.Read<std::uint32_t>(section + 12);
    // The size is in bytes and each name is a 4-byte offset, so a size of 10 gives two names. A
    // name that cannot be read still takes an empty slot, or the entries' indexes would point at
    // the wrong names after it.
    for (std::uint64_t k = 0; k + 4 <= size && Cache.Contains(offset + k, 4) && names.size() < 4096; k += 4)
      if (const auto name = Cache.String(*Cache.Read<std::uint32_t>(offset + k), MaxPath))
        names.emplace_back(std::string(*name));
      else
        names.emplace_back();
    break;
  }
  return names;
}

} // namespace

// Paths from subfolders come first, in the order of Subfolders, then the plain ones in cache
// order. With null Subfolders every entry counts as plain, whatever its hwcap field says. The
// result is empty for another format or an unknown name.
std::vector<std::string> LdCacheLookup(ByteView Cache, std::string_view Name,
                                       const std::vector<std::string> *Subfolders) {
  static constexpr char magic[] = "glibc-ld.so.cache1.1";
  std::vector<std::string> paths;
  if (!Cache.Contains(0, HeaderSize) || std::memcmp(Cache.Data(), magic, sizeof magic - 1) != 0)
    return paths;
  // Cut to the whole entries the file has room for, which keeps the unchecked reads of entry
  // fields below in range: 130 bytes hold (130 - 48) / 24 = 3 entries.
  const std::uint64_t count =
      std::min<std::uint64_t>(*Cache.Read<std::uint32_t>(EntryCount), (Cache.Size() - HeaderSize) / EntrySize);
  std::vector<std::optional<std::string>> names;
  if (Subfolders)
    names = HwcapsNames(Cache);
  // The entries of glibc-hwcaps subfolders by the loader's rank of theirs.
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = HeaderSize + i * EntrySize;
    const auto key = Cache.String(*Cache.Read<std::uint32_t>(entry + EntryKey), MaxPath);
    if (!key || *key != Name)
      continue;
    const auto value = Cache.String(*Cache.Read<std::uint32_t>(entry + EntryValue), MaxPath);
    if (!value)
      continue;
    const std::uint64_t hwcap = *Cache.Read<std::uint64_t>(entry + EntryHwcap);
    if (!Subfolders || !(hwcap & HwcapExtension)) {
      paths.emplace_back(*value);
      continue;
    }
    // The cast keeps the low 32 bits and so drops the flag in bit 62.
    const std::size_t index = static_cast<std::uint32_t>(hwcap);
    if (index >= names.size() || !names[index])
      continue;
    // Subfolders must be spelled with the "glibc-hwcaps/" prefix. An entry whose subfolder is not
    // listed is left out altogether, not put among the plain paths.
    const auto rank = std::find(Subfolders->begin(), Subfolders->end(), "glibc-hwcaps/" + *names[index]);
    if (rank != Subfolders->end())
      ranked.emplace_back(static_cast<std::size_t>(rank - Subfolders->begin()), std::string(*value));
  }
  // Stable, so that paths of equal rank keep their cache order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
  std::vector<std::string> ordered;
  for (auto &[rank, path] : ranked)
    ordered.push_back(std::move(path));
  ordered.insert(ordered.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  return ordered;
}

} // namespace image
