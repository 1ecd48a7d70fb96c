// The watch: the builder's loop of edit, build, look, without the looking
// by hand. Each run is Probe's, so the worker has ended and nothing holds
// the library open by the time a line is printed: a linker may rewrite it.
#include <algorithm>

#include <host_contract.h>

#include "cli/batch.h"
#include "cli/options.h"
#include "platform.h"
#include "report/report.h"
#include "report/utf8.h"
#include "verdict/library_path.h"
#include "verdict/probe.h"

namespace probe {

namespace {

// How long the folder stays still before the library counts as written: a
// linker writes it in several steps, each soon after the one before.
constexpr std::chrono::milliseconds Settle(300);

// Where the library is looked for, as absolute paths.
std::vector<std::string> Places(const Options &Request) {
  if (!Request.Library)
    return LookUpHostPath(host_contract::LibraryPath).Tried;
  if (IsAbsolutePath(*Request.Library))
    return {*Request.Library};
  return {JoinPath(CurrentDirectory(), *Request.Library)};
}

// The folders to watch for those places: each one's own, or the nearest
// that exists while it does not.
std::vector<std::string> FoldersFor(const std::vector<std::string> &Places) {
  std::vector<std::string> folders;
  for (const std::string &place : Places) {
    std::string folder = FolderOf(place);
    while (KindOf(folder) != FileKind::Directory && !folder.empty() && FolderOf(folder) != folder)
      folder = FolderOf(folder);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  return folders;
}

std::string RunLine(const Options &Request) {
  std::string error;
  const std::optional<Verdict> verdict = Probe(RequestFor(Request, Request.Library), error);
  const std::string time = ClockTime();
  if (!verdict) {
    WriteError("probe: " + OneLine(error) + "\n");
    return FormatWatchFailure(error, time, Request.Json);
  }
  return FormatWatchLine(*verdict, time, Request.Json);
}

} // namespace

int WatchLibrary(const Options &Request) {
  if (Request.Library && KindOf(*Request.Library) == FileKind::Directory) {
    WriteError("probe: --watch takes a library file, not the folder " + *Request.Library + "\n" + Usage);
    return UsageExitCode;
  }
  bool wasMissing = false;
  for (;;) {
    // Watched before the run, so that a change during it is not missed.
    const std::vector<std::string> places = Places(Request);
    std::string error;
    const std::unique_ptr<FolderWatch> watch = WatchFolders(FoldersFor(places), error);
    if (!watch) {
      WriteError("probe: cannot watch for changes: " + error + "\n");
      return ProbeFailedExitCode;
    }
    // A missing library is told once, then waited for.
    const bool missing = std::none_of(places.begin(), places.end(), SomethingAt);
    if (!missing || !wasMissing)
      WriteOutput(RunLine(Request));
    wasMissing = missing;
    FolderWatch::Wait wait = watch->Next(std::nullopt);
    while (wait == FolderWatch::Wait::Changed)
      wait = watch->Next(Settle);
    if (wait == FolderWatch::Wait::Failed) {
      WriteError("probe: watching for changes failed\n");
      return ProbeFailedExitCode;
    }
  }
}

} // namespace probe
