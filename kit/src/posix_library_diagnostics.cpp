// The POSIX loader's own message, from dlerror.
#include <dlfcn.h>

#include <kit/library_diagnostics.h>

namespace kit {

LibraryError LastLibraryError() {
  const char *text = dlerror();
  return {0, text != nullptr ? text : ""};
}

} // namespace kit
