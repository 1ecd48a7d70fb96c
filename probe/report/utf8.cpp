#include "report/utf8.h"

namespace probe {

std::size_t Utf8Length(const std::string &Text, std::size_t At) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
  const unsigned char lead = byte(At);
  std::size_t length = 0;
  unsigned minimum = 0, value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, value = lead & 0x07u;
  } else {
    return 0;
  }
  if (Text.size() - At < length)
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(At + i) & 0xC0) != 0x80)
      return 0;
    value = (value << 6) | (byte(At + i) & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  return length;
}

} // namespace probe
