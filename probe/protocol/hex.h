// The hex forms of the lines between the probe's processes, one codec for
// all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace probe {

// Text's bytes as lower-case hex digit pairs, "-" for no bytes: a field
// with no space or control character in it, whatever Text holds.
std::string HexBytes(std::string_view Text);
// HexBytes undone; null when Text is not its output.
std::optional<std::string> UnhexBytes(std::string_view Text);

// A 32-bit code as eight upper-case digits, "C0000005".
std::string HexCode(std::uint32_t Code);
// A number as its shortest lower-case digits, without "0x" ("7f3a"): the
// numbers of the stack lines.
std::string HexDigits(std::uint64_t Value);
// The same as "0x..." ("0x7f3a"), for people.
std::string HexNumber(std::uint64_t Value);
// Up to 16 hex digits of either case, without "0x"; null for anything else.
std::optional<std::uint64_t> ParseHex(std::string_view Text);

} // namespace probe
