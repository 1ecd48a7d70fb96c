// Probe(): one library judged as the host would bind it, step by step.
#include "verdict/probe.h"

#include <algorithm>

#include "verdict/frames.h"
#include "verdict/hints.h"
#include "verdict/sanitizer.h"
#include "verdict/steps.h"

namespace probe {

namespace {

// A PE library's frames that DbgHelp left unnamed, named from its own COFF
// symbol table, read only then: MinGW keeps one in an unstripped DLL,
// whatever version of DWARF it wrote.
void NameFromOwnSymbols(std::vector<Frame> &Frames, const std::string &Path, const Image &Library) {
  if (Library.Kind != image::Format::Pe ||
      std::none_of(Frames.begin(), Frames.end(), [](const Frame &F) { return F.InLibrary && F.Symbol.empty(); }))
    return;
  // A DLL whose symbols and debug sections are larger than this is read
  // no further: its frames are named from its exports.
  constexpr std::size_t Limit = 64 * 1024 * 1024;
  std::vector<std::uint8_t> bytes;
  if (ReadFileStart(Path, Limit, bytes) != ReadStatus::Ok)
    return;
  NameFromSymbolTable(Frames, image::ReadCoffFunctions(image::ByteView(bytes.data(), bytes.size())));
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
  WorkerRequest request{S.Path, S.Asked.Export, S.Asked.Calls, S.Asked.LingerMilliseconds, true};
  // A sanitizer build runs under its sanitizer, its runtime first in the
  // worker, as the sanitizer requires.
  std::string unsanitized;
  const std::unique_ptr<SanitizedRun> sanitized = PrepareSanitizedRun(S.Path, S.Library, unsanitized);
  if (sanitized)
    request.Environment = sanitized->Environment;
  std::string worker = HostImageWorkerPath();
  Supervisor supervisor(request, S.Asked.TimeoutSeconds, TablesOf(S.Path, S.Library));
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
    Supervisor bare(request, S.Asked.TimeoutSeconds, TablesOf(S.Path, S.Library));
    if (!bare.Start({}, Error) || !(run = bare.Follow(Error)))
      return std::nullopt;
    if (!run->Image)
      V.HostImage = WorkerImage{false, ToolkitState::None, {}, note};
  }
  ExplainRun(V, *run, S);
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
  if (JudgePlace(v, path) || JudgeFile(v, path, library))
    return v;
  std::optional<Verdict> judged = RunWorker(std::move(v), {path, *library, Asked}, Error);
  if (judged && judged->Why != Reason::None)
    judged->Hint = HintFor(*judged);
  return judged;
}

} // namespace probe
