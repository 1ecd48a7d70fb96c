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

namespace {

// A line past the channel's limit: no line of the worker's is that long.
std::string TooLong() { return "a line of more than " + std::to_string(LongestLine >> 20) + " MiB"; }

} // namespace

std::optional<Transcript> Supervisor::Follow(std::string &Error) {
  std::optional<Transcript> run = FollowToEnd(Error);
  if (run && child_) {
    TakeCheckerOutput();
    run->Memcheck = std::move(t_.Memcheck);
    run->CheckerNote = std::move(t_.CheckerNote);
  }
  return run;
}

// What the checker the worker ran under wrote, read once it has ended.
void Supervisor::TakeCheckerOutput() {
  if (!request_.Memcheck || t_.Memcheck || !child_)
    return;
  std::string note;
  if (const std::optional<std::string> output = child_->CheckerOutput(note)) {
    t_.Memcheck = ReadMemcheckXml(*output);
    if (!t_.Memcheck && note.empty())
      note = "memcheck's output is not Valgrind's XML";
  }
  if (!note.empty())
    t_.CheckerNote = note;
}

std::optional<Transcript> Supervisor::FollowToEnd(std::string &Error) {
  std::string line;
  for (;;) {
    switch (child_->NextLine(line, deadline_)) {
    case Child::Read::TimedOut:
      // A lingering worker still asleep is no hang: no stacks for it.
      if (t_.Reached != Stage::Lingering && !t_.Dying)
        ReadHungStacks();
      Stop();
      EndStarted();
      // A forged line among those read for the stacks settles it.
      if (!t_.ChannelForged)
        t_.End = Ending::TimedOut;
      return t_;
    case Child::Read::Overlong:
      // No line of the worker's is that long: the library wrote it.
      Stop();
      EndStarted();
      Forged(TooLong());
      return t_;
    case Child::Read::Line: {
      const std::optional<Message> message = Check(line);
      if (t_.ChannelForged) {
        Stop();
        EndStarted();
        return t_;
      }
      if (message && On(*message)) {
        // It has told everything: it ends at once, as it said, once what
        // it started and left running is ended.
        CheckEnd();
        EndStarted();
        return t_;
      }
      break;
    }
    case Child::Read::Closed: {
      // It ended before it said it was done.
      const WorkerEnd end = Ended();
      EndStarted();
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

WorkerEnd Supervisor::Ended() {
  WorkerEnd end = child_->Wait();
  if (t_.Exception)
    end.Exception = t_.Exception;
  if (t_.Signal)
    end.Signal = t_.Signal;
  // A worker whose lingering ran out while its faulted thread was being
  // read may end normally first (status 0): the fault is what ends the
  // host. At exit, status 0 after a fault is what the process did: it went
  // on past the fault.
  if (t_.Dying && t_.Crash && !end.Signal && !end.Exception && end.Status == 0 && t_.Reached != Stage::Exiting)
    FaultEndsAs(*t_.Crash, end);
  return end;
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
    // The deadline runs from the first load: no line sets it back.
    if (t_.Reached == Stage::Starting) {
      t_.Reached = Stage::Loading;
      Restart();
    }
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
    if (t_.LoaderWentOn)
      Survive(Stage::Loading, t_.LoadException);
    t_.Crash.reset();
    t_.Frames.clear();
    t_.StackNote.reset();
    t_.Named.reset();
    t_.Loaded = true;
    t_.Reached = Stage::Resolving;
    return false;
  case Event::Module:
    if (t_.Loaded && !t_.Module)
      t_.Module = M;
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
    // Each call has its time from its start, once: a call told again, or
    // out of turn, restarts nothing.
    if (t_.Loaded && M.Number == t_.Call + 1 && M.Number <= request_.Calls && t_.Results.size() == t_.Call) {
      t_.Call = M.Number;
      t_.Reached = Stage::Calling;
      Restart();
    }
    return false;
  case Event::Result:
    // Its deadline stands until the next call starts: the worker's own
    // steps between calls count as the call's.
    t_.Results.push_back(M.Value);
    return false;
  case Event::Done:
    // A thread that faulted after loading takes the process with it: its
    // end is what the host sees, not the calls' success.
    if (t_.Dying) {
      t_.Reached = Stage::Lingering;
      return false;
    }
    Settle(Ending::Done);
    // A fault the loader went on past lingers as any run does: the worker
    // tells that end too, and a fault while lingering still counts.
    if (request_.LingerMilliseconds == 0)
      return true;
    // Watched while it lingers, with time to spare for a loaded machine;
    // from the first done only.
    if (t_.Reached == Stage::Lingering)
      return false;
    t_.Reached = Stage::Lingering;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(request_.LingerMilliseconds) +
                std::chrono::seconds(5);
    return false;
  case Event::Exit:
    // Told only after the last line, where CheckEnd reads it.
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

// The fault last told, which the process went on past, kept as such.
void Supervisor::Survive(Stage At, std::optional<std::uint32_t> Exception) {
  if (!t_.Crash)
    return;
  t_.SurvivedFaults.push_back({At, Exception, *t_.Crash, std::move(t_.Frames), std::move(t_.StackNote)});
  t_.Crash.reset();
  t_.Frames.clear();
  t_.StackNote.reset();
  t_.Dying = false;
}

namespace {

// Up to 80 bytes of a line the library wrote, quoted, its control
// characters and bytes outside ASCII as \xNN.
std::string Quoted(std::string_view Line) {
  std::string text = "\"";
  for (std::size_t i = 0; i < Line.size() && i < 80; ++i) {
    const auto c = static_cast<unsigned char>(Line[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      static constexpr char digits[] = "0123456789abcdef";
      text += "\\x";
      text += digits[c >> 4];
      text += digits[c & 0xF];
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + (Line.size() > 80 ? "\"..." : "\"");
}

// How a worker ended, for people.
std::string Told(const WorkerEnd &End) {
  if (End.Signal)
    return "was killed by " + SignalName(*End.Signal);
  if (End.Exception)
    return "ended by exception " + ExceptionName(*End.Exception);
  return "exited with status " + std::to_string(End.Status);
}

} // namespace

// What the library started and left running, ended and named.
void Supervisor::EndStarted() {
  if (child_)
    t_.LeftRunning = child_->EndStarted();
}

void Supervisor::Forged(std::string What) {
  if (!t_.ChannelForged)
    t_.ChannelForged = std::move(What);
  t_.End = Ending::Forged;
  t_.Results.clear();
}

std::optional<Message> Supervisor::Check(const std::string &Line) {
  const std::optional<Unsealed> sealed = Unseal(child_->Token(), Line);
  if (!sealed) {
    Forged("a line without the run's token: " + Quoted(Line));
    return std::nullopt;
  }
  // Each number once: a copy of a line of the worker's repeats one. Its
  // threads take their numbers in turn, and may write a few out of turn,
  // never many ahead.
  const std::uint32_t number = sealed->Number;
  if (number < numbers_.size() && numbers_[number]) {
    Forged("line " + std::to_string(number) + " came twice: " + Quoted(sealed->Line));
    return std::nullopt;
  }
  if (number > numbers_.size() + 16) {
    Forged("line " + std::to_string(number) + " came out of turn: " + Quoted(sealed->Line));
    return std::nullopt;
  }
  if (number >= numbers_.size())
    numbers_.resize(std::size_t(number) + 1);
  numbers_[number] = true;
  std::optional<Message> message = Decode(sealed->Line);
  if (!message)
    Forged("a line the worker does not write: " + Quoted(sealed->Line));
  return message;
}

// After its last line the worker ends as the host does: with every call
// returned, it tells "exit" and returns from its main with the library
// loaded, whose clean-up then runs; otherwise it ends at once. Its end must
// be status 0, but for a fault or an end of the library's at exit, which is
// the verdict's to judge. Anything else, or a line that follows the last
// (but the fault handlers'), is the library's doing: its code told that
// last line and went on, or ended the process itself.
void Supervisor::CheckEnd() {
  EndStarted();
  const Ending told = t_.End;
  const bool called = told == Ending::Done || told == Ending::Lingered;
  const char *word = RowOf(told == Ending::LoadFailed ? Event::LoadFailed
                           : told == Ending::NoExport ? Event::NoExport
                           : told == Ending::NotCode  ? Event::NotCode
                           : told == Ending::Lingered ? Event::Lingered
                                                      : Event::Done)
                         .Word;
  std::optional<std::chrono::steady_clock::time_point> deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string line;
  for (;;) {
    switch (child_->NextLine(line, deadline)) {
    case Child::Read::TimedOut: {
      if (t_.Reached == Stage::Exiting) {
        // Its clean-up at exit does not finish, or a fault there did not
        // end it: where it hangs, then ended.
        if (!t_.Dying)
          ReadHungStacks();
        Stop();
        if (!t_.ChannelForged)
          t_.End = Ending::TimedOut;
        return;
      }
      Stop();
      if (t_.Dying) {
        // It faulted after its last line, and did not end.
        t_.End = Ending::TimedOut;
        return;
      }
      // Ended by itself as it said, while something it started holds the
      // channel open: the end it told.
      const WorkerEnd end = child_->Wait();
      if (!end.Signal && !end.Exception && end.Status == 0)
        return;
      Forged(std::string("it said \"") + word + "\", then did not end");
      return;
    }
    case Child::Read::Overlong:
      Stop();
      Forged(TooLong());
      return;
    case Child::Read::Line: {
      const std::optional<Message> message = Check(line);
      if (t_.ChannelForged) {
        Stop();
        return;
      }
      const Event what = message->What;
      if (called && what == Event::Exit) {
        // Its exit has the time of a call, from now. A thread that faulted
        // before is what ends it.
        if (!t_.Dying && t_.Reached != Stage::Exiting) {
          t_.Reached = Stage::Exiting;
          Restart();
          deadline = timeout_ > 0 ? deadline_ : std::nullopt;
        }
        break;
      }
      // A thread of the library's that crashed before the worker's end
      // tells it so: the host, which goes on running, ends that way; and so
      // does a fault in its clean-up at exit.
      if (called && (what == Event::Fault || what == Event::Signal || what == Event::Exception ||
                     what == Event::Thrown || what == Event::DelayLoad || what == Event::Stub)) {
        if (t_.Reached != Stage::Exiting)
          t_.Reached = Stage::Lingering;
        t_.Dying = t_.Dying || what == Event::Signal || what == Event::Exception;
        On(*message);
        if (deadline_ && deadline && *deadline_ > *deadline)
          deadline = *deadline_;
        break;
      }
      Forged(std::string("it said \"") + word + "\", then " + Quoted(Encode(*message)));
      Stop();
      return;
    }
    case Child::Read::Closed: {
      const WorkerEnd end = Ended();
      const bool failed = end.Signal || end.Exception || end.Status != 0;
      if (t_.Reached == Stage::Exiting) {
        // The host's end: the verdict's to judge. Status 0 after an
        // exception: the process went on past it. A signal the worker's
        // handler took is one nothing of the library's handled: it ends the
        // host, even where the exit ran on to status 0 while the faulted
        // thread was being read.
        const std::optional<int> signal = t_.Signal ? t_.Signal : t_.Crash ? SignalOf(*t_.Crash) : std::nullopt;
        if (failed) {
          t_.How = end;
          t_.End = Ending::Exited;
        } else if (signal) {
          t_.How = WorkerEnd{signal, std::nullopt, 0};
          t_.End = Ending::Exited;
        } else {
          Survive(Stage::Exiting, t_.Exception);
        }
      } else if (t_.Dying) {
        t_.How = end;
        t_.End = Ending::Exited;
      } else if (failed) {
        Forged(std::string("it said \"") + word + "\", then " + Told(end));
      }
      EndStarted();
      TakeCheckerOutput();
      Dismiss(std::move(child_));
      return;
    }
    }
  }
}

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
  // The inspection's time is granted once: a fault told again extends
  // nothing.
  if (graced_)
    return;
  graced_ = true;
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
    while (!pause && !t_.ChannelForged && child_->NextLine(line, deadline) == Child::Read::Line)
      if (const auto message = Check(line); message && message->What == Event::Paused)
        pause = DecodePause(message->Text);
    if (t_.ChannelForged)
      return;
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
  // Only the worker's own lines count; the library's are passed over, as
  // the run that asked (the probe's verdict) judges them.
  while (!outcome && child->NextLine(line, deadline) == Child::Read::Line)
    if (const std::optional<Unsealed> sealed = Unseal(child->Token(), line))
      if (const auto message = Decode(sealed->Line);
          message && (message->What == Event::LoadFailed || message->What == Event::Loaded))
        outcome = message;
  child->Kill();
  child->Wait();
  return outcome;
}

} // namespace probe
