// Text helpers shared by all backends.
#pragma once

#include <string>
#include <string_view>

namespace kit::detail {

// Turns every line break in Text (CR LF, LF or CR) into LineBreak.
std::string AdjustLineBreaks(std::string_view Text, std::string_view LineBreak);

// A file name without its last extension ("project1.exe" -> "project1").
std::string RemoveExtension(std::string_view FileName);

// ASCII case-insensitive comparison, as identifiers in descriptions compare.
bool SameText(std::string_view A, std::string_view B);
std::string UpperCase(std::string_view Text);

} // namespace kit::detail
