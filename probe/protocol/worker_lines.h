// The worker's lines to the probe, one per step, and the request the probe
// starts the worker with:
//   image KIND TOOLKIT LIBRARIES (first: see EnterImage in platform.h)
//   load | load-failed CODE TEXT | loaded | no-export | not-code | found
//   call I | result I VALUE | done | lingered (alive after the linger)
// and, on a crash, signal NUMBER (POSIX: told before it ends the worker) or
// exception CODE (Windows), or load-exception CODE (an exception raised
// while the library's initialiser ran), CODE in hex; and fault ... or
// paused ... from the worker's fault and pause handlers, whose fields
// stack_lines.h reads (Text holds them). Before a crash is told, what the
// exception names of itself: delay-load CODE DLL FUNCTION (a delay-loaded
// DLL or function missing), stub DLL FUNCTION (a function Wine has only as a
// stub), thrown TYPE (the C++ exception that nothing caught).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace probe {

// What the worker is asked to do: load Path, resolve Export, call it Calls
// times, telling each step on its channel (worker.h), then stay alive for
// LingerMilliseconds. Toolkit: ready the host's toolkit first (the library
// uses it; readying it costs more than everything else together).
struct WorkerRequest {
  std::string Path;
  std::string Export;
  std::uint32_t Calls = 0;
  std::uint32_t LingerMilliseconds = 0;
  bool Toolkit = true;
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

enum class Event {
  Image,
  Load,
  LoadFailed,
  LoadException,
  Loaded,
  NoExport,
  NotCode,
  Resolved,
  Call,
  Result,
  Done,
  Lingered,
  Exception,
  Signal,
  Fault,
  Paused,
  DelayLoad,
  Stub,
  Thrown
};

struct Message {
  Message() = default;
  Message(Event What_, std::uint32_t Number_ = 0, std::int32_t Value_ = 0, std::string Text_ = {})
      : What(What_), Number(Number_), Value(Value_), Text(std::move(Text_)) {}

  Event What = Event::Load;
  // LoadFailed: the loader's error code; Call, Result: the call's number;
  // Exception, LoadException, DelayLoad: the exception's code; Signal: the signal's.
  std::uint32_t Number = 0;
  std::int32_t Value = 0; // Result: what the call returned
  // LoadFailed: the loader's message; Image: what follows its name; Fault,
  // Paused: the fields; DelayLoad, Stub: "DLL FUNCTION"; Thrown: the type.
  std::string Text;
};

// One line, without its end; control characters in Text become spaces.
std::string Encode(const Message &Line);
// Null for a line that is none of the worker's.
std::optional<Message> Decode(std::string_view Line);

} // namespace probe
