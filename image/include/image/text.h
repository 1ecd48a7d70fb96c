// Small text helpers the readers and their users share: search-path lists
// and ASCII case folding, which (unlike std::tolower) no locale changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace image {

// The non-empty entries of a list such as "a:b::c" (Separator ':') or a
// Windows PATH (';').
std::vector<std::string> SplitPathList(std::string_view List, char Separator);

constexpr char FoldAscii(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }
std::string FoldAscii(std::string_view Text);
bool SameIgnoringAsciiCase(std::string_view A, std::string_view B);

} // namespace image
