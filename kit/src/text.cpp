/*
 * Works on single bytes and treats only ASCII characters specially, so multi-byte UTF-8 sequences
 * come through whole and no result depends on the locale.
 */
#include "text.h"

#include <algorithm>

namespace kit::detail {

namespace {
char UpperAscii(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }
} // namespace

std::string AdjustLineBreaks(std::string_view Text, std::string_view LineBreak) {
  std::string result;
  result.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '\r' || c == '\n') {
      result += LineBreak;
      // CR LF is one break, so its LF is skipped here; LF CR gives two.
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
        ++i;
    } else {
      result += c;
    }
  }
  return result;
}

std::string RemoveExtension(std::string_view FileName) {
  const auto dot = FileName.rfind('.');
  // A leading dot belongs to the name: ".profile" stays whole, while "a.tar.gz" becomes "a.tar".
  if (dot == std::string_view::npos || dot == 0)
    return std::string(FileName);
  return std::string(FileName.substr(0, dot));
}

bool SameText(std::string_view A, std::string_view B) {
  return std::ranges::equal(A, B, [](char X, char Y) { return UpperAscii(X) == UpperAscii(Y); });
}

std::string UpperCase(std::string_view Text) {
  std::string result(Text);
  std::ranges::transform(result, result.begin(), UpperAscii);
  return result;
}

} // namespace kit::detail
