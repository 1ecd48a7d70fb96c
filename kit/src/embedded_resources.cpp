/*
 * Keeps a process-wide table from resource name to bytes, filled by ResourceRegistration
 * constructors and read by FindEmbeddedResource.
 */
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <kit/resources.h>

#include "internal.h"

namespace kit {

namespace {
// Function-local so registrations from any translation unit find it built.
std::map<std::string, std::span<const unsigned char>, std::less<>> &Registry() {
  static std::map<std::string, std::span<const unsigned char>, std::less<>> registry;
  return registry;
}
} // namespace

ResourceRegistration::ResourceRegistration(const char *Name, const unsigned char *Data, std::size_t Size) {
  // Only the span is stored, so Data must outlive every use of it. A name registered twice keeps
  // the later bytes.
  Registry().insert_or_assign(Name, std::span(Data, Size));
}

std::span<const unsigned char> detail::FindEmbeddedResource(std::string_view Name) {
  const auto found = Registry().find(Name);
  return found == Registry().end() ? std::span<const unsigned char>() : found->second;
}

} // namespace kit
