#include "image/search.h"

#include "image/text.h"

namespace image {

namespace {

// A search folder with $ORIGIN taken as Origin; empty for one with another
// token, which this emulation does not expand.
std::string ExpandOrigin(std::string Entry, const std::string &Origin) {
  for (const std::string token : {"${ORIGIN}", "$ORIGIN"})
    for (std::size_t at = Entry.find(token); at != std::string::npos; at = Entry.find(token, at + Origin.size()))
      Entry.replace(at, token.size(), Origin);
  return Entry.find('$') == std::string::npos ? Entry : std::string();
}

} // namespace

const char *Name(SearchRule Rule) {
  switch (Rule) {
  case SearchRule::Path:
    return "its own path";
  case SearchRule::RPath:
    return "RPATH";
  case SearchRule::LdLibraryPath:
    return "LD_LIBRARY_PATH";
  case SearchRule::RunPath:
    return "RUNPATH";
  case SearchRule::LdCache:
    return "ld.so.cache";
  case SearchRule::SystemFolder:
    return "system folder";
  case SearchRule::LibraryFolder:
    return "library folder";
  case SearchRule::WindowsFolder:
    return "Windows folder";
  case SearchRule::CurrentFolder:
    return "current directory";
  case SearchRule::PathVariable:
    return "PATH";
  }
  return "";
}

std::vector<SearchPlace> ElfSearchFolders(const std::vector<Needing> &Chain, std::string_view LdLibraryPath) {
  std::vector<SearchPlace> places;
  if (Chain.empty())
    return places;
  const Needing &last = Chain.back();
  const auto add = [&](const std::string &Folder, SearchRule Rule) {
    if (!Folder.empty())
      places.push_back({Folder, Rule});
  };
  if (!last.File || !last.File->HasRunPath)
    for (auto it = Chain.rbegin(); it != Chain.rend(); ++it)
      if (it->File)
        for (const std::string &entry : it->File->RPath)
          add(ExpandOrigin(entry, it->Folder), SearchRule::RPath);
  for (const std::string &entry : SplitPathList(LdLibraryPath, ':'))
    add(entry, SearchRule::LdLibraryPath);
  if (last.File)
    for (const std::string &entry : last.File->RunPath)
      add(ExpandOrigin(entry, last.Folder), SearchRule::RunPath);
  return places;
}

std::vector<std::string> ElfSystemFolders(std::string_view Arch) {
  std::vector<std::string> folders;
  const std::string triple = Arch == "x86-64" ? "x86_64-linux-gnu" : Arch == "aarch64" ? "aarch64-linux-gnu" : "";
  if (!triple.empty())
    folders = {"/lib/" + triple, "/usr/lib/" + triple};
  for (const char *folder : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"})
    folders.emplace_back(folder);
  return folders;
}

} // namespace image
