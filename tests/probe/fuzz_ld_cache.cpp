// Fuzz target: the dynamic linker's cache reader on any bytes.
#include <cstddef>
#include <cstdint>

#include <image/ld_cache.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const image::ByteView cache(Data, Size);
  image::LdCacheLookup(cache, "libc.so.6");
  image::LdCacheLookup(cache, "");
  return 0;
}
