// The program's icon as the build stores it for X: run-length coded ARGB
// images made from its .ico (cmake/icon_runs.py), so that start-up decodes
// no PNG and turns no bitmap the right way up.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <image/byte_view.h>

namespace kit::detail {

struct IconImage {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  // Pairs of 32-bit little-endian words: run length, ARGB pixel (straight
  // alpha). The runs cover the pixels row by row, top row first.
  std::span<const unsigned char> Runs;
};

// The images of Data in their stored order; none at all when Data is not
// well formed (cut short, or an image whose runs do not cover it exactly).
std::vector<IconImage> ReadIconRuns(std::span<const unsigned char> Data);

inline std::uint32_t ReadLittleEndian32(std::span<const unsigned char> Bytes, std::size_t At) {
  return image::LoadInteger<std::uint32_t>(Bytes.data() + At);
}

// Calls Put(pixel, count) for each run of Image, in order.
template <typename F> void ForEachIconRun(const IconImage &Image, F &&Put) {
  for (std::size_t at = 0; at + 8 <= Image.Runs.size(); at += 8)
    Put(ReadLittleEndian32(Image.Runs, at + 4), ReadLittleEndian32(Image.Runs, at));
}

} // namespace kit::detail
