// The dynamic linker's cache (/etc/ld.so.cache): which file it maps a
// library name to, for following dependencies as the loader does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image/byte_view.h"

namespace image {

// The paths the cache lists for Name, in its order; none for a file in
// another format or a damaged one.
std::vector<std::string> LdCacheLookup(ByteView Cache, std::string_view Name);

} // namespace image
