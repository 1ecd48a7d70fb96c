// The POSIX loader's own message, from dlerror, or why it was refused before dlopen.
#include <dlfcn.h>

#include <kit/library_diagnostics.h>

#include "posix_library.h"

namespace kit {

LibraryError LastLibraryError() {
  // Read either way, so that an older failure's text is not left for later.
  const char *text = dlerror();
  if (std::string &refusal = detail::LoaderRefusal(); !refusal.empty()) {
    LibraryError error{0, refusal};
    refusal.clear();
    return error;
  }
  return {0, text != nullptr ? text : ""};
}

} // namespace kit
