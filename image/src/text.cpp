/*
 * String helpers that split a path list and compare text after folding each character.
 */
#include "image/text.h"

#include <algorithm>

namespace image {

std::vector<std::string> SplitPathList(std::string_view List, char Separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty parts are dropped: ":/a::/b" gives /a and /b. With no separator left, end is the list's
  // size and the next start ends the loop.
  while (start <= List.size()) {
    const std::size_t end = std::min(List.find(Separator, start), List.size());
    if (end > start)
      parts.emplace_back(List.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string FoldAscii(std::string_view Text) {
  std::string folded(Text);
  for (char &c : folded)
    c = FoldAscii(c);
  return folded;
}

bool SameIgnoringAsciiCase(std::string_view A, std::string_view B) {
  return std::ranges::equal(A, B, [](char X, char Y) { return FoldAscii(X) == FoldAscii(Y); });
}

} // namespace image
