/*
 * Turns bytes and numbers into hex text and back. UnhexBytes takes only what HexBytes writes,
 * while ParseHex takes digits of either case; both give null for bad input, never a partial value.
 */
#include "protocol/hex.h"

namespace probe {

namespace {

int DigitValue(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

} // namespace

std::string HexBytes(std::string_view Text) {
  static constexpr char digits[] = "0123456789abcdef";
  if (Text.empty())
    return "-";
  std::string out;
  out.reserve(Text.size() * 2);
  for (const char c : Text) {
    // Where char is signed, a byte such as 0xE9 would be negative without this cast and index
    // outside digits.
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

std::optional<std::string> UnhexBytes(std::string_view Text) {
  if (Text == "-")
    return std::string();
  // HexBytes writes no bytes as "-", never as nothing.
  if (Text.empty() || Text.size() % 2)
    return std::nullopt;
  std::string out;
  out.reserve(Text.size() / 2);
  for (std::size_t i = 0; i < Text.size(); i += 2) {
    // Lower case only, as HexBytes writes it.
    if ((Text[i] >= 'A' && Text[i] <= 'F') || (Text[i + 1] >= 'A' && Text[i + 1] <= 'F'))
      return std::nullopt;
    const int high = DigitValue(Text[i]), low = DigitValue(Text[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

std::string HexCode(std::uint32_t Code) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  // Fills from the right, so leading zeros stay: 0x1F gives "0000001F".
  for (int i = 7; i >= 0; --i, Code >>= 4)
    text[static_cast<std::size_t>(i)] = digits[Code & 0xF];
  return text;
}

std::string HexDigits(std::uint64_t Value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // Runs at least once, so 0 gives "0" and not an empty field, which would vanish from a line
  // split at spaces.
  do {
    text.insert(text.begin(), digits[Value & 0xF]);
    Value >>= 4;
  } while (Value);
  return text;
}

std::string HexNumber(std::uint64_t Value) { return "0x" + HexDigits(Value); }

std::optional<std::uint64_t> ParseHex(std::string_view Text) {
  // Sixteen digits fill 64 bits exactly, so the sum below cannot overflow. A "0x" fails at its x.
  if (Text.empty() || Text.size() > 16)
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : Text) {
    const int digit = DigitValue(c);
    if (digit < 0)
      return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

} // namespace probe
