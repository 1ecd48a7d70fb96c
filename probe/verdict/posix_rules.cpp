// What the host's loader and toolkit do on POSIX systems that the shared
// verdict code asks about: GTK's use, and libraries of a library's own.
#include <algorithm>
#include <initializer_list>

#include <image/text.h>

#include "platform.h"

namespace probe {

namespace {

bool StartsWithAny(const std::string &Name, std::initializer_list<const char *> Prefixes) {
  const std::string lower = image::FoldAscii(Name);
  return std::any_of(Prefixes.begin(), Prefixes.end(),
                     [&lower](const char *Prefix) { return lower.rfind(Prefix, 0) == 0; });
}

} // namespace

bool UsesWindowSystem(const Image &File) {
  return std::any_of(File.Needed.begin(), File.Needed.end(),
                     [](const std::string &Name) {
                       return StartsWithAny(Name, {"libgtk-", "libgdk-"});
                     }) ||
         std::any_of(File.Undefined.begin(), File.Undefined.end(), [](const std::string &Name) {
           return StartsWithAny(Name, {"gtk_", "gdk_"});
         });
}

bool OwnLibrariesFindable(const Image &Library) {
  // A library of its own, not the system's, is found only through a search
  // path or by a path in its name: without those, every dependency is the
  // system's.
  return !Library.RPath.empty() || !Library.RunPath.empty() || !LoaderSearchVariable().empty() ||
         std::any_of(Library.Needed.begin(), Library.Needed.end(),
                     [](const std::string &Name) { return Name.find('/') != std::string::npos; });
}

// The dynamic linker reads more of a file than its headers.
bool ReadHeadersOnly() { return false; }

} // namespace probe
