// The rules that turn a worker's run into a verdict, with no process: a
// scripted child tells the supervisor its lines and how it ended, and the
// verdict's words are checked. Both systems' rules run here, whatever the
// machine: Windows' exceptions, delay loads, Wine's stubs and TLS callbacks
// are data in the lines, not questions asked of the system.
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "protocol/stack_lines.h"
#include "protocol/worker_lines.h"
#include "supervisor/supervisor.h"
#include "verdict/frames.h"
#include "verdict/memory.h"
#include "verdict/steps.h"

namespace {

using namespace probe;

// How a scripted child's run ends once its lines are out.
struct Finish {
  // Finish is an aggregate that the tables below fill by position, so the order of these fields is
  // part of each row. In {true, {}, true} both flags are set, and NextLine then tells Overlong.
  bool TimesOut = false;              // the deadline passes with nothing more
  // It counts even when TimesOut is set, because Wait returns it either way. Two runs that both
  // miss the deadline after "done" are judged differently by it: with signal 9 here the worker did
  // not end, with status 0 it ended and something else holds the channel.
  WorkerEnd End;                      // else it ends so
  bool Overlong = false;              // a line longer than any the worker writes comes instead
  std::vector<std::string> Left = {}; // the processes it left running
};

// The run's token of every scripted child.
const std::string ScriptToken(TokenDigits, 'c');

// A line of a script that reaches the supervisor as it stands, not sealed
// as the worker seals its lines: one the library wrote into the channel.
std::string Unsealed(const std::string &Line) { return "\x01" + Line; }

// A child that tells its lines, sealed as the worker seals them (but those
// marked Unsealed), then ends as Finish says; its inspector sees one thread
// with Frames. It keeps the deadline of each read.
class ScriptedChild : public Child {
public:
  // Takes its arguments by value and moves them in, so each child owns its script and a Case in a
  // const table can be played and then still be checked.
  ScriptedChild(std::vector<std::string> Lines, Finish How, std::vector<Frame> Frames)
      : lines_(std::move(Lines)), how_(std::move(How)), frames_(std::move(Frames)) {
    // token_ is inherited from Child. It has to be the token NextLine seals with, or the
    // supervisor would take the script's honest lines for forged ones.
    token_ = ScriptToken;
  }

  // Plays the script one line per read and never waits: Deadline is only written down, so a run
  // that "times out" after 5 seconds takes no time. Once the lines are out, further reads give the
  // ending that How chose.
  Read NextLine(std::string &Line, std::optional<std::chrono::steady_clock::time_point> Deadline) override {
    // Recorded before anything else, so the read that finds the script at its end is kept too: a
    // script of n lines leaves n + 1 deadlines when it is read to its end.
    Deadlines.push_back(Deadline);
    if (next_ < lines_.size()) {
      const std::string &line = lines_[next_++];
      // An unsealed line loses its \x01 mark and goes through bare, without using up a number. The
      // sealed ones are therefore numbered 1, 2, 3 without gaps whatever is forged between them,
      // and a test can choose a forged number that repeats or skips on purpose. The empty line is
      // tested first, since it has no character to look at.
      Line = !line.empty() && line[0] == '\x01' ? line.substr(1) : Seal(ScriptToken, ++sealed_, line);
      return Read::Line;
    }
    // Overlong goes before TimesOut, and a child with neither flag has closed its channel, which
    // is how a process that ended looks from the reading side.
    return how_.Overlong ? Read::Overlong : how_.TimesOut ? Read::TimedOut : Read::Closed;
  }
  void Kill() override {}
  std::vector<std::string> EndStarted() override { return how_.Left; }
  WorkerEnd Wait() override { return how_.End; }
  // Gives the same frames for whatever is asked. The thread's number is taken from the fault, so
  // the frames belong to the thread that faulted (7 in FaultLine); without a fault it is thread 1.
  Inspection ReadStacks(const Fault *From, bool) override {
    Inspection seen;
    seen.Threads.push_back({From ? From->Thread : 1, frames_});
    return seen;
  }
  void Release(const Fault &) override {}
  bool Pause() override { return false; }

  std::vector<std::optional<std::chrono::steady_clock::time_point>> Deadlines;

private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  std::uint32_t sealed_ = 0;
  Finish how_;
  std::vector<Frame> frames_;
};

// Builds the line with the protocol's own encoder, so a script follows the worker's format without
// spelling it out. Code is an exception code in some rows (0xC0000005) and a signal number in
// others (11); the same line carries both.
std::string FaultLine(std::uint32_t Code, std::uint64_t Address) {
  Fault fault;
  fault.Code = Code;
  fault.Thread = 7;
  fault.Address = Address;
  return EncodeFault(fault);
}

// In WorkerEnd the order is signal, exception, status. Signalled and Excepted leave the status at
// 0, so a status of 0 alone does not mean that the process ended well.
Finish Closed(std::int64_t Status) { return {false, {std::nullopt, std::nullopt, Status}}; }
Finish Signalled(int Signal) { return {false, {Signal, std::nullopt, 0}}; }
Finish Excepted(std::uint32_t Code) { return {false, {std::nullopt, Code, 0}}; }
// A run that reaches the deadline with nothing set in End. Rows that need a particular end behind
// the timeout write their own Finish.
const Finish TimesOut{true, {}};

// One scripted run and the verdict expected of it. Rows fill it by position, so a new field
// belongs at the end or every table has to change.
struct Case {
  const char *Name;
  std::vector<std::string> Lines;
  Finish How;
  std::uint32_t LingerMilliseconds = 0;
  Reason Why = Reason::None;
  std::string Detail;
  // Left out means expected to be absent, not unchecked: Check compares the optionals whole, so a
  // verdict that names a signal or a DLL where the row gives none fails.
  std::optional<std::string> Signal = {}, Exception = {}, Dependency = {};
  bool LoaderWentOn = false;
};

// The library the runs are about: a DLL with one TLS callback at 0x1000,
// its entry point at 0x2000 and libfunc at 0x3000.
Image TheLibrary() {
  Image library;
  library.Kind = image::Format::Pe;
  library.IsLibrary = true;
  // The three addresses lie 0x1000 apart so that a frame a little past one of them, such as 0x1010
  // or 0x2010, belongs plainly to the callback or to the entry point.
  library.TlsCallbacks = {0x1000};
  library.EntryPoint = 0x2000;
  library.Exports = {{"libfunc", image::SymbolKind::Function, 0x3000}};
  return library;
}

// A frame in the library at Offset.
Frame InLibrary(std::uint64_t Offset) {
  Frame frame;
  // The directory differs from Judge's /lib/libfunction.dll on purpose: frames are marked as the
  // library's by the file name libfunction.dll, which is all the two paths share.
  frame.Module = "C:\\lib\\libfunction.dll";
  frame.Offset = Offset;
  // The load base is taken as 0x10000000, so offset 0x2010 becomes address 0x10002010. The fault
  // lines in the tables use the same base, which keeps a fault and its top frame at one place.
  frame.Address = 0x10000000 + Offset;
  return frame;
}

// Runs one case through the real supervisor and the real rules: the scripted child is adopted,
// Follow turns its lines into a transcript, and ExplainRun turns that into the verdict. Export and
// Calls stay at Request's defaults, which the expected words take to be libfunc and one call.
Verdict Judge(const Case &C, std::vector<Frame> Frames = {}) {
  const std::string path = "/lib/libfunction.dll";
  const Image library = TheLibrary();
  Request asked;
  // The expected texts say "within 5 seconds", so this number and those words have to change
  // together.
  asked.TimeoutSeconds = 5;
  asked.LingerMilliseconds = C.LingerMilliseconds;
  // Both functions hold library by reference, so it has to outlive the supervisor that calls them.
  // It does so here because it is declared before the supervisor in the same scope.
  LibraryTables tables{[&](std::vector<Frame> &F) {
                         MarkLibraryFrames(F, "libfunction.dll");
                         NameFromExports(F, library.Exports);
                       },
                       [&](const std::vector<Frame> &F) { return InTlsCallback(library, F); }};
  Supervisor supervisor({path, asked.Export, asked.Calls, asked.LingerMilliseconds, false}, asked.TimeoutSeconds,
                        tables);
  // The lines are copied because Check still needs the const case afterwards, while the frames are
  // this call's own and are moved. The empty second argument stands for a worker that is not the
  // host-image one, as in WhereTheHostImageWorkerEndsFirst.
  supervisor.Adopt(std::make_unique<ScriptedChild>(C.Lines, C.How, std::move(Frames)), {});
  std::string error;
  const std::optional<Transcript> run = supervisor.Follow(error);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a Verdict. The failure is recorded, ExplainRun is skipped below, and the caller's
  // checks then see a verdict with only its Export set.
  EXPECT_TRUE(run) << C.Name << ": " << error;
  Verdict v;
  v.Export = asked.Export;
  if (run)
    ExplainRun(v, *run, {path, library, asked});
  return v;
}

// Compares all six fields with EXPECT, so one run of the test shows everything a case got wrong.
// The detail is printed beside a wrong reason, since it tells which rule was taken instead.
void Check(const Case &C, const Verdict &V) {
  EXPECT_EQ(V.Why, C.Why) << C.Name << ": " << V.Detail;
  EXPECT_EQ(V.Detail, C.Detail) << C.Name;
  EXPECT_EQ(V.Signal, C.Signal) << C.Name;
  EXPECT_EQ(V.Exception, C.Exception) << C.Name;
  EXPECT_EQ(V.Dependency, C.Dependency) << C.Name;
  EXPECT_EQ(V.LoaderWentOn, C.LoaderWentOn) << C.Name;
}

// The five lines up to the start of the first call. Tests rely on the count: "call 1" carries
// number 5 when sealed and has index 4 in a script. "initialised" also matters to the words:
// processes left running are then put down to the library or the toolkit, while after "not-needed"
// they are the library's alone.
const std::vector<std::string> Calling = {"image host initialised -", "load", "loaded", "found", "call 1"};

// Lines is taken by value, so extending Calling gives a new script and leaves the shared one as it
// was.
std::vector<std::string> With(std::vector<std::string> Lines, const std::vector<std::string> &More) {
  Lines.insert(Lines.end(), More.begin(), More.end());
  return Lines;
}

// Pins the wording for each way a run can end. The last stage told decides the reason: status 3
// after "call 1" is a crash in the call, status 4 after "load" is a crash in the initialiser.
// Where an exception is expected the line carries bare hex digits, C0000005, and the verdict
// writes 0xC0000005.
TEST(VerdictWords, HowARunEnds) {
  // Some rows differ by one detail that has to be kept. Lingering is told only when "lingered"
  // came: 1500 ms gives "1.500 s", while a linger of 1000 that times out adds no words. "my
  // dll.dll absent" shows that a DLL's name may hold a space, the function being the last word. A
  // delay load that failed during a load which then succeeded must not be blamed for a later
  // C0000005. In a module line, 1 marks Wine's own DLL, and 0 with the given path adds nothing to
  // the verdict.
  const std::vector<Case> cases = {
      {"every call returns", With(Calling, {"result 1 7", "done"}), Closed(0), 0, Reason::None,
       "loaded, resolved libfunc and called it 1 time"},
      {"alive after the linger", With(Calling, {"result 1 7", "done", "lingered"}), Closed(0), 1500, Reason::None,
       "loaded, resolved libfunc and called it 1 time, and the process lived on for 1.500 s after the last call"},
      {"still asleep when the linger's deadline passes", With(Calling, {"result 1 7", "done"}), TimesOut, 1000,
       Reason::None, "loaded, resolved libfunc and called it 1 time"},
      {"a signal in the call", With(Calling, {"signal 11"}), Signalled(11), 0, Reason::CallCrashed,
       "call 1 of libfunc crashed (" + SignalName(11) + ")", SignalName(11)},
      {"an exception in the call", With(Calling, {"exception C0000005"}), Excepted(0xC0000005), 0, Reason::CallCrashed,
       "call 1 of libfunc crashed (exception 0xC0000005)", std::nullopt, "0xC0000005"},
      {"exit in the call", Calling, Closed(3), 0, Reason::CallCrashed,
       "call 1 of libfunc ended the process with exit status 3"},
      {"exit while loading",
       {"image host initialised -", "load"},
       Closed(4),
       0,
       Reason::InitCrashed,
       "the library ended the process with exit status 4 while it was being loaded (in its initialiser or the "
       "loader)"},
      {"a crash after the last call", With(Calling, {"result 1 1", "done"}), Signalled(6), 1000,
       Reason::CrashedAfterCall,
       "the process crashed (" + SignalName(6) +
           ") after the last call of libfunc had returned (a thread the library started, or its clean-up); the host, "
           "which goes on running, ends the same way",
       SignalName(6)},
      {"every call returns, leaving processes running",
       {"image host not-needed -", "load", "loaded", "found", "call 1", "result 1 7", "done"},
       {false, {}, false, {"contain-child", "sleep"}},
       0,
       Reason::None,
       "loaded, resolved libfunc and called it 1 time; it left 2 processes running (contain-child, sleep), which the "
       "probe ended"},
      {"every call returns, leaving processes running where the toolkit was readied",
       With(Calling, {"result 1 7", "done"}),
       {false, {}, false, {"dbus-launch"}},
       0,
       Reason::None,
       "loaded, resolved libfunc and called it 1 time; the library or the host's toolkit left 1 process running "
       "(dbus-launch), which the probe ended"},
      {"a line longer than any the worker writes, after a result",
       With(Calling, {"result 1 7"}),
       {true, {}, true},
       0,
       Reason::ChannelForged,
       "the library wrote into the probe's channel: a line of more than 1 MiB"},
      {"a call that does not return", Calling, TimesOut, 0, Reason::CallTimeout,
       "call 1 of libfunc did not return within 5 seconds; the probe ended it"},
      {"an initialiser that does not return",
       {"image host initialised -", "load"},
       TimesOut,
       0,
       Reason::InitTimeout,
       "loading the library did not finish within 5 seconds (its initialiser does not return); the probe ended it"},
      {"the loader gives up after an exception in the initialiser",
       {"image host initialised -", "load", "load-exception C0000005", "load-failed 1114 refused"},
       Closed(0),
       0,
       Reason::InitCrashed,
       "the library crashed while it was being loaded (exception 0xC0000005 in its initialiser); the loader gave up "
       "on it",
       std::nullopt,
       "0xC0000005"},
      {"a delay-loaded DLL that is nowhere",
       With(Calling, {"delay-load C06D007E gone.dll gone_function", "exception C06D007E"}), Excepted(0xC06D007E), 0,
       Reason::CallCrashed,
       "call 1 of libfunc crashed (exception 0xC06D007E): gone.dll, a delay-loaded DLL, cannot be found; it was "
       "loaded only when its function gone_function was first called",
       std::nullopt, "0xC06D007E", "gone.dll"},
      {"a delay-loaded function that is not there",
       With(Calling, {"delay-load C06D007F my dll.dll absent", "exception C06D007F"}), Excepted(0xC06D007F), 0,
       Reason::CallCrashed,
       "call 1 of libfunc crashed (exception 0xC06D007F): the delay-loaded DLL my dll.dll has no function absent; "
       "the loader found that out only when it was first called",
       std::nullopt, "0xC06D007F", "my dll.dll"},
      {"a delay-loaded function of node.exe that the initialiser calls",
       {"image host initialised -", "load", "delay-load C06D007F node.exe napi_module_register",
        "load-exception C06D007F", "load-failed 317 not found"},
       Closed(0),
       0,
       Reason::InitCrashed,
       "the library crashed while it was being loaded (exception 0xC06D007F in its initialiser); the loader gave up "
       "on it: the delay-loaded DLL node.exe has no function napi_module_register; the library's initialiser called "
       "it, and the loader found that out then; the library is a Node.js addon, which loads only inside Node "
       "(node.exe provides its napi_ functions), not in the host",
       std::nullopt,
       "0xC06D007F",
       "node.exe"},
      {"a delay load the initialiser handled itself, then a crash in the call",
       {"image host initialised -", "load", "delay-load C06D007E gone.dll gone_function", "load-exception C06D007E",
        "loaded", "found", "call 1", "exception C0000005"},
       Excepted(0xC0000005),
       0,
       Reason::CallCrashed,
       "call 1 of libfunc crashed (exception 0xC0000005)",
       std::nullopt,
       "0xC0000005"},
      {"the loader returns the file given",
       With({"image host initialised -", "load", "loaded", "module 0 /lib/libfunction.dll"},
            {"found", "call 1", "result 1 7", "done"}),
       Closed(0), 0, Reason::None, "loaded, resolved libfunc and called it 1 time"},
      {"the loader returns Wine's own DLL of the name under the file's path",
       {"image host initialised -", "load", "loaded", "module 1 /lib/libfunction.dll", "found", "call 1", "result 1 7",
        "done"},
       Closed(0),
       0,
       Reason::None,
       "loaded, resolved libfunc and called it 1 time; for libfunction.dll the loader returned Wine's own "
       "libfunction.dll (a name Wine keeps for its own DLL), under the file's path, not the file given: the host "
       "meets that module's exports and code, not the library's"},
      {"the loader returns a module of the name already in the process",
       {"image host initialised -", "load", "loaded", "module 0 /other/LIBFUNCTION.dll", "found", "call 1",
        "result 1 7", "done"},
       Closed(0),
       0,
       Reason::None,
       "loaded, resolved libfunc and called it 1 time; for libfunction.dll the loader returned /other/LIBFUNCTION.dll, "
       "a module of that name already in the process, not the file given: the host meets that module's exports and "
       "code, not the library's"},
      {"a function Wine has only as a stub", With(Calling, {"stub msvcp140.dll _Fn", "exception 80000100"}),
       Excepted(0x80000100), 0, Reason::CallCrashed,
       "call 1 of libfunc crashed (exception 0x80000100): it called _Fn of msvcp140.dll, which Wine does not "
       "implement (Wine has only a stub of it, which ends the process); Windows has it, so under Windows the call "
       "goes on",
       std::nullopt, "0x80000100", "msvcp140.dll"},
      {"a C++ exception nothing caught", With(Calling, {"thrown std::runtime_error", "signal 6"}), Signalled(6), 0,
       Reason::CallCrashed,
       "call 1 of libfunc crashed (" + SignalName(6) + "): a C++ exception of type std::runtime_error was not caught",
       SignalName(6)},
  };
  // The rows need no frames, so Judge gets none: their verdicts come from the lines and the end
  // alone.
  for (const Case &c : cases)
    Check(c, Judge(c));
}

// Adds fault lines, for which the supervisor asks the child for stacks. What decides is where the
// fault lies and what came after it: the same fault can be nothing, a warning or the verdict
// itself.
TEST(VerdictWords, FaultsTheInspectorSaw) {
  // 0x1010 is just past the TLS callback at 0x1000, and 0x2010 just past the entry point at
  // 0x2000. This is the only difference between the rows where the loader "went on" and the one
  // where the library handled its own exception.
  const std::vector<Frame> inCallback = {InLibrary(0x1010)}, inEntry = {InLibrary(0x2010)};
  // The line that says the load met an exception. It is not enough for a warning by itself: a row
  // with this line and a frame at the entry point expects none.
  const std::string loading = "load-exception C0000005";
  struct Row {
    Case C;
    std::vector<Frame> Frames;
    std::string Warning = {}; // the one warning, if any
  };
  // Traced for the warning rows: load-exception comes, the frame at 0x1010 lies in the callback,
  // then "loaded" follows, so LoaderWentOn is true and the reason stays None. For the faults with
  // code 11, the lines before them choose the words: before "result 1 1" the fault is in the call,
  // after it the fault comes after the last call. With TimesOut the process "did not end"; with
  // status 0 it is still judged a crash.
  const std::vector<Row> rows = {
      // A fault while loading that the library handled itself is no crash.
      {{"a handled fault while loading",
        {"image host initialised -", "load", FaultLine(0xC0000005, 0x10002010), "loaded", "found", "call 1",
         "result 1 1", "done"},
        Closed(0),
        0,
        Reason::None,
        "loaded, resolved libfunc and called it 1 time"},
       inEntry},
      // One in a TLS callback that the loader caught, and went on: the
      // host goes on too, and the fault is a warning; the process lingers
      // after it as after any run.
      {{"a TLS callback crashes and the loader goes on",
        {"image host initialised -", "load", loading, FaultLine(0xC0000005, 0x10001010), "loaded", "found", "call 1",
         "result 1 1", "done", "lingered", "exit"},
        Closed(0),
        1000,
        Reason::None,
        "loaded, resolved libfunc and called it 1 time, and the process lived on for 1.000 s after the last call",
        std::nullopt,
        std::nullopt,
        std::nullopt,
        true},
       inCallback,
       "a TLS callback of libfunction.dll crashed (exception 0xC0000005) while the library was being loaded; the "
       "loader caught it and went on, so the library runs without what that callback should have done"},
      {{"a TLS callback crashes and the loader goes on, no lingering",
        {"image host initialised -", "load", loading, FaultLine(0xC0000005, 0x10001010), "loaded", "found", "call 1",
         "result 1 1", "done", "exit"},
        Closed(0),
        0,
        Reason::None,
        "loaded, resolved libfunc and called it 1 time",
        std::nullopt,
        std::nullopt,
        std::nullopt,
        true},
       inCallback,
       "a TLS callback of libfunction.dll crashed (exception 0xC0000005) while the library was being loaded; the "
       "loader caught it and went on, so the library runs without what that callback should have done"},
      // The same fault outside a callback, which the library handled: none.
      {{"an exception while loading outside any TLS callback",
        {"image host initialised -", "load", loading, FaultLine(0xC0000005, 0x10002010), "loaded", "found", "call 1",
         "result 1 1", "done"},
        Closed(0),
        0,
        Reason::None,
        "loaded, resolved libfunc and called it 1 time"},
       inEntry},
      // A fault after the last call that does not end the process in time.
      {{"faulted after the last call, no end by the deadline",
        With(Calling, {"result 1 1", FaultLine(11, 0x10003010), "done"}), TimesOut, 0, Reason::CrashedAfterCall,
        "the process faulted after the last call of libfunc had returned, and did not end; the probe ended it"},
       inEntry},
      {{"faulted in the call, no end by the deadline", With(Calling, {FaultLine(11, 0x10003010)}), TimesOut, 0,
        Reason::CallCrashed, "the process faulted in call 1 of libfunc, and did not end; the probe ended it"},
       inEntry},
      // Its lingering ran out while the faulted thread was read, and it
      // ended with status 0: the fault is what ends the host.
      {{"a fault after the last call, then status 0", With(Calling, {"result 1 1", FaultLine(11, 0x10003010), "done"}),
        Closed(0), 1000, Reason::CrashedAfterCall,
        "the process crashed (" + SignalName(11) +
            ") after the last call of libfunc had returned (a thread the library started, or its clean-up); the "
            "host, which goes on running, ends the same way",
        SignalName(11)},
       inEntry},
  };
  for (const Row &row : rows) {
    const Verdict v = Judge(row.C, row.Frames);
    Check(row.C, v);
    // Each row with a reason has one faulted thread with one frame, so exactly one frame has to
    // reach the verdict, marked as the library's. In the other rows the fault must not appear as
    // the verdict's crash, even where it becomes a warning.
    if (row.C.Why != Reason::None) {
      // ASSERT, since front() on an empty vector is undefined. It leaves the whole test, so the
      // rows after a failing one are not run.
      ASSERT_EQ(v.Frames.size(), 1u) << row.C.Name;
      EXPECT_TRUE(v.Frames.front().InLibrary) << row.C.Name;
    } else {
      EXPECT_FALSE(v.Crash) << row.C.Name << ": a handled fault is no crash";
    }
    if (row.Warning.empty()) {
      EXPECT_TRUE(v.Warnings.empty()) << row.C.Name;
      continue;
    }
    ASSERT_EQ(v.Warnings.size(), 1u) << row.C.Name;
    const Warning &w = v.Warnings.front();
    EXPECT_EQ(w.What, row.Warning) << row.C.Name;
    // Written out and not taken from the row: the rows that expect a warning all fault with this
    // code.
    EXPECT_EQ(w.Exception, "0xC0000005") << row.C.Name;
    ASSERT_TRUE(w.Crash) << row.C.Name;
    ASSERT_EQ(w.Frames.size(), 1u) << row.C.Name;
    EXPECT_TRUE(w.Frames.front().InLibrary) << row.C.Name;
    // The warning must not change what the host is said to show. Both warning rows tell "result 1
    // 1", so the value shown is 1.
    EXPECT_EQ(HostShows(v), "libfunc returned 1") << row.C.Name << ": the host goes on";
  }
}

TEST(VerdictWords, TheProcesssExit) {
  // Every call returned: the worker tells "exit" and ends as the host
  // ends, with the library loaded. How that end goes is the verdict: a
  // fault or another status is crashed-at-exit, no end in time
  // exit-timeout, and a fault the process went on past (status 0) a
  // warning. The library here is a DLL: its clean-up is DllMain's.
  const std::vector<Frame> inEntry = {InLibrary(0x2010)};
  // Shared by the rows whose process ended. The rows that hang spell the list out themselves,
  // because their text lacks the words "run with the library still loaded".
  const std::string cleanUp =
      "(its DllMain at DLL_PROCESS_DETACH, a TLS callback, a destructor or an atexit handler, run with the library "
      "still loaded)";
  // The "exit" line is what moves a bad end from a forgery to the library's clean-up. Status 3
  // after this script is CrashedAtExit; after the same lines without "exit" it is ChannelForged in
  // LinesTheWorkerDidNotWrite.
  const std::vector<std::string> exiting = With(Calling, {"result 1 1", "done", "exit"});
  struct Row {
    Case C;
    // What the person at the host would see, which says more than the reason does: a crash as the
    // window closes, another exit status, or a hang.
    std::string HostShows;
    std::size_t Warnings = 0;
  };
  // One script, a fault told after "exit" and then status 0, has two verdicts. With code 11
  // nothing handled the signal, so it is CrashedAtExit; with 0xC0000005 the loader caught it, so
  // the run is fine with one warning. The order of lines counts as well: "signal 11" before "exit"
  // is a crash after the call. The shell's status 139 is 128 + 11. A sealed "result 1 5" after
  // "exit" is forged although its token and number are right.
  const std::vector<Row> rows = {
      {{"its exit ends with status 0", exiting, Closed(0), 0, Reason::None,
        "loaded, resolved libfunc and called it 1 time"},
       "libfunc returned 1"},
      {{"a fault at its exit", With(exiting, {FaultLine(0xC0000005, 0x10002010), "exception C0000005"}),
        Excepted(0xC0000005), 0, Reason::CrashedAtExit,
        "every call of libfunc returned, then the library's clean-up at the process's exit " + cleanUp +
            " crashed the process (exception 0xC0000005); the host ends the same way when its window is closed",
        std::nullopt, "0xC0000005"},
       "libfunc returned 1; when its window is closed, it crashes as it ends (exception 0xC0000005, its exit code)"},
      {{"a signal at its exit, after lingering",
        With(Calling, {"result 1 1", "done", "lingered", "exit", FaultLine(11, 0x10002010), "signal 11"}),
        Signalled(11), 1000, Reason::CrashedAtExit,
        "every call of libfunc returned, then the library's clean-up at the process's exit " + cleanUp +
            " crashed the process (" + SignalName(11) + "); the host ends the same way when its window is closed",
        SignalName(11)},
       "libfunc returned 1; when its window is closed, it crashes as it ends (" + SignalName(11) +
           ", exit status 139 in a shell)"},
      // The exit ran on to status 0 while the faulted thread was read: the
      // signal, which nothing of the library's handled, ends the host.
      {{"a signal at its exit, the exit done meanwhile", With(exiting, {FaultLine(11, 0x10002010)}), Closed(0), 0,
        Reason::CrashedAtExit,
        "every call of libfunc returned, then the library's clean-up at the process's exit " + cleanUp +
            " crashed the process (" + SignalName(11) + "); the host ends the same way when its window is closed",
        SignalName(11)},
       "libfunc returned 1; when its window is closed, it crashes as it ends (" + SignalName(11) +
           ", exit status 139 in a shell)"},
      {{"another status at its exit", exiting, Closed(3), 0, Reason::CrashedAtExit,
        "every call of libfunc returned, then the library's clean-up at the process's exit " + cleanUp +
            " ended the process with exit status 3; the host ends the same way when its window is closed"},
       "libfunc returned 1; when its window is closed, it ends with exit status 3, not 0"},
      {{"its exit does not finish", exiting, TimesOut, 0, Reason::ExitTimeout,
        "every call of libfunc returned, but the process's exit did not finish within 5 seconds: the library's "
        "clean-up (its DllMain at DLL_PROCESS_DETACH, a TLS callback, a destructor or an atexit handler) does not "
        "return; the probe ended it"},
       "libfunc returned 1; when its window is closed, it does not end: its process hangs at exit"},
      {{"a fault at its exit, and no end", With(exiting, {FaultLine(0xC0000005, 0x10002010)}), TimesOut, 0,
        Reason::CrashedAtExit,
        "the process faulted at its exit, after every call of libfunc had returned, in the library's clean-up (its "
        "DllMain at DLL_PROCESS_DETACH, a TLS callback, a destructor or an atexit handler), and did not end; the "
        "probe ended it"},
       "libfunc returned 1; when its window is closed, it faults as it ends, and then hangs"},
      // The loader caught it and the process ended with status 0, as the
      // host's does: a warning.
      {{"a fault at its exit that the process went on past", With(exiting, {FaultLine(0xC0000005, 0x10002010)}),
        Closed(0), 0, Reason::None, "loaded, resolved libfunc and called it 1 time"},
       "libfunc returned 1",
       1},
      // A thread's fault before the exit is a crash after the call, as ever.
      {{"a fault before the exit line", With(Calling, {"result 1 1", "done", "signal 11", "exit"}), Signalled(11), 0,
        Reason::CrashedAfterCall,
        "the process crashed (" + SignalName(11) +
            ") after the last call of libfunc had returned (a thread the library started, or its clean-up); the "
            "host, which goes on running, ends the same way",
        SignalName(11)},
       "libfunc returned 1, then it ends soon after"},
      // The exit is the worker's last line: what follows but a fault is
      // the library's.
      {{"a line after the exit", With(exiting, {"result 1 5"}), Closed(0), 0, Reason::ChannelForged,
        "the library wrote into the probe's channel: it said \"done\", then \"result 1 5\""},
       "what the probe cannot tell: the library wrote into the probe's channel, so nothing it told stands"},
  };
  for (const Row &row : rows) {
    // One stack serves all rows, since the place of the fault is the same in each: the entry
    // point, where a DLL's clean-up runs.
    const Verdict v = Judge(row.C, inEntry);
    Check(row.C, v);
    EXPECT_EQ(HostShows(v), row.HostShows) << row.C.Name;
    EXPECT_EQ(v.Warnings.size(), row.Warnings) << row.C.Name;
    // Signalled and Excepted leave the status at 0, so their rows are checked here as well as the
    // one that ran on to status 0. Closed(3) is left out: no fault was told there, so there is no
    // place to show.
    if (row.C.Why == Reason::CrashedAtExit && row.C.How.End.Status == 0) {
      ASSERT_EQ(v.Frames.size(), 1u) << row.C.Name << ": where it faulted";
      EXPECT_TRUE(v.Frames.front().InLibrary) << row.C.Name;
    }
    // A fault that was got past keeps its frames in the warning and not in the verdict, whose
    // Crash has to stay empty because the host ends well too.
    if (row.Warnings == 1) {
      const Warning &w = v.Warnings.front();
      EXPECT_EQ(w.What, "the process faulted (exception 0xC0000005) at its exit, in the library's clean-up (its "
                        "DllMain at DLL_PROCESS_DETACH, a TLS callback, a destructor or an atexit handler), and went "
                        "on past it: the fault was caught, and the process ended with status 0, as the host's does "
                        "when its window is closed")
          << row.C.Name;
      ASSERT_EQ(w.Frames.size(), 1u) << row.C.Name;
      EXPECT_FALSE(v.Crash) << row.C.Name << ": the verdict is the host's, ok";
    }
  }
}

// The rules go from the single line to the whole run: a line needs the token, the next number and
// a form the worker writes, and then the end has to fit the last line told. A row breaks one of
// these, or comes close and is still accepted.
TEST(VerdictWords, LinesTheWorkerDidNotWrite) {
  // Code of the library's can write into the channel; its lines lack the
  // run's token, or repeat a number, or belie how the worker ends. None of
  // what the channel told stands then: no result of it is reported.
  const std::string forged = "the library wrote into the probe's channel: ";
  // Ends in "done" without "exit", so the worker is expected to end at once with status 0. These
  // cases keep the linger at 0 for that reason: with a linger, a signal after "done" is a crash
  // after the call, as HowARunEnds shows.
  const std::vector<std::string> returned = With(Calling, {"result 1 7", "done"});
  // Calling uses numbers 1 to 5. The line with another token carries 6, the number that is due, so
  // the token alone condemns it; the one with the right token carries 5 and fails as a repeat, and
  // 4000000000 fails as too far ahead. With several forged lines the first is the one quoted.
  // Quoted text is escaped, so a carriage return becomes \x0d, the escape character \x1b and a
  // quotation mark \x22, and a library cannot drive the reader's terminal.
  const std::vector<Case> cases = {
      {"a result and done without the token", With(Calling, {Unsealed("result 1 42"), Unsealed("done")}), Closed(0), 0,
       Reason::ChannelForged, forged + "a line without the run's token: \"result 1 42\""},
      {"the whole run without the token, the library never called",
       {Unsealed("image host initialised -"), Unsealed("load"), Unsealed("result 1 42"), Unsealed("done")},
       Closed(0),
       0,
       Reason::ChannelForged,
       forged + "a line without the run's token: \"image host initialised -\""},
      {"another token", With(Calling, {Unsealed(Seal(std::string(TokenDigits, 'd'), 6, "result 1 42"))}), Closed(0), 0,
       Reason::ChannelForged,
       forged + "a line without the run's token: \"" + std::string(TokenDigits, 'd') + " 6 result 1 42\""},
      {"a line's number told twice", With(Calling, {Unsealed(Seal(ScriptToken, 5, "result 1 42")), "done"}), Closed(0),
       0, Reason::ChannelForged, forged + "line 5 came twice: \"result 1 42\""},
      {"a line's number far ahead", With(Calling, {Unsealed(Seal(ScriptToken, 4000000000u, "result 1 42")), "done"}),
       Closed(0), 0, Reason::ChannelForged, forged + "line 4000000000 came out of turn: \"result 1 42\""},
      {"a sealed line the worker does not write", With(Calling, {"result one"}), Closed(0), 0, Reason::ChannelForged,
       forged + "a line the worker does not write: \"result one\""},
      {"control characters in a forged line", With(Calling, {Unsealed("done\r\x1b[2J\"")}), Closed(0), 0,
       Reason::ChannelForged, forged + "a line without the run's token: \"done\\x0d\\x1b[2J\\x22\""},
      {"done, then another status", returned, Closed(3), 0, Reason::ChannelForged,
       forged + "it said \"done\", then exited with status 3"},
      {"done, then a signal", returned, Signalled(11), 0, Reason::ChannelForged,
       forged + "it said \"done\", then was killed by " + SignalName(11)},
      {"done, then an exception", returned, Excepted(0xC0000005), 0, Reason::ChannelForged,
       forged + "it said \"done\", then ended by exception 0xC0000005"},
      {"done, then no end", returned, Finish{true, {9, std::nullopt, 0}}, 0, Reason::ChannelForged,
       forged + "it said \"done\", then did not end"},
      // It ended with status 0, and a process it started holds the channel
      // open: the end it told.
      {"done, then the channel held open", returned, Finish{true, {std::nullopt, std::nullopt, 0}}, 0, Reason::None,
       "loaded, resolved libfunc and called it 1 time"},
      {"a line after done", With(returned, {"result 1 42"}), Closed(0), 0, Reason::ChannelForged,
       forged + "it said \"done\", then \"result 1 42\""},
      {"lingered, then another status", With(returned, {"lingered"}), Closed(1), 1000, Reason::ChannelForged,
       forged + "it said \"lingered\", then exited with status 1"},
      {"no export, then another status",
       {"image host initialised -", "load", "loaded", "no-export"},
       Closed(9),
       0,
       Reason::ChannelForged,
       forged + "it said \"no-export\", then exited with status 9"},
      // A thread of the library's that crashes between the last line and
      // the worker's end is a crash, told as one, not a forgery.
      {"a signal told after done", With(returned, {"signal 11"}), Signalled(11), 0, Reason::CrashedAfterCall,
       "the process crashed (" + SignalName(11) +
           ") after the last call of libfunc had returned (a thread the library started, or its clean-up); the host, "
           "which goes on running, ends the same way",
       SignalName(11)},
  };
  for (const Case &c : cases) {
    const Verdict v = Judge(c);
    Check(c, v);
    // Calling is honest up to "call 1", and some rows tell a proper "result 1 7" before the
    // forgery. That result has to go too, since nothing tells which lines to believe once one was
    // forged.
    if (c.Why == Reason::ChannelForged) {
      EXPECT_TRUE(v.Results.empty()) << c.Name;
      EXPECT_FALSE(v.Crash) << c.Name;
      EXPECT_EQ(HostShows(v),
                "what the probe cannot tell: the library wrote into the probe's channel, so nothing it told stands")
          << c.Name;
    }
  }
}

// Checks the deadlines the supervisor passes to each read, not how long it waits. A library that
// could write lines might otherwise keep a run alive for ever by repeating them.
TEST(VerdictWords, NoLineExtendsADeadline) {
  // A call's deadline runs from its start, a fault's inspection has its
  // time once: a call told again, a result, a load told again or a fault
  // told again sets none of them back.
  Supervisor supervisor({"/lib/libfunction.so", "libfunc", 1, 0, false}, 5, {});
  // Twelve lines: 0 to 4 are Calling, 5 to 8 try to set the call's deadline back, 9 is the first
  // fault, and 10 and 11 repeat it.
  const std::vector<std::string> lines = With(Calling, {"call 1", "load", "result 1 1", "call 1", FaultLine(11, 0x10),
                                                        FaultLine(11, 0x10), FaultLine(11, 0x10)});
  auto child = std::make_unique<ScriptedChild>(lines, TimesOut, std::vector<Frame>{});
  // Adopt takes the child over, so this plain pointer is kept to read its record afterwards. It is
  // good only while the supervisor holds the child, which is why the supervisor has to outlive the
  // checks below.
  ScriptedChild *script = child.get();
  supervisor.Adopt(std::move(child), {});
  std::string error;
  ASSERT_TRUE(supervisor.Follow(error));
  // Read i is made once lines 0..i-1 are in: the call started at line 4,
  // the first fault is line 9.
  const auto &deadlines = script->Deadlines;
  // Twelve lines make at least thirteen reads, the last of them finding the script at its end.
  // Without this check the indexes below could run past the vector.
  ASSERT_GE(deadlines.size(), lines.size() + 1);
  ASSERT_TRUE(deadlines[5]);
  // Deadline 5 is the first made after the call began. Reads 6 to 9 follow the repeated call, the
  // load, the result and the next repeat; read 9 is the one that fetches the first fault, so it
  // still has the call's deadline.
  for (std::size_t i = 6; i <= 9; ++i) {
    ASSERT_TRUE(deadlines[i]) << "read " << i;
    // Compared for exact equality: a deadline worked out anew from the present time would come out
    // a little later, which a tolerance would hide.
    EXPECT_EQ(*deadlines[i], *deadlines[5]) << "read " << i;
  }
  // From here on the inspection's deadline holds. It is not compared with the call's, only with
  // the reads after it.
  ASSERT_TRUE(deadlines[10]);
  // Up to and including lines.size(): reads 11 and 12 come after the two repeated faults, 12 being
  // the read that times out.
  for (std::size_t i = 11; i <= lines.size(); ++i) {
    ASSERT_TRUE(deadlines[i]) << "read " << i;
    EXPECT_EQ(*deadlines[i], *deadlines[10]) << "read " << i;
  }
}

TEST(VerdictWords, WhereTheHostImageWorkerEndsFirst) {
  // A host-image worker that ended before it told its image: the probe
  // turns to its bare one; a bare one that does the same is the probe's
  // own failure.
  for (const bool host : {true, false}) {
    Supervisor supervisor({"/lib/libfunction.so", "libfunc", 1, 0, false}, 5, {});
    // An empty script closes the channel at the first read, before any line about the image, which
    // is how a worker that could not start looks to the supervisor.
    supervisor.Adopt(std::make_unique<ScriptedChild>(std::vector<std::string>{}, Closed(127), std::vector<Frame>{}),
                     host ? "/opt/probe-worker" : "");
    std::string error;
    const std::optional<Transcript> run = supervisor.Follow(error);
    if (host) {
      // Follow succeeds here and gives a transcript that says DidNotStart, with the status kept,
      // so that the caller can choose to try the bare worker. For the bare one there is nothing
      // left to try, so Follow fails and fills in the error.
      ASSERT_TRUE(run);
      EXPECT_EQ(run->End, Ending::DidNotStart);
      EXPECT_EQ(run->How.Status, 127);
    } else {
      EXPECT_FALSE(run);
      EXPECT_EQ(error, "the worker process ended before it started loading (status 127)");
    }
  }
}

// Calls the two explaining functions directly, without a supervisor, because a missing or unusable
// export is known from the image alone. The export's name is Request's default, libfunc.
TEST(VerdictWords, MissingExports) {
  const std::string path = "/nowhere/libfunction.dll";
  Request asked;
  struct Row {
    const char *Name;
    Image Library;
    std::string Detail;
  };
  Image none;
  none.Kind = image::Format::Pe;
  // Copied from none, so it is a PE image without named exports and differs from it in the
  // ordinals alone.
  Image ordinals = none;
  // One entry for each ordinal, with a gap in the middle: the verdict has to say 2 functions, the
  // entries that are present, and not 3, the length of the table.
  ordinals.OrdinalPresent = {true, false, true};
  Image nearMiss;
  // Two names close to libfunc in different ways: one differs only in case, the other has the
  // underscore and @0 of a decorated stdcall name. The second is why the verdict has to mention
  // --kill-at, the linker option that drops the @ suffix.
  nearMiss.Exports = {{"LibFunc", image::SymbolKind::Function, 0x1000},
                      {"_libfunc@0", image::SymbolKind::Function, 0x1000}};
  const std::vector<Row> rows = {
      {"a DLL with no exports", none, "libfunction.dll exports nothing: it has no exported functions at all"},
      {"exports by ordinal only", ordinals,
       "libfunction.dll exports 2 functions by ordinal only, none by name, and the host looks libfunc up by its "
       "name"},
  };
  for (const Row &row : rows) {
    Verdict v;
    v.Export = asked.Export;
    ExplainNoExport(v, {path, row.Library, asked});
    EXPECT_EQ(v.Why, Reason::NoExport) << row.Name;
    EXPECT_EQ(v.Detail, row.Detail) << row.Name;
  }
  Verdict v;
  v.Export = asked.Export;
  ExplainNoExport(v, {path, nearMiss, asked});
  EXPECT_EQ(v.Why, Reason::NoExport);
  // rfind with position 0 tests only whether the text starts so. What follows is the list of
  // exports and advice, of which just the part that matters is looked for on the next line.
  EXPECT_EQ(v.Detail.rfind("libfunction.dll has no export named libfunc; it exports ", 0), 0u) << v.Detail;
  EXPECT_NE(v.Detail.find("-Wl,--kill-at"), std::string::npos) << "a decorated near miss names the fix: " << v.Detail;
  EXPECT_FALSE(v.NearMisses.empty());

  Verdict variable;
  variable.Export = asked.Export;
  // The image with no exports will do here, since the words depend on the path and the export's
  // name.
  ExplainNotCode(variable, {path, none, asked});
  EXPECT_EQ(variable.Why, Reason::NotAFunction);
  EXPECT_EQ(variable.Detail, "libfunc in libfunction.dll is not a function: it lies outside the library's code (an "
                             "exported variable), so calling it would crash");
}

// The probe names signals from a table of its own (sigabbrev_np is newer
// than the oldest glibc it runs on); where the C library has that call, the
// two agree on every signal number, the real-time ones included.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
TEST(SignalNames, AreTheCLibrarysAbbreviations) {
  // Runs from 0, which is no signal, to beyond the last real-time one, so numbers without a name
  // are compared as well.
  for (int number = 0; number < 70; ++number) {
    const char *name = sigabbrev_np(number);
    // sigabbrev_np gives the name without SIG, so 11 comes as "SEGV", and null where there is no
    // abbreviation; SignalName then has to say "signal" and the number.
    EXPECT_EQ(SignalName(number), name ? std::string("SIG") + name : "signal " + std::to_string(number)) << number;
  }
}
#endif

} // namespace

// ---- Memcheck's findings made the verdict's (--memcheck) -------------------

namespace {

// Line does two jobs: with a number the frame gets the source file too, and with 0 it has neither,
// like code without debug information. A verdict can say lib.c:7 only for the first sort.
probe::Frame At(const std::string &Module, const std::string &Symbol, std::uint64_t Address, std::uint32_t Line = 0) {
  probe::Frame frame;
  frame.Module = Module;
  frame.Symbol = Symbol;
  frame.Address = Address;
  frame.File = Line ? "/src/lib.c" : "";
  frame.Line = Line;
  return frame;
}

// Has to stand before the frames below. Objects in one file are initialised in order, and Own is
// built from this string.
const std::string Library = "/opt/app/libfunction.so";
const probe::Frame Malloc = At("/usr/libexec/valgrind/vgpreload_memcheck-amd64-linux.so", "malloc", 0x10);
const probe::Frame Own = At(Library, "libfunc", 0x20, 7);
// In the library's own directory, /opt/app, but another file. An error here still counts as the
// library's side of things, while Gtk and SystemNeighbour, in the system's directory, are the ones
// to be left out.
const probe::Frame Beside = At("/opt/app/libhelper.so", "helper_make", 0x30, 3);
const probe::Frame Gtk = At("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0", "gtk_init", 0x40);
const probe::Frame SystemNeighbour = At("/usr/lib/x86_64-linux-gnu/libglib-2.0.so.0", "g_malloc", 0x50);

probe::MemcheckError Error(const std::string &Kind, std::vector<probe::Frame> Stack,
                           std::vector<probe::MemcheckError::Aside> Asides = {}) {
  probe::MemcheckError error;
  error.Kind = Kind;
  // Only the invalid read states a size in its message. For the other kinds the size can come only
  // from the block described in an aside, and the expected sizes below show which was used.
  error.What = Kind == "InvalidRead" ? "Invalid read of size 4" : "x";
  error.Stack = std::move(Stack);
  error.Asides = std::move(Asides);
  return error;
}

// Makes one leak record as a check during the run would give it. AfterCall is the call the check
// followed, and is 0 where AtEnd says it was the check at the end. The bytes are the total lost so
// far, not what the last call added.
probe::MemcheckError Loss(std::uint64_t Bytes, std::uint32_t AfterCall, bool AtEnd,
                          std::vector<probe::Frame> Stack = {Malloc, Own}) {
  probe::MemcheckError loss = Error("Leak_DefinitelyLost", std::move(Stack));
  loss.LeakedBytes = Bytes;
  // Blocks of 16 bytes, so 1024 bytes are 64 blocks and a loss of 0 has none.
  loss.LeakedBlocks = Bytes / 16;
  loss.AfterCall = AfterCall;
  loss.AtEnd = AtEnd;
  return loss;
}

} // namespace

// Checks how memcheck's kinds are renamed by what its asides say of the block. An invalid read or
// write becomes use-after-free, and an invalid free double-free, when the block was freed before;
// otherwise they keep a name of their own.
TEST(ProbeMemory, ErrorsAreTheLibrarysAndNamedByWhatTheBlockWent) {
  // The address is read from this text, and so is the block's size of 16. A write to the block has
  // no size in its own message and gets 16; a read says 4 itself, and that goes before the
  // block's.
  const probe::MemcheckError::Aside freed{"Address 0x4a8f040 is 4 bytes inside a block of size 16 free'd",
                                          {At("", "free", 1), Own}};
  const probe::MemcheckError::Aside allocated{"Block was alloc'd at", {Malloc, Own}};
  const probe::MemcheckError::Aside after{"Address 0x4a8f050 is 0 bytes after a block of size 16 alloc'd",
                                          {Malloc, Own}};
  // The null-pointer row is a trap for a search by words: its aside holds "free'd" within
  // "(recently) free'd" although no block was freed, so it has to stay invalid-write. An unknown
  // kind is kept, with its name turned from SomeNewKind to some-new-kind.
  const struct {
    const char *Name;
    probe::MemcheckError Found;
    const char *Kind; // null: left out, as the system's
    std::optional<std::uint64_t> Address, Size;
    bool HasFreed, HasAllocated;
  } cases[] = {
      {"a read past a block", Error("InvalidRead", {Own}, {after}), "invalid-read", 0x4a8f050, 4, false, true},
      {"a read of a freed block", Error("InvalidRead", {Own}, {freed, allocated}), "use-after-free", 0x4a8f040, 4, true,
       true},
      {"a write of a freed block", Error("InvalidWrite", {Own}, {freed, allocated}), "use-after-free", 0x4a8f040, 16,
       true, true},
      {"a free of a freed block", Error("InvalidFree", {At("", "free", 1), Own}, {freed, allocated}), "double-free",
       0x4a8f040, 16, true, true},
      {"a write through a null pointer: in no block, freed or not",
       Error("InvalidWrite", {Own}, {{"Address 0x0 is not stack'd, malloc'd or (recently) free'd", {}}}),
       "invalid-write", 0, std::nullopt, false, false},
      {"a free of no block", Error("InvalidFree", {At("", "free", 1), Own}), "invalid-free", std::nullopt, std::nullopt,
       false, false},
      {"a delete of a malloc'd block", Error("MismatchedFree", {Own}, {allocated}), "mismatched-free", std::nullopt,
       std::nullopt, false, true},
      {"a branch on an uninitialised value",
       Error("UninitCondition", {Own}, {{"Uninitialised value was created by a heap allocation", {Malloc, Own}}}),
       "uninitialised-condition", std::nullopt, std::nullopt, false, true},
      {"a kind this table does not know", Error("SomeNewKind", {Own}), "some-new-kind", std::nullopt, std::nullopt,
       false, false},
      {"in a library of the library's own, beside it", Error("InvalidRead", {Beside}), "invalid-read", std::nullopt, 4,
       false, false},
      {"in the toolkit's start-up, no frame of the library's", Error("UninitCondition", {Gtk}), nullptr, std::nullopt,
       std::nullopt, false, false},
  };
  for (const auto &c : cases) {
    probe::MemcheckOutput output;
    output.Errors.push_back(c.Found);
    output.Finished = true;
    const probe::MemoryFindings found = probe::MemcheckFindings(output, Library, 1);
    // An error that is left out is still counted, so a kept one gives 0 here and the toolkit's
    // gives 1.
    EXPECT_EQ(found.Elsewhere, c.Kind ? 0u : 1u) << c.Name;
    ASSERT_EQ(found.Errors.size(), c.Kind ? 1u : 0u) << c.Name;
    if (!c.Kind)
      continue;
    const probe::MemoryError &error = found.Errors[0];
    EXPECT_EQ(error.Kind, c.Kind) << c.Name;
    EXPECT_EQ(error.Address, c.Address) << c.Name;
    EXPECT_EQ(error.Size, c.Size) << c.Name;
    EXPECT_EQ(!error.Freed.empty(), c.HasFreed) << c.Name;
    EXPECT_EQ(!error.Allocated.empty(), c.HasAllocated) << c.Name;
    // The mark is for the judged library alone. The error in libhelper.so is kept among the
    // findings, yet its frame must not be marked.
    EXPECT_EQ(error.Stack.back().InLibrary, error.Stack.back().Module == Library) << c.Name;
  }
}

// Which leaks are kept and how growth is worked out are separate matters: the amount is that of
// the last check, the growth comes from the checks made after calls.
TEST(ProbeMemory, LeaksAreTheLastChecksAndGrowPerCallBetweenTheFirstAndLast) {
  const struct {
    const char *Name;
    std::vector<probe::MemcheckError> Found;
    std::uint32_t Calls;
    bool Finished;
    std::vector<std::uint64_t> Bytes; // the leaks kept
    // Growth is the difference between the checks after the first and the last call, shared over
    // the calls between. In the first row that is (2048 - 0) / 2 = 1024, in the second (3072 -
    // 1024) / 2 = 1024, though no check after call 2 is listed. Equal amounts, a single call, or a
    // run cut short before its last call give none.
    std::optional<std::uint64_t> PerCall;
  } cases[] = {
      {"the same each call, counted one check late (a pointer left in a register)",
       {Loss(0, 1, false), Loss(1024, 2, false), Loss(2048, 3, false), Loss(3072, 0, true)},
       3,
       true,
       {3072},
       1024},
      {"counted as it is lost",
       {Loss(1024, 1, false), Loss(3072, 3, false), Loss(3072, 0, true)},
       3,
       true,
       {3072},
       1024},
      {"once, at the first call only",
       {Loss(512, 1, false), Loss(512, 2, false), Loss(512, 0, true)},
       2,
       true,
       {512},
       std::nullopt},
      {"one call: no growth to tell", {Loss(512, 1, false), Loss(512, 0, true)}, 1, true, {512}, std::nullopt},
      {"freed by the end: nothing lost", {Loss(512, 1, false), Loss(1024, 2, false)}, 2, true, {}, std::nullopt},
      {"cut short: the last check after a call",
       {Loss(512, 1, false), Loss(1024, 2, false)},
       3,
       false,
       {1024},
       std::nullopt},
      {"the system's own, no frame of the library's",
       {Loss(4096, 0, true, {Malloc, SystemNeighbour, Gtk})},
       1,
       true,
       {},
       std::nullopt},
      {"greatest first",
       {Loss(16, 0, true), Loss(4096, 0, true, {Malloc, Beside, Own})},
       1,
       true,
       {4096, 16},
       std::nullopt},
  };
  for (const auto &c : cases) {
    probe::MemcheckOutput output;
    output.Errors = c.Found;
    output.Finished = c.Finished;
    // The number of calls asked for is needed beside the output: in the row that was cut short, 3
    // were asked for but the checks stop after call 2, so no growth is told.
    const probe::MemoryFindings found = probe::MemcheckFindings(output, Library, c.Calls);
    std::vector<std::uint64_t> bytes;
    // The order is kept, since the rows also check that the greatest leak comes first whatever
    // order memcheck told them in.
    for (const probe::Leak &leak : found.Leaks)
      bytes.push_back(leak.Bytes);
    EXPECT_EQ(bytes, c.Bytes) << c.Name;
    if (!found.Leaks.empty()) {
      EXPECT_EQ(found.Leaks[0].PerCall, c.PerCall) << c.Name;
    }
    // A note comes exactly when memcheck did not finish, to tell that the findings may be
    // incomplete.
    EXPECT_EQ(found.Note.has_value(), !c.Finished) << c.Name;
  }
}

// The order of weight is a crash, then a memory error, then a leak. Findings are built by hand
// here, so the marks that MemcheckFindings would set have to be set by hand as well.
TEST(ProbeMemory, TheVerdictNamesTheFirstFindingAndKeepsAWorseReason) {
  probe::MemoryFindings leaks;
  leaks.Checker = "memcheck";
  // 3 MiB lost in 3 blocks, growing by 1 << 20 = 1,048,576 bytes a call, which is the figure the
  // verdict shows with its separators, not the total.
  probe::Leak leak{3u << 20, 3, "definite", 1u << 20, {Malloc, Own}};
  // Index 1 is Own. The place named is the library's frame and not malloc on top of it, which
  // gives lib.c:7.
  leak.Stack[1].InLibrary = true;
  leaks.Leaks.push_back(leak);
  probe::Verdict ok;
  probe::JudgeMemory(ok, leaks, "libfunc");
  EXPECT_EQ(ok.Why, probe::Reason::Leaked);
  EXPECT_EQ(ok.Detail, "libfunc leaks 1,048,576 bytes a call, allocated at lib.c:7");
  EXPECT_EQ(probe::ExitCode(probe::OutcomeOf(ok.Why)), 8);

  // Still holds the leak, so the error has to win over it and not merely stand alone.
  probe::MemoryFindings both = leaks;
  both.Errors.push_back({"invalid-write", "Invalid write of size 1", 0x10, 1, {Own}, {}, {}});
  both.Errors[0].Stack[0].InLibrary = true;
  probe::Verdict errors;
  probe::JudgeMemory(errors, both, "libfunc");
  EXPECT_EQ(errors.Why, probe::Reason::MemoryError);
  EXPECT_EQ(errors.Detail, "memcheck found invalid-write at lib.c:7 (Invalid write of size 1)");

  // A crash says more than what memcheck saw before it: its reason stays,
  // the findings go with it.
  probe::Verdict crashed;
  crashed.Why = probe::Reason::CallCrashed;
  crashed.Detail = "libfunc crashed";
  probe::JudgeMemory(crashed, both, "libfunc");
  EXPECT_EQ(crashed.Why, probe::Reason::CallCrashed);
  EXPECT_EQ(crashed.Detail, "libfunc crashed");
  ASSERT_TRUE(crashed.Memory);
  EXPECT_EQ(crashed.Memory->Errors.size(), 1u);
}
