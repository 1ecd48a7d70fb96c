/*
 * Checks UTF-8 sequences one at a time and uses that to rewrite a string without line ends or
 * control characters. OneLine copies or escapes ASCII by itself and puts every byte from 0x80 up
 * to Utf8Length. A length of 0 makes it escape that single byte and go on at the next; otherwise
 * it takes the whole sequence. Neither function keeps state between calls.
 */
#include "report/utf8.h"

#include <cstdio>

namespace probe {

std::size_t Utf8Length(const std::string &Text, std::size_t At) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
  const unsigned char lead = byte(At);
  std::size_t length = 0;
  unsigned minimum = 0, value = 0;
  // C0 and C1 are left out because they could only encode values below 0x80, and leads above F4
  // would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, value = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is refused before its missing bytes are read.
  if (Text.size() - At < length)
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(At + i) & 0xC0) != 0x80)
      return 0;
    value = (value << 6) | (byte(At + i) & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below the minimum of 0x800, and ED A0 80 to the surrogate 0xD800; both
  // are refused.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  return length;
}

std::string OneLine(const std::string &Text) {
  const auto escaped = [](const char *Form, unsigned Value) {
    char text[8];
    std::snprintf(text, sizeof text, Form, Value);
    return std::string(text);
  };
  std::string out;
  for (std::size_t i = 0; i < Text.size();) {
    const auto byte = static_cast<unsigned char>(Text[i]);
    if (byte >= 0x80) {
      const std::size_t length = Utf8Length(Text, i);
      if (length == 0) {
        out += escaped("\\x%02x", byte);
        // Only one byte is skipped, so a valid character right after a broken lead is still kept.
        ++i;
        continue;
      }
      // After the lead C2 the second byte equals the code point: C2 9B gives 2 << 6 | 0x1B, which
      // is 0x9B.
      const auto next = static_cast<unsigned char>(Text[i + 1]);
      const auto last = static_cast<unsigned char>(Text[i + length - 1]);
      // U+0080..U+009F (C2 80..C2 9F), U+2028 and U+2029 (E2 80 A8, E2 80 A9).
      if (byte == 0xC2 && next <= 0x9F)
        out += escaped("\\u%04x", next);
      else if (byte == 0xE2 && next == 0x80 && (last == 0xA8 || last == 0xA9))
        out += escaped("\\u%04x", 0x2000u | (last - 0x80u));
      else
        out += Text.substr(i, length);
      i += length;
      continue;
    }
    ++i;
    if (byte == '\n')
      out += "\\n";
    else if (byte == '\r')
      out += "\\r";
    else if (byte == '\t')
      out += "\\t";
    else if (byte < 0x20 || byte == 0x7F)
      out += escaped("\\x%02x", byte);
    else
      out += static_cast<char>(byte);
  }
  return out;
}

} // namespace probe
