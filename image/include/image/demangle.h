// C++ names as their source writes them: what the loader, the export tables
// and the stacks name mangled ("_ZN6helper5countEv") is told as
// "helper::count()" wherever a symbol is named to a builder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace image {

// Name demangled when it is an Itanium-mangled C++ name ("_Z..."), else
// Name as it is.
std::string Demangle(std::string_view Name);

// The unqualified name of the function or variable a mangled name stands
// for: "libfunc" for "_ZN2ns7libfuncEv" and "_Z7libfuncv", "foo" for
// "_Z3fooN4llvm7LibFuncE" (whose argument is of a type named LibFunc).
// Null when Name is no mangled name.
std::optional<std::string> DemangledBaseName(std::string_view Name);

} // namespace image
