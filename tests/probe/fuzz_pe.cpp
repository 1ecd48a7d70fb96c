// Fuzz target: the PE reader on any bytes, the near-miss search over
// whatever exports it finds, and the reader of its COFF symbol table.
#include <cstddef>
#include <cstdint>

#include <image/coff.h>
#include <image/image.h>

#include "verdict/near_miss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  if (const auto image = image::ReadPe(image::ByteView(Data, Size))) {
    probe::NearMisses("libfunc", image->Exports);
    image::LoadableBy(*image, image::Format::Pe);
  }
  image::ReadCoffFunctions(image::ByteView(Data, Size));
  return 0;
}
