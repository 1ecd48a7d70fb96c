// Between the POSIX library loader and its diagnostics.
#pragma once

#include <string>

namespace kit::detail {

// Why the loader refused the last library on this thread before dlopen saw
// it (dlerror knows nothing of that); empty when dlopen decided.
std::string &LoaderRefusal();

// Why dlopen must not be given File, in the loader's manner ("<file>:
// <what>"): the library, or a file the loader would map for it (a
// dependency not in the process yet), is cut short or has tables outside
// its loadable segments, and the loader would bring the program down on it.
// Empty when nothing stands in the way; what the loader itself refuses is
// left to it.
std::string LoaderWouldFault(const std::string &File);

} // namespace kit::detail
