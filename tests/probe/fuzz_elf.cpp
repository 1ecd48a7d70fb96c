// Fuzz target: the ELF reader on any bytes, the near-miss search over
// whatever exports it finds, and the look into the full symbol table.
#include <cstddef>
#include <cstdint>

#include <image/image.h>

#include "verdict/near_miss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  if (const auto image = image::ReadElf(image::ByteView(Data, Size))) {
    probe::NearMisses("libfunc", image->Exports);
    image::LoadableBy(*image, image::Format::Elf);
  }
  image::ElfUnexportedDefinition(image::ByteView(Data, Size), "libfunc");
  return 0;
}
