// What the host's loader and window system do on Windows that the shared
// verdict code asks about: the window system's DLLs.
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
  return std::any_of(File.Needed.begin(), File.Needed.end(), [](const std::string &Name) {
    return StartsWithAny(Name, {"user32.", "gdi32.", "comctl32.", "comdlg32.", "shell32.", "uxtheme.", "gdiplus.",
                                "ole32.", "oleaut32.", "dwmapi.", "imm32."});
  });
}

// The loader finds a DLL's own DLLs beside it; they are not read for the
// window system's use: the library itself decides the image.
bool OwnLibrariesFindable(const Image &) { return false; }

// A DLL's headers lie in its first page or so.
bool ReadHeadersOnly() { return true; }

} // namespace probe
