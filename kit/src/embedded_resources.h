// Lookup of resources registered by generated sources (see kit/resources.h).
#pragma once

#include <span>
#include <string_view>

namespace kit::detail {

std::span<const unsigned char> FindEmbeddedResource(std::string_view Name);

} // namespace kit::detail
