/*
 * Compares each export with the wanted name in two ways: both stripped of decoration, then the
 * export as a C++-mangled form of the wanted name. Matches keep the order of the exports, without
 * repeats and without the wanted name itself. Letter case is ignored throughout, except in the
 * "_Z" prefix.
 */
#include "near_miss.h"

#include <algorithm>
#include <cctype>

namespace probe {

namespace {

constexpr std::size_t MaxNearMisses = 20;

// The sizes must be compared first, since std::equal reads as many characters of B as A has. The
// casts keep std::tolower from getting a negative char, which is undefined.
bool SameIgnoringCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool ContainsIgnoringCase(std::string_view Text, std::string_view Part) {
  if (Part.size() > Text.size())
    return false;
  for (std::size_t i = 0; i + Part.size() <= Text.size(); ++i)
    if (SameIgnoringCase(Text.substr(i, Part.size()), Part))
      return true;
  return false;
}

// The name without stdcall/fastcall decoration ("_f@8", "@f@8", "f@8") and
// leading underscores.
std::string_view Undecorated(std::string_view Name) {
  // The suffix goes before the prefix: "@f@8" becomes "@f", then "f". A name such as "f@x" keeps
  // its tail, as no digits follow the '@'.
  if (Decorated(Name))
    Name = Name.substr(0, Name.rfind('@'));
  while (!Name.empty() && (Name.front() == '_' || Name.front() == '@'))
    Name.remove_prefix(1);
  return Name;
}

// The length keeps "func" from matching "_Z7libfuncv", which holds "7libfunc" and not "4func". The
// closing '@' does the same for longer Microsoft names.
bool Mangles(std::string_view Name, std::string_view Wanted) {
  // Itanium: the name appears with its length before it ("_Z7libfuncv").
  if (Name.substr(0, 2) == "_Z")
    return ContainsIgnoringCase(Name, std::to_string(Wanted.size()) + std::string(Wanted));
  // Microsoft: "?libfunc@@YGHXZ", the name first, ended by '@'.
  if (Name.substr(0, 1) == "?")
    return Name.size() > Wanted.size() + 1 && SameIgnoringCase(Name.substr(1, Wanted.size()), Wanted) &&
           Name[Wanted.size() + 1] == '@';
  return false;
}

} // namespace

bool Decorated(std::string_view Name) {
  const std::size_t at = Name.rfind('@');
  // "f@" is turned away by the size test; std::all_of would accept the empty rest.
  return at != std::string_view::npos && at + 1 < Name.size() &&
         std::all_of(Name.begin() + static_cast<std::ptrdiff_t>(at) + 1, Name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> NearMisses(std::string_view Wanted, const std::vector<ExportedSymbol> &Exports) {
  std::vector<std::string> found;
  if (Wanted.empty())
    return found;
  for (const ExportedSymbol &symbol : Exports) {
    const std::string_view name = symbol.Name;
    if (name == Wanted || std::find(found.begin(), found.end(), name) != found.end())
      continue;
    if (SameIgnoringCase(Undecorated(name), Undecorated(Wanted)) || Mangles(name, Wanted))
      found.emplace_back(name);
    if (found.size() == MaxNearMisses)
      break;
  }
  return found;
}

} // namespace probe
