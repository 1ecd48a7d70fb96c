// Probe(): one library judged as the host would bind it, step by step.
#include "verdict/probe.h"

#include <algorithm>

#include "verdict/floor.h"
#include "verdict/frames.h"
#include "verdict/hints.h"
#include "verdict/memory.h"
#include "verdict/sanitizer.h"
#include "verdict/steps.h"
#include "verdict/target.h"
#include "verdict/windows_floor.h"

namespace probe {

namespace {

// A PE library's frames that DbgHelp left unnamed or unplaced, named from
// its own COFF symbol table and placed from its DWARF line table, read only
// then, in the ranges they take: MinGW keeps both in an unstripped DLL,
// whatever version of DWARF it wrote.
void NameFromOwnSymbols(std::vector<Frame> &Frames, const std::string &Path, const Image &Library) {
  if (Library.Kind != image::Format::Pe || std::none_of(Frames.begin(), Frames.end(), [](const Frame &F) {
        return F.InLibrary && (F.Symbol.empty() || F.File.empty());
      }))
    return;
  OpenedFile file;
  if (OpenFile(Path, file) != ReadStatus::Ok)
    return;
  if (std::any_of(Frames.begin(), Frames.end(), [](const Frame &F) { return F.InLibrary && F.Symbol.empty(); }))
    NameFromSymbolTable(Frames, image::ReadCoffFunctions(file), Library.Bits == 32);
  std::vector<std::size_t> which;
  const std::vector<std::uint32_t> lookups = LineLookups(Frames, which);
  if (!lookups.empty())
    PlaceFromLines(Frames, which, image::PeSourceLines(file, lookups));
}

// What the supervisor reads in the library's own tables while it follows
// the worker.
LibraryTables TablesOf(const std::string &Path, const Image &Library) {
  return {[&Path, &Library](std::vector<Frame> &Frames) {
            MarkLibraryFrames(Frames, FileName(Path));
            HideWorkerFrames(Frames);
            NameFromOwnSymbols(Frames, Path, Library);
            NameFromExports(Frames, Library.Exports);
          },
          [&Library](const std::vector<Frame> &Frames) { return InTlsCallback(Library, Frames); }};
}

// The worker linked like the host, whatever the library uses (the host
// takes its start-up steps before it binds any library), or, only where it
// is missing or cannot start, the probe's own bare image, said plainly in
// the verdict. The worker starts while the tables are checked for what this
// machine's loader would let pass (under Wine each takes about as long as
// the other); it is ended unread when that check settles the verdict.
std::optional<Verdict> RunWorker(Verdict V, const Subject &S, std::string &Error) {
  WorkerRequest request{S.Path, S.Asked.Export, S.Asked.Calls, S.Asked.LingerMilliseconds, true, S.Asked.Memcheck};
  // Valgrind runs code 20 to 50 times slower: each call has 20 times its
  // time under it.
  const std::uint32_t timeout =
      S.Asked.Memcheck ? static_cast<std::uint32_t>(std::min<std::uint64_t>(S.Asked.TimeoutSeconds * 20ull, 86400))
                       : S.Asked.TimeoutSeconds;
  // A sanitizer build runs under its sanitizer, its runtime first in the
  // worker, as the sanitizer requires; not under Valgrind, which cannot
  // run a sanitizer's runtime.
  std::string unsanitized;
  const std::unique_ptr<SanitizedRun> sanitized =
      S.Asked.Memcheck ? nullptr : PrepareSanitizedRun(S.Path, S.Library, unsanitized);
  if (sanitized)
    request.Environment = sanitized->Environment;
  std::string worker = HostImageWorkerPath();
  Supervisor supervisor(request, timeout, TablesOf(S.Path, S.Library));
  std::string unstartable; // why the host's worker cannot even be started
  if (!supervisor.Start(worker, Error)) {
    if (worker.empty())
      return std::nullopt;
    unstartable = FileName(worker) + " cannot be started: " + Error;
    Error.clear();
    worker.clear();
    if (!supervisor.Start(worker, Error))
      return std::nullopt;
  }
  if (FindProblemBeforeLoading(V, S.Path, S.Library)) {
    supervisor.Abandon();
    return V;
  }
  std::optional<Transcript> run = supervisor.Follow(Error);
  if (!run)
    return std::nullopt;
  std::string note; // why the host's worker could not take the library
  if (run->End == Ending::DidNotStart) {
    note = WhyWorkerDidNotStart(worker, run->How);
    Supervisor bare(request, timeout, TablesOf(S.Path, S.Library));
    if (!bare.Start({}, Error) || !(run = bare.Follow(Error)))
      return std::nullopt;
    if (!run->Image)
      V.HostImage = WorkerImage{false, ToolkitState::None, {}, note};
  }
  ExplainRun(V, *run, S);
  if (S.Asked.Memcheck) {
    MemoryFindings found = run->Memcheck ? MemcheckFindings(*run->Memcheck, S.Path, S.Asked.Calls)
                                         : MemoryFindings{"memcheck", {}, {}, 0, 0, std::nullopt};
    if (run->CheckerNote && !found.Note)
      found.Note = run->CheckerNote;
    JudgeMemory(V, std::move(found), S.Asked.Export);
  }
  if (sanitized)
    JudgeSanitized(V, sanitized->Read(), FileName(S.Path), S.Asked.Calls);
  if (V.HostImage && !note.empty())
    V.HostImage->Note = note;
  else if (V.HostImage && !unstartable.empty())
    V.HostImage->Note = unstartable;
  else if (V.HostImage && worker.empty())
    V.HostImage->Note = "there is no probe-worker beside the probe";
  AddNotes(V, S);
  return V;
}

// What a PE library needs of Windows, read from the files where it is
// asked for; on a fresh Windows (--target windows-fresh), true when the
// table settles the verdict.
bool ReadWindowsFloor(Verdict &V, const std::string &Path, const Image &Library, const Request &Asked) {
  const bool fresh = Asked.Target == WindowsFreshTarget;
  if (Library.Kind != image::Format::Pe || (!Asked.Floor && Asked.Target.empty()))
    return false;
  const std::unique_ptr<DependencyResolver> resolver = PlatformResolver(Path);
  WindowsNeeds needs = ReadWindowsNeeds(Path, Library, *resolver);
  V.LibraryFloor = Floor{};
  V.LibraryFloor->Windows = std::move(needs.Floor);
  V.Ship = std::move(needs.Ship);
  return fresh && JudgeWindowsFresh(V, needs);
}

// A verdict for another system than this one says so first.
Verdict Targeted(Verdict V) {
  if (V.Target && V.Target->Name == WindowsFreshTarget && V.Detail.rfind("on ", 0) != 0)
    V.Detail = "on " + V.Target->Name + " (from the table, and as run here): " + V.Detail;
  return V;
}

} // namespace

std::optional<Verdict> Probe(const Request &Asked, std::string &Error) {
  Verdict v;
  v.Given = Asked.Library.value_or(host_contract::LibraryPath);
  v.Export = Asked.Export;
  v.ProbeArch = image::BuildArch();
  const HostLookup lookup = LookUp(Asked.Library);
  v.Tried = lookup.Tried;
  const std::string &path = lookup.Chosen;
  std::optional<Image> library;
  // The floor and a release of the table as the target, only when asked:
  // they read every file of the library's own, which a plain run does not.
  const bool root = !Asked.Target.empty() && TargetIsRoot(Asked.Target);
  const bool fresh = Asked.Target == WindowsFreshTarget;
  const Release *target = Asked.Target.empty() || root || fresh ? nullptr : FindRelease(Asked.Target);
  if (target)
    v.Target = TargetSystem{target->Names.front(), std::nullopt, true};
  if (fresh)
    v.Target = TargetSystem{std::string(WindowsFreshTarget), std::nullopt, true};
  const bool floor = Asked.Floor || !Asked.Target.empty();
  if (JudgePlace(v, path))
    return Targeted(std::move(v));
  const bool settled = JudgeFile(v, path, library);
  if (library && ReadWindowsFloor(v, path, *library, Asked))
    return v;
  if (library && floor && library->Kind != image::Format::Pe)
    v.LibraryFloor = ReadFloor(path, *library);
  if (settled)
    return Targeted(std::move(v));
  if (target && JudgeFromTable(v, path, *library, *target))
    return v;
  // Another system's files are read, and nothing runs: the worker is this
  // machine's.
  if (root) {
    // The hints speak of this machine, and are left out.
    JudgeOnTarget(v, path, *library, Asked);
    return v;
  }
  std::optional<Verdict> judged = RunWorker(std::move(v), {path, *library, Asked}, Error);
  if (judged && judged->Why != Reason::None)
    judged->Hint = HintFor(*judged);
  // The table finds every version there: the run here tells the rest.
  if (judged && target && library->Kind == image::Format::Elf)
    judged->Detail = "on " + target->Names.front() + " (from the table): it has every version the library needs" +
                     (judged->LibraryFloor ? UncheckedOn(*judged->LibraryFloor, *target) : std::string()) +
                     "; as run here: " + judged->Detail;
  if (judged && Asked.Floor && !judged->Ship)
    judged->Ship = ShipFor(path, *library, {});
  if (judged)
    judged = Targeted(std::move(*judged));
  return judged;
}

} // namespace probe
