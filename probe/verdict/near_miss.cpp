#include "verdict/near_miss.h"

#include <algorithm>

#include <image/text.h>

namespace probe {

namespace {

constexpr std::size_t MaxNearMisses = 20;

using image::SameIgnoringAsciiCase;

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// The name without stdcall/fastcall decoration ("_f@8", "@f@8", "f@8") and
// leading underscores.
std::string_view Undecorated(std::string_view Name) {
  if (Decorated(Name))
    Name = Name.substr(0, Name.rfind('@'));
  while (!Name.empty() && (Name.front() == '_' || Name.front() == '@'))
    Name.remove_prefix(1);
  return Name;
}

// Whether an Itanium-mangled Name holds Wanted as one of its source names:
// the name with its length before it ("_Z7libfuncv"), that length a whole
// number of its own (not the tail of "17" in "_Z17libfuncabcdefghijv").
bool HoldsSourceName(std::string_view Name, std::string_view Wanted) {
  const std::string length = std::to_string(Wanted.size());
  for (std::size_t i = 0; i + length.size() + Wanted.size() <= Name.size(); ++i) {
    if ((i > 0 && IsDigit(Name[i - 1])) || Name.substr(i, length.size()) != length)
      continue;
    if (SameIgnoringAsciiCase(Name.substr(i + length.size(), Wanted.size()), Wanted))
      return true;
  }
  return false;
}

bool Mangles(std::string_view Name, std::string_view Wanted) {
  if (Name.substr(0, 2) == "_Z")
    return HoldsSourceName(Name.substr(2), Wanted);
  // Microsoft: "?libfunc@@YGHXZ", the name first, ended by '@'.
  if (Name.substr(0, 1) == "?")
    return Name.size() > Wanted.size() + 1 && SameIgnoringAsciiCase(Name.substr(1, Wanted.size()), Wanted) &&
           Name[Wanted.size() + 1] == '@';
  return false;
}

} // namespace

bool Decorated(std::string_view Name) {
  const std::size_t at = Name.rfind('@');
  return at != std::string_view::npos && at + 1 < Name.size() &&
         std::all_of(Name.begin() + static_cast<std::ptrdiff_t>(at) + 1, Name.end(), IsDigit);
}

std::vector<std::string> NearMisses(std::string_view Wanted, const std::vector<ExportedSymbol> &Exports) {
  std::vector<std::string> found;
  if (Wanted.empty())
    return found;
  for (const ExportedSymbol &symbol : Exports) {
    const std::string_view name = symbol.Name;
    if (name == Wanted || std::find(found.begin(), found.end(), name) != found.end())
      continue;
    if (SameIgnoringAsciiCase(Undecorated(name), Undecorated(Wanted)) || Mangles(name, Wanted))
      found.emplace_back(name);
    if (found.size() == MaxNearMisses)
      break;
  }
  return found;
}

} // namespace probe
