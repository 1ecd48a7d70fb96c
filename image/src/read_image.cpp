// Either format, apart from the readers so that a program reading only one
// (a fuzz target) links only that reader; and what a file is that is neither.
#include <algorithm>
#include <string_view>

#include "image/image.h"

namespace image {

std::optional<Image> ReadImage(ByteView File) {
  if (auto elf = ReadElf(File))
    return elf;
  return ReadPe(File);
}

std::string DescribeNonImage(ByteView File) {
  if (File.Size() == 0)
    return "it is empty";
  const std::string_view text(reinterpret_cast<const char *>(File.Data()), std::min<std::size_t>(File.Size(), 4096));
  std::size_t printable = 0;
  const std::size_t sample = std::min<std::size_t>(text.size(), 512);
  for (std::size_t i = 0; i < sample; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c >= 0x80)
      ++printable;
  }
  if (printable != sample)
    return "its first bytes match no library format";
  // What a linker reads where a library is expected ("libc.so" on Debian).
  if (text.find("GNU ld script") != std::string_view::npos || text.find("GROUP (") != std::string_view::npos ||
      text.find("INPUT (") != std::string_view::npos)
    return "it is a GNU ld script, which the linker reads but no loader does";
  return "it looks like text";
}

} // namespace image
