/*
 * Parses the stored images in one pass, checking each size before use; a single fault discards the
 * images already read too.
 */
#include "icon_runs.h"

namespace kit::detail {

std::vector<IconImage> ReadIconRuns(std::span<const unsigned char> Data) {
  constexpr std::size_t HeaderSize = 12;
  constexpr std::size_t RunSize = 8;
  std::vector<IconImage> images;
  std::size_t at = 0;
  while (at < Data.size()) {
    if (Data.size() - at < HeaderSize)
      return {};
    IconImage image{ReadLittleEndian32(Data, at), ReadLittleEndian32(Data, at + 4), {}};
    const std::size_t runs = ReadLittleEndian32(Data, at + 8);
    at += HeaderSize;
    // Dividing the bytes left, rather than multiplying runs, cannot overflow: 20 bytes left allow
    // at most 2 runs.
    if (image.Width == 0 || image.Height == 0 || runs > (Data.size() - at) / RunSize)
      return {};
    // A view into Data, not a copy, so Data must outlive the images.
    image.Runs = Data.subspan(at, runs * RunSize);
    at += runs * RunSize;
    std::uint64_t pixels = 0;
    for (std::size_t run = 0; run < image.Runs.size(); run += RunSize)
      pixels += ReadLittleEndian32(image.Runs, run);
    if (pixels != std::uint64_t{image.Width} * image.Height)
      return {};
    images.push_back(image);
  }
  return images;
}

} // namespace kit::detail
