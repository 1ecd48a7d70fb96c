#include "image/demangle.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace image {

namespace {

std::optional<std::string> Demangled(std::string_view Name) {
  if (Name.substr(0, 2) != "_Z")
    return std::nullopt;
  const std::string mangled(Name);
  int status = 0;
  const std::unique_ptr<char, void (*)(void *)> text(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                     std::free);
  if (status != 0 || !text)
    return std::nullopt;
  return std::string(text.get());
}

} // namespace

std::string Demangle(std::string_view Name) { return Demangled(Name).value_or(std::string(Name)); }

std::optional<std::string> DemangledBaseName(std::string_view Name) {
  std::optional<std::string> text = Demangled(Name);
  if (!text)
    return std::nullopt;
  // "(anonymous namespace)::" is a scope like any other, not an argument list.
  static const std::string anonymous = "(anonymous namespace)";
  for (std::size_t at; (at = text->find(anonymous)) != std::string::npos;)
    text->replace(at, anonymous.size(), "anonymous");
  // The qualified name ends where, outside template arguments, the argument
  // list begins (a variable has none).
  std::size_t end = text->size();
  int angles = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == '<')
      ++angles;
    else if (c == '>' && angles > 0)
      --angles;
    else if (c == '(' && angles == 0) {
      end = i;
      break;
    }
  }
  std::string qualified = text->substr(0, end);
  // Without its own template arguments, its scopes and a return type
  // (which templates' names carry: "int f<int>(int)").
  if (!qualified.empty() && qualified.back() == '>') {
    int depth = 0;
    for (std::size_t i = qualified.size(); i-- > 0;) {
      if (qualified[i] == '>')
        ++depth;
      else if (qualified[i] == '<' && --depth == 0) {
        qualified.erase(i);
        break;
      }
    }
  }
  if (const std::size_t scope = qualified.rfind("::"); scope != std::string::npos)
    qualified.erase(0, scope + 2);
  if (const std::size_t space = qualified.rfind(' '); space != std::string::npos)
    qualified.erase(0, space + 1);
  return qualified;
}

} // namespace image
