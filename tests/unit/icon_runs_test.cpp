/*
 * Feeds hand-made word lists to ReadIconRuns and checks the images it returns. Words turns 32-bit
 * numbers into the stored bytes, and Pixels expands an image's runs back into one value per pixel.
 * An image is its width, height and number of runs, then a count and a pixel for each run, with
 * the next image following directly. One broken image voids the whole result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "icon_runs.h"

namespace {

using kit::detail::ForEachIconRun;
using kit::detail::IconImage;
using kit::detail::ReadIconRuns;

// The stored form: 32-bit little-endian words.
std::vector<unsigned char> Words(std::initializer_list<std::uint32_t> Values) {
  std::vector<unsigned char> bytes;
  // Shifting gives the low byte first on any host: 0xFF123456 is stored as 56 34 12 FF.
  for (std::uint32_t v : Values)
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<unsigned char>(v >> shift));
  return bytes;
}

std::vector<std::uint32_t> Pixels(const IconImage &Image) {
  std::vector<std::uint32_t> pixels;
  ForEachIconRun(Image, [&](std::uint32_t Pixel, std::uint32_t Count) { pixels.insert(pixels.end(), Count, Pixel); });
  return pixels;
}

TEST(IconRuns, ImagesComeInTheirOrderWithTheirPixels) {
  // A 2x2 image (three runs, one across the row break), then a 1x3 one.
  const auto data = Words({2, 2, 3, 1, 0xFF0000FF, 2, 0x80FFFFFF, 1, 0x00000000, //
                           1, 3, 1, 3, 0xFF123456});
  const auto images = ReadIconRuns(data);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].Width, 2u);
  EXPECT_EQ(images[0].Height, 2u);
  EXPECT_EQ(Pixels(images[0]), (std::vector<std::uint32_t>{0xFF0000FF, 0x80FFFFFF, 0x80FFFFFF, 0x00000000}));
  EXPECT_EQ(images[1].Width, 1u);
  EXPECT_EQ(images[1].Height, 3u);
  EXPECT_EQ(Pixels(images[1]), (std::vector<std::uint32_t>(3, 0xFF123456)));
}

TEST(IconRuns, MalformedDataGivesNoImageAtAll) {
  const auto good = Words({1, 1, 1, 1, 0xFF000000});
  auto cutInRun = good;
  // Drops one byte of the last pixel, leaving 19 of 20 bytes.
  cutInRun.pop_back();
  // A 2x2 image needs four pixels, so runs of 3 and of 5 are both refused. The row without a width
  // announces no runs, so its pixel count of 0 agrees and only the zero width is wrong.
  struct Case {
    const char *What;
    std::vector<unsigned char> Data;
  } cases[] = {
      {"nothing", {}},
      {"a header cut short", Words({16, 16})},
      {"a run cut short", cutInRun},
      {"runs short of the pixels", Words({2, 2, 1, 3, 0xFF000000})},
      {"runs beyond the pixels", Words({2, 2, 1, 5, 0xFF000000})},
      {"more runs announced than stored", Words({1, 1, 2, 1, 0xFF000000})},
      {"a run count past any data", Words({1, 1, 0xFFFFFFFF, 1, 0xFF000000})},
      {"no width", Words({0, 1, 0})},
      {"a good image, then a broken one", Words({1, 1, 1, 1, 0xFF000000, 1, 1, 1, 2, 0xFF000000})},
  };
  EXPECT_EQ(ReadIconRuns(good).size(), 1u);
  for (const auto &c : cases)
    EXPECT_TRUE(ReadIconRuns(c.Data).empty()) << c.What;
}

} // namespace
