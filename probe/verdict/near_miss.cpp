#include "verdict/near_miss.h"

#include <algorithm>

#include <image/demangle.h>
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

bool Mangles(std::string_view Name, std::string_view Wanted) {
  // Itanium: the function's own name, in any namespace or class, not a
  // type among its arguments ("_Z3fooN4llvm7LibFuncE" takes an llvm::LibFunc).
  if (Name.substr(0, 2) == "_Z") {
    const std::optional<std::string> base = image::DemangledBaseName(Name);
    return base && SameIgnoringAsciiCase(*base, Wanted);
  }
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

std::string SymbolShown(const std::string &Name) {
  const std::string demangled = image::Demangle(Name);
  return demangled == Name ? Name : demangled + " (" + Name + ")";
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
