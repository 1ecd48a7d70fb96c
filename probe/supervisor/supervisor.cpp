#include "supervisor/supervisor.h"

#include <utility>

namespace probe {

Supervisor::Supervisor(WorkerRequest Request, std::uint32_t TimeoutSeconds, LibraryTables Tables)
    : request_(std::move(Request)), timeout_(TimeoutSeconds), tables_(std::move(Tables)) {}

bool Supervisor::Start(const std::string &Executable, std::string &Error) {
  executable_ = Executable;
  child_ = StartChild(request_, Executable, Error);
  return child_ != nullptr;
}

void Supervisor::Adopt(std::unique_ptr<Child> Running, const std::string &Executable) {
  executable_ = Executable;
  child_ = std::move(Running);
}

void Supervisor::Abandon() { Stop(); }

std::optional<Transcript> Supervisor::Follow(std::string &Error) {
  std::string line;
  for (;;) {
    switch (child_->NextLine(line, deadline_)) {
    case Child::Read::TimedOut:
      // A lingering worker still asleep is no hang: no stacks for it.
      if (t_.Reached != Stage::Lingering && !t_.Dying)
        ReadHungStacks();
      Stop();
      t_.End = Ending::TimedOut;
      t_.LeftRunning = child_->EndStarted();
      return t_;
    case Child::Read::Overlong:
      // No line of the worker's is that long: the library wrote it.
      Stop();
      t_.ChannelAbused = "a line of more than " + std::to_string(LongestLine >> 20) + " MiB";
      t_.LeftRunning = child_->EndStarted();
      return t_;
    case Child::Read::Line:
      if (const auto message = Decode(line); message && On(*message)) {
        // It has told everything: its end is not waited for.
        t_.LeftRunning = child_->EndStarted();
        Dismiss(std::move(child_));
        return t_;
      }
      break;
    case Child::Read::Closed: {
      // It ended before it said it was done.
      WorkerEnd end = child_->Wait();
      t_.LeftRunning = child_->EndStarted();
      if (t_.Exception)
        end.Exception = t_.Exception;
      if (t_.Signal)
        end.Signal = t_.Signal;
      // A worker whose lingering ran out while its faulted thread was being
      // read may end normally first (status 0): the fault is what ends the
      // host.
      if (t_.Dying && t_.Crash && !end.Signal && !end.Exception && end.Status == 0)
        FaultEndsAs(*t_.Crash, end);
      t_.How = end;
      if (t_.Reached != Stage::Starting) {
        t_.End = Ending::Exited;
        return t_;
      }
      if (!executable_.empty() && !t_.Image) {
        t_.End = Ending::DidNotStart;
        return t_;
      }
      Error = "the worker process ended before it started loading (status " + std::to_string(end.Status) + ")";
      return std::nullopt;
    }
    }
  }
}

bool Supervisor::On(const Message &M) {
  switch (M.What) {
  case Event::Image:
    if (std::optional<ImageLine> image = DecodeImage(M.Text))
      t_.Image = std::move(image);
    return false;
  case Event::Signal:
    t_.Signal = static_cast<int>(M.Number);
    return false;
  case Event::Load:
    t_.Reached = Stage::Loading;
    Restart();
    return false;
  case Event::LoadException:
    t_.LoadException = M.Number;
    return false;
  case Event::Exception:
    t_.Exception = M.Number;
    return false;
  case Event::LoadFailed:
    t_.LoaderCode = M.Number;
    t_.LoaderText = M.Text;
    Settle(Ending::LoadFailed);
    return true;
  case Event::Fault:
    ReadCrashStack(M.Text);
    return false;
  case Event::Paused:
    return false;
  case Event::DelayLoad:
  case Event::Stub:
  case Event::Thrown:
    t_.Named = M;
    return false;
  case Event::Loaded:
    // A fault while loading that the library handled itself: no crash.
    // One in a TLS callback the loader caught, and went on: the library
    // runs without what its callback did.
    t_.LoaderWentOn = t_.Crash && t_.LoadException && tables_.InTlsCallback && tables_.InTlsCallback(t_.Frames);
    if (!t_.LoaderWentOn) {
      t_.Crash.reset();
      t_.Frames.clear();
      t_.StackNote.reset();
    }
    t_.Loaded = true;
    t_.Reached = Stage::Resolving;
    return false;
  case Event::NoExport:
    Settle(Ending::NoExport);
    return true;
  case Event::NotCode:
    Settle(Ending::NotCode);
    return true;
  case Event::Resolved:
    t_.Reached = Stage::Calling;
    return false;
  case Event::Call:
    t_.Call = M.Number;
    t_.Reached = Stage::Calling;
    Restart();
    return false;
  case Event::Result:
    t_.Results.push_back(M.Value);
    deadline_.reset();
    return false;
  case Event::Done:
    // A thread that faulted after loading takes the process with it: its
    // end is what the host sees, not the calls' success.
    if (t_.Dying) {
      t_.Reached = Stage::Lingering;
      return false;
    }
    Settle(Ending::Done);
    if (t_.LoaderWentOn || request_.LingerMilliseconds == 0)
      return true;
    // Watched while it lingers, with time to spare for a loaded machine.
    t_.Reached = Stage::Lingering;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(request_.LingerMilliseconds) +
                std::chrono::seconds(5);
    return false;
  case Event::Lingered:
    if (t_.Dying)
      return false;
    Settle(Ending::Lingered);
    return true;
  }
  return false;
}

void Supervisor::Settle(Ending End) { t_.End = End; }

// The faulting thread's stack, from the inspector, while the worker's
// handler waits; then the worker goes on to its end.
void Supervisor::ReadCrashStack(const std::string &Fields) {
  const std::optional<Fault> fault = DecodeFault(Fields);
  if (!fault)
    return;
  t_.Crash = fault;
  Inspection seen = child_->ReadStacks(&*fault, false);
  child_->Release(*fault);
  t_.Frames.clear();
  t_.StackNote.reset();
  for (ThreadStack &thread : seen.Threads)
    if (thread.Id == fault->Thread)
      t_.Frames = std::move(thread.Frames);
  if (tables_.MarkFrames)
    tables_.MarkFrames(t_.Frames);
  if (t_.Frames.empty())
    t_.StackNote = seen.Error.empty() ? "the inspector found no frames" : seen.Error;
  // Once loaded, a fault reaches the worker only when nothing in the
  // library handles it: the process is on its way out. The inspection's
  // time, however long on a loaded machine, is not the library's.
  t_.Dying = t_.Reached != Stage::Starting && t_.Reached != Stage::Loading;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  if ((deadline_ && *deadline_ < end) || (!deadline_ && t_.Dying))
    deadline_ = end;
}

// Every thread's stack of a worker that does not return, before it is ended.
void Supervisor::ReadHungStacks() {
  std::optional<Fault> pause;
  if (child_->Pause()) {
    // Its pause handler answers at once, unless the library holds the
    // signal back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::string line;
    while (!pause && child_->NextLine(line, deadline) == Child::Read::Line)
      if (const auto message = Decode(line); message && message->What == Event::Paused)
        pause = DecodePause(message->Text);
    if (!pause) {
      t_.StackNote = "the worker did not stop for the inspector";
      return;
    }
  }
  Inspection seen = child_->ReadStacks(pause ? &*pause : nullptr, true);
  t_.Threads = std::move(seen.Threads);
  if (tables_.MarkFrames)
    for (ThreadStack &thread : t_.Threads)
      tables_.MarkFrames(thread.Frames);
  if (t_.Threads.empty())
    t_.StackNote = seen.Error.empty() ? "the inspector found no threads" : seen.Error;
}

void Supervisor::Restart() {
  if (timeout_ > 0)
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_);
}

void Supervisor::Stop() {
  if (!child_)
    return;
  child_->Kill();
  child_->Wait();
}

std::optional<Message> FollowLoading(const WorkerRequest &Request, const std::string &Executable, int Seconds) {
  std::string error;
  const std::unique_ptr<Child> child = StartChild(Request, Executable, error);
  if (!child)
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  std::optional<Message> outcome;
  std::string line;
  while (!outcome && child->NextLine(line, deadline) == Child::Read::Line)
    if (const auto message = Decode(line);
        message && (message->What == Event::LoadFailed || message->What == Event::Loaded))
      outcome = message;
  child->Kill();
  child->Wait();
  return outcome;
}

} // namespace probe
