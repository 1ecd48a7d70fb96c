// The worker: the part of the probe that loads and calls the library, run in
// a child process so that nothing the library does can take the probe down.
// It tells each step as one line on its channel; the lines are encoded and
// decoded here, side by side:
//   image KIND TOOLKIT LIBRARIES (first: see EnterImage in platform.h)
//   load | load-failed CODE TEXT | loaded | no-export | not-code | found
//   call I | result I VALUE | done | lingered (alive after the linger)
// and, on a crash, signal NUMBER (POSIX: told before it ends the worker) or
// exception CODE (Windows), or load-exception CODE (an exception raised
// while the library's initialiser ran), CODE in hex; and fault ... or
// paused ... from the worker's fault and pause handlers, whose fields
// stack.h reads (Text holds them). Before a crash is told, what the
// exception names of itself: delay-load CODE DLL FUNCTION (a delay-loaded
// DLL or function missing), stub DLL FUNCTION (a function Wine has only as a
// stub), thrown TYPE (the C++ exception that nothing caught).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform.h"

namespace probe {

enum class Event {
  Image,
  Load,
  LoadFailed,
  LoadException,
  Loaded,
  NoExport,
  NotCode,
  Found,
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

class Channel {
public:
  virtual ~Channel() = default;
  virtual void Send(const std::string &Line) = 0;
  void Send(const Message &Line) { Send(Encode(Line)); }
  // Lines with nothing between them that could fail, in one write (each a
  // round trip through the server under Wine).
  void Send(std::initializer_list<Message> Lines) {
    std::string text;
    for (const Message &line : Lines)
      text += (text.empty() ? "" : "\n") + Encode(line);
    Send(text);
  }
};

void RunWorker(Channel &Out, const WorkerRequest &Request);

} // namespace probe
