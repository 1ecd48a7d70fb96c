// The Windows loader's search for the DLLs a library imports when the
// library is loaded with LOAD_WITH_ALTERED_SEARCH_PATH, as the host's
// loader does (safe DLL search mode): the library's own folder, the system
// folder, the 16-bit system folder, the Windows folder, the current
// directory, then PATH. It passes
// over a DLL of another machine, but gives up on a file that is no image.
#include <windows.h>

#include <image/text.h>
#include <kit/os.h>

#include "verdict/dependencies.h"

namespace probe {

namespace {

std::string WideFolder(bool System) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT length = System ? GetSystemDirectoryW(buffer, MAX_PATH) : GetWindowsDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length > MAX_PATH)
    return {};
  return kit::Narrow(std::wstring_view(buffer, length));
}

// The 16-bit system folder: "System" in the Windows folder, which no call
// names; the loader searches it whether it is there or not.
std::string SystemFolder16() {
  const std::string windows = WideFolder(false);
  return windows.empty() ? std::string() : JoinPath(windows, "system");
}

class PeResolver : public DependencyResolver {
public:
  explicit PeResolver(const std::string &LibraryPath)
      : system_(image::FoldAscii(WideFolder(true))), windows_(image::FoldAscii(WideFolder(false))) {
    using image::SearchRule;
    places_ = {{JoinPath(LibraryPath, ".."), SearchRule::LibraryFolder},
               {WideFolder(true), SearchRule::SystemFolder},
               {SystemFolder16(), SearchRule::SystemFolder16},
               {WideFolder(false), SearchRule::WindowsFolder},
               {CurrentDirectory(), SearchRule::CurrentFolder}};
    for (const std::string &folder : image::SplitPathList(LoaderSearchVariable(), ';'))
      places_.push_back({folder, SearchRule::PathVariable});
  }

  bool Virtual(const std::string &Name) override {
    const std::string name = image::FoldAscii(Name);
    return name.rfind("api-ms-", 0) == 0 || name.rfind("ext-ms-", 0) == 0;
  }

  Lookup Find(const std::string &Name, const std::vector<std::string> &) override {
    Lookup found;
    for (const image::SearchPlace &place : places_) {
      if (place.Folder.empty())
        continue;
      const std::string path = JoinPath(place.Folder, Name);
      found.Searched.push_back({path, image::Name(place.Rule), WhatIsAt(path, Files)});
      if (KindOf(path) != FileKind::Regular)
        continue;
      const ImageCache::File &file = Files.Headers(path);
      if (file.Read && LoadableHere(*file.Read)) {
        found.Path = path;
        found.Rule = place.Rule;
        return found;
      }
      if (found.Rejected.empty()) {
        found.Rejected = path;
        found.RejectedIsLibrary = file.Read.has_value();
      }
      if (!file.Read)
        return found;
    }
    return found;
  }

  bool System(const std::string &Path) override {
    const std::string path = image::FoldAscii(Path);
    const auto under = [&](const std::string &Folder) {
      return !Folder.empty() && path.size() > Folder.size() && path.compare(0, Folder.size(), Folder) == 0 &&
             (path[Folder.size()] == '\\' || path[Folder.size()] == '/');
    };
    return under(system_) || under(windows_);
  }

private:
  std::string system_, windows_;
  std::vector<image::SearchPlace> places_;
};

} // namespace

std::unique_ptr<DependencyResolver> PlatformResolver(const std::string &LibraryPath) {
  return std::make_unique<PeResolver>(LibraryPath);
}

std::unique_ptr<DependencyResolver> RootResolver(const std::string &) { return nullptr; }

} // namespace probe
