// The dynamic linker's cache (/etc/ld.so.cache): which file it maps a
// library name to, for following dependencies as the loader does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image/byte_view.h"

namespace image {

// The paths the cache lists for Name, in its order; none for a file in
// another format or a damaged one. Given the loader's glibc-hwcaps
// subfolders ("glibc-hwcaps/NAME", best first: LoaderHwcapsSubfolders), an
// entry the cache marks as one (glibc 2.33 on) comes first as the loader
// takes it, the best of them first, and not at all for a subfolder the
// loader does not try.
std::vector<std::string> LdCacheLookup(ByteView Cache, std::string_view Name,
                                       const std::vector<std::string> *Subfolders = nullptr);

} // namespace image
