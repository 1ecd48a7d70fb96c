// Where the library is and what the file is, before any worker runs.
#include <algorithm>

#include <host_contract.h>

#include "verdict/steps.h"

namespace probe {

namespace {

// Joins the word size and architecture names, such as 32 and "x" giving "32-bit x"; a size of 0 is
// left out, so the text is then the architecture alone.
std::string Bitness(const Image &Library) {
  return (Library.Bits ? std::to_string(Library.Bits) + "-bit " : std::string()) + Library.Arch;
}

} // namespace

// A path given by the caller gets no search: a relative one is taken from the current directory
// only, never beside the executable, and is the single entry tried. Without one, the host's own
// rule decides.
HostLookup LookUp(const std::optional<std::string> &Given) {
  if (!Given)
    return LookUpHostPath(host_contract::LibraryPath);
  const std::string path = IsAbsolutePath(*Given) ? *Given : JoinPath(CurrentDirectory(), *Given);
  return {{path}, path};
}

// What the file at Path is, before anything reads it; true when that
// settles the verdict.
bool JudgePlace(Verdict &V, const std::string &Path) {
  // Only a regular file goes on to be read; each other kind ends here with its own reason and
  // sentence.
  switch (KindOf(Path)) {
  case FileKind::Regular:
    return false;
  case FileKind::Missing:
    V.Why = Reason::Missing;
    // V.Tried must already hold at least one path, since front() on an empty list is undefined.
    V.Detail = "no file at " + V.Tried.front();
    // Starts at 1 because the first path is already named: two tried paths read "no file at A nor
    // at B".
    for (std::size_t i = 1; i < V.Tried.size(); ++i)
      V.Detail += " nor at " + V.Tried[i];
    return true;
  case FileKind::DanglingLink:
    V.Why = Reason::Missing;
    V.Detail = Path + " is a link to " + LinkTarget(Path) + ", which does not exist";
    return true;
  case FileKind::NotUnderFolder:
    V.Why = Reason::Missing;
    V.Detail = "no file at " + Path + ": a part of the path before its name is a file, not a folder";
    return true;
  case FileKind::NameTooLong:
    V.Why = Reason::Missing;
    V.Detail = Path + " cannot be looked up: the path, or a name in it, is longer than the system allows";
    return true;
  case FileKind::LinkLoop:
    V.Why = Reason::NotAFile;
    V.Detail = Path + " is a loop of symbolic links that never reaches a file";
    return true;
  case FileKind::Directory:
    V.Why = Reason::NotAFile;
    V.Detail = Path + " is a directory, not a library file";
    return true;
  case FileKind::Other:
    V.Why = Reason::NotAFile;
    V.Detail = Path + " is not a regular file (a pipe, socket or device), so it is not a library";
    return true;
  case FileKind::Denied:
    V.Why = Reason::Denied;
    V.Detail = Path + " cannot be reached: permission denied on a folder on the way";
    return true;
  }
  return false;
}

// Reads what the file says about itself; true when that settles the verdict.
bool JudgeFile(Verdict &V, const std::string &Path, std::optional<Image> &Library) {
  OpenedFile file;
  switch (OpenFile(Path, file)) {
  case ReadStatus::Ok:
    break;
  case ReadStatus::Denied:
    V.Why = Reason::Denied;
    V.Detail = Path + " cannot be read: permission denied";
    return true;
  case ReadStatus::Failed:
    V.Why = Reason::NotALibrary;
    V.Detail = Path + " cannot be read";
    return true;
  }
  const std::string name = FileName(Path);
  // Checked before parsing, so that an empty file is told as empty and not as an unknown format.
  if (file.Size() == 0) {
    V.Why = Reason::NotALibrary;
    V.Detail = name + " is empty (0 bytes), not a library";
    return true;
  }
  // Fills the caller's Library, which stays set even when a later check here settles the verdict.
  Library = image::ReadImage(file);
  if (!Library) {
    // For a Mach-O file, substr(2) drops the leading "it", so "it is a Mach-O ..." follows the
    // file's name as " is a Mach-O ...".
    V.Why = Reason::NotALibrary;
    // A file a linker reads in a library's place is named as such.
    const std::string what =
        image::DescribeNonImage(file.Read(0, std::min<std::uint64_t>(file.Size(), image::NonImageStart)));
    // A macOS build is a library all the same, for another system.
    if (what.rfind("it is a Mach-O ", 0) == 0 || what.rfind("it is a universal Mach-O ", 0) == 0)
      V.Detail = name + what.substr(2);
    else
      V.Detail = name + " is not a library: " +
                 (what.rfind("it is a ", 0) == 0 ? what : "it is neither an ELF nor a PE file (" + what + ")");
    return true;
  }
  // Recorded before the checks below, so a verdict that refuses the file still tells what it is.
  // An unknown architecture or a size of 0 leaves its field as it was.
  V.Format = Library->Description;
  if (Library->Arch != "unknown")
    V.LibraryArch = Library->Arch;
  if (Library->Bits)
    V.LibraryBits = Library->Bits;
  if (Library->CutShort) {
    V.Why = Reason::NotALibrary;
    V.Detail = name + " is cut short: parts of it that the loader maps lie past the end of the file";
    return true;
  }
  // Comes before the architecture check, so a file of the other system's format is refused for its
  // format even where its architecture matches.
  if (Library->Kind != NativeFormat()) {
    V.Why = Reason::NotALibrary;
    V.Detail = name + " is a " + Library->Description + " (" + Bitness(*Library) + ") for " +
               (Library->Kind == Format::Pe ? "Windows" : "Linux or another ELF system") + ", which " + SystemName() +
               " cannot load";
    return true;
  }
  // Judged only when both architecture and word size are known; otherwise the file passes and this
  // function leaves the verdict open.
  if (Library->Arch != "unknown" && Library->Bits && !LoadableHere(*Library)) {
    V.Why = Reason::WrongArchitecture;
    V.Detail = name + " is a " + Bitness(*Library) + " library; the host, like this probe, is a " +
               std::to_string(image::BuildBits()) + "-bit " + image::BuildArch() + " program and cannot load it";
    return true;
  }
  return false;
}

} // namespace probe
