// Fuzz target: the dynamic linker's cache reader on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <image/ld_cache.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const image::ByteView cache(Data, Size);
  image::LdCacheLookup(cache, "libc.so.6");
  image::LdCacheLookup(cache, "");
  // With the loader's glibc-hwcaps subfolders: the extension's table read too.
  static const std::vector<std::string> subfolders{"glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v2"};
  image::LdCacheLookup(cache, "libc.so.6", &subfolders);
  return 0;
}
