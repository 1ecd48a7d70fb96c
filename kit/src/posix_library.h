// Between the POSIX library loader and its diagnostics.
#pragma once

#include <string>

namespace kit::detail {

// Why the loader refused the last library on this thread before dlopen saw
// it (dlerror knows nothing of that); empty when dlopen decided.
std::string &LoaderRefusal();

} // namespace kit::detail
