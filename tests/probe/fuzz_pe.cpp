// Fuzz target: the PE reader on any bytes, and the near-miss search over
// whatever exports it finds.
#include <cstddef>
#include <cstdint>

#include <image/image.h>

#include "verdict/near_miss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  if (const auto image = image::ReadPe(image::ByteView(Data, Size))) {
    probe::NearMisses("libfunc", image->Exports);
    image::LoadableBy(*image, image::Format::Pe);
  }
  return 0;
}
