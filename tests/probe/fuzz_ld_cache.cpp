// Fuzz target: the dynamic linker's cache reader on any bytes.
#include <cstddef>
#include <cstdint>

#include "ld_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const probe::ByteView cache(Data, Size);
  probe::LdCacheLookup(cache, "libc.so.6");
  probe::LdCacheLookup(cache, "");
  return 0;
}
