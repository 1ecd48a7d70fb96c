// The worker's lines to the probe, one per step (one row of PROBE_EVENTS
// each), and the request the probe starts the worker with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace probe {

// What the worker is asked to do: load Path, resolve Export, call it Calls
// times, telling each step on its channel (worker.h), then stay alive for
// LingerMilliseconds. Toolkit: take the host's start-up steps first (its
// program name, locale and toolkit); the probe always asks for them, as the
// host takes them whatever the library uses.
struct WorkerRequest {
  std::string Path;
  std::string Export;
  std::uint32_t Calls = 0;
  std::uint32_t LingerMilliseconds = 0;
  bool Toolkit = true;
  // Run under Valgrind's memcheck: how the probe starts the worker, not a
  // part of its command line (the worker asks Valgrind itself whether it
  // runs under it).
  bool Memcheck = false;
  // Set in the worker's environment, not on its command line: "NAME=VALUE",
  // each in place of the probe's own NAME (LD_PRELOAD: before it). A
  // sanitizer's runtime and its options.
  std::vector<std::string> Environment = {};
};

// The word that starts the worker's command line: the probe itself (its
// bare image) and probe-worker take it.
inline constexpr char WorkerMode[] = "--worker";

// The worker's command line after its mode word, the same on every system:
//   CHANNEL PATH EXPORT CALLS LINGER-MILLISECONDS TOOLKIT
// CHANNEL the descriptor or handle of its channel, PATH and EXPORT in hex
// (HexBytes: no quoting can go wrong), TOOLKIT 1 or 0.
std::vector<std::string> EncodeRequest(std::uint64_t Channel, const WorkerRequest &Request);
// Null for arguments the probe did not write.
std::optional<WorkerRequest> DecodeRequest(const std::vector<std::string> &Arguments, std::uint64_t &Channel);

// What follows an event's word on its line: Number in decimal or as eight
// hex digits (HexCode), Value in decimal, Text to the end of the line.
enum class EventFields { None, Number, Hex, Text, NumberAndText, HexAndText, NumberAndValue };

// The events, in the order a run tells them: the enumerator, its word on
// the line, its fields, and what Number, Value and Text hold for it.
#define PROBE_EVENTS(X)                                                                                                \
  /* First: the process image the library meets; Text "KIND TOOLKIT LIBRARIES" (EncodeImage). */                       \
  X(Image, "image", Text)                                                                                              \
  /* The loader is about to take the library. */                                                                       \
  X(Load, "load", None)                                                                                                \
  /* The loader refused it: Number its error code, Text its message. */                                                \
  X(LoadFailed, "load-failed", NumberAndText)                                                                          \
  /* An exception raised while the library's initialiser ran: Number its code. */                                      \
  X(LoadException, "load-exception", Hex)                                                                              \
  /* The library is loaded. */                                                                                         \
  X(Loaded, "loaded", None)                                                                                            \
  /* The library has no such export. */                                                                                \
  X(NoExport, "no-export", None)                                                                                       \
  /* The export lies outside executable code. */                                                                       \
  X(NotCode, "not-code", None)                                                                                         \
  /* The export is a function. */                                                                                      \
  X(Resolved, "found", None)                                                                                           \
  /* A call is about to be made: Number the call, from 1. */                                                           \
  X(Call, "call", Number)                                                                                              \
  /* A call returned: Number the call, Value what it returned. */                                                      \
  X(Result, "result", NumberAndValue)                                                                                  \
  /* Every call returned. */                                                                                           \
  X(Done, "done", None)                                                                                                \
  /* The worker is alive still after the linger. */                                                                    \
  X(Lingered, "lingered", None)                                                                                        \
  /* Windows, a crash: Number the exception's code. */                                                                 \
  X(Exception, "exception", Hex)                                                                                       \
  /* POSIX, a crash, told before it ends the worker: Number the signal. */                                             \
  X(Signal, "signal", Number)                                                                                          \
  /* The fault handler holds the crashed thread: Text the fault's fields (DecodeFault). */                             \
  X(Fault, "fault", Text)                                                                                              \
  /* The worker stopped at the probe's asking: Text the pause's fields (DecodePause). */                               \
  X(Paused, "paused", Text)                                                                                            \
  /* A delay-loaded DLL or function is missing: Number the exception's code, Text "DLL FUNCTION". */                   \
  X(DelayLoad, "delay-load", HexAndText)                                                                               \
  /* A function Wine has only as a stub was called: Text "DLL FUNCTION". */                                            \
  X(Stub, "stub", Text)                                                                                                \
  /* A C++ exception that nothing caught: Text its type. */                                                            \
  X(Thrown, "thrown", Text)                                                                                            \
  /* After loaded: the module the loader returned; Number 1 where it is one of Wine's own DLLs, Text its path. */      \
  X(Module, "module", NumberAndText)                                                                                   \
  /* The worker ends as the host does, the library still loaded: its clean-up at exit runs now. */                     \
  X(Exit, "exit", None)

#define PROBE_EVENT_ENUMERATOR(Value, ...) Value,
enum class Event { PROBE_EVENTS(PROBE_EVENT_ENUMERATOR) };
#undef PROBE_EVENT_ENUMERATOR

// One row of PROBE_EVENTS, indexed by its Event.
struct EventRow {
  Event What;
  const char *Word;
  EventFields Has;
};

#define PROBE_EVENT_ROW(Value, Word, Has) EventRow{Event::Value, Word, EventFields::Has},
inline constexpr EventRow EventRows[] = {PROBE_EVENTS(PROBE_EVENT_ROW)};
#undef PROBE_EVENT_ROW

// What the line of What carries.
inline constexpr const EventRow &RowOf(Event What) { return EventRows[static_cast<std::size_t>(What)]; }

// A line of the worker's: Number, Value and Text as its row in PROBE_EVENTS
// says, zero or empty where it says nothing.
struct Message {
  Message() = default;
  Message(Event What_, std::uint32_t Number_ = 0, std::int32_t Value_ = 0, std::string Text_ = {})
      : What(What_), Number(Number_), Value(Value_), Text(std::move(Text_)) {}

  Event What = Event::Load;
  std::uint32_t Number = 0;
  std::int32_t Value = 0;
  std::string Text;
};

// One line, without its end; control characters in Text become spaces.
std::string Encode(const Message &Line);
// Null for a line that is none of the worker's.
std::optional<Message> Decode(std::string_view Line);

// Every line of the worker's is sealed: it starts with the run's token and
// its own number in the run, from 1:
//   TOKEN NUMBER EVENT...
// The token is TokenDigits lower-case hex digits the probe draws at random
// for each run and hands the worker out of the library's sight (not on its
// command line nor in its environment, both of which any process of the
// user's can read): the worker reads it before the library is loaded. Code
// of the library's that writes into the channel cannot guess it, and a line
// of its own that copies one of the worker's repeats a number.
inline constexpr std::size_t TokenDigits = 32;

// Line sealed with Token and Number.
std::string Seal(std::string_view Token, std::uint32_t Number, std::string_view Line);
// A sealed line's number and the event line it carries.
struct Unsealed {
  std::uint32_t Number = 0;
  std::string_view Line;
};
// Null when Sealed does not start with Token and a number.
std::optional<Unsealed> Unseal(std::string_view Token, std::string_view Sealed);
// Whether Token is one the probe draws: TokenDigits lower-case hex digits.
bool IsToken(std::string_view Token);

// The worker's side of sealing, shared by its threads and its fault
// handlers: the token and the next line's number. Prefix allocates nothing
// and takes no lock, so that a signal handler may call it.
class LineSeal {
public:
  // False, and no token kept, when Token is none the probe draws.
  bool SetToken(std::string_view Token);
  // Room enough for any prefix.
  static constexpr std::size_t PrefixSize = TokenDigits + 12;
  // Writes "TOKEN NUMBER " for the next line into Out (PrefixSize chars of
  // room) and returns its length.
  std::size_t Prefix(char *Out);
  // Line sealed as the next one.
  std::string Sealed(std::string_view Line);

private:
  char token_[TokenDigits] = {};
  std::atomic<std::uint32_t> next_{1};
};

// The image line: which process image the library is loaded into, and the
// state of the host's toolkit in it.
#define PROBE_TOOLKIT_STATES(X)                                                                                        \
  X(Initialised, "initialised") X(NoScreen, "no-screen") X(NotNeeded, "not-needed") X(None, "none")

// Initialised: readied as the host's entry does; NoScreen: there is no
// screen to open, and the steps that need none were taken; NotNeeded: the
// worker was asked to take none (the probe never asks that); None: a bare
// image, which has no toolkit.
#define PROBE_TOOLKIT_ENUMERATOR(Value, Word) Value,
enum class ToolkitState { PROBE_TOOLKIT_STATES(PROBE_TOOLKIT_ENUMERATOR) };
#undef PROBE_TOOLKIT_ENUMERATOR

// Its word on the image line and in JSON.
const char *Name(ToolkitState State);

struct ImageLine {
  bool Host = false; // the worker linked like the host; else the probe's bare image
  ToolkitState Toolkit = ToolkitState::None;
  std::vector<std::string> Libraries; // the worker's own needed libraries, in order
};

// An Event::Image message, whose Text is "KIND TOOLKIT LIB,LIB": KIND host
// or bare, "-" for no libraries.
Message EncodeImage(const ImageLine &Line);
// The Text of an image message; null when malformed.
std::optional<ImageLine> DecodeImage(std::string_view Text);

// Exception codes that name what failed in their parameters: a delay-loaded
// DLL or function missing (its DelayLoadInfo), a function Wine has only as a
// stub (its DLL's and its own name), a C++ exception of GCC's (its
// _Unwind_Exception) or of Microsoft's (the thrown object's type
// information).
inline constexpr std::uint32_t DelayModuleNotFound = 0xC06D007E, // the delay-loaded DLL is not found
    DelayProcedureNotFound = 0xC06D007F,                         // the DLL lacks the delay-loaded function
    WineStub = 0x80000100,                                       // Wine's stub of a function it lacks was called
    GccThrow = 0x20474343,                                       // " GCC": a GCC C++ exception unwinds
    MicrosoftThrow = 0xE06D7363;                                 // "\xE0msc": a Microsoft C++ exception is thrown

} // namespace probe
