// The worker: the part of the probe that loads and calls the library, run in
// a child process so that nothing the library does can take the probe down.
// It tells each step as one line on its channel (protocol/worker_lines.h).
#pragma once

#include <initializer_list>
#include <string>

#include "platform.h"
#include "protocol/worker_lines.h"

namespace probe {

// The worker's side of its channel: every line sealed with the run's token
// and its number (protocol/worker_lines.h).
class Channel {
public:
  virtual ~Channel() = default;
  // Writes Text, whole lines with their ends, as one write.
  virtual void Write(const std::string &Text) = 0;
  void Send(const std::string &Line) { Write(Seal.Sealed(Line) + "\n"); }
  void Send(const Message &Line) { Send(Encode(Line)); }
  // Lines with nothing between them that could fail, in one write (each a
  // round trip through the server under Wine).
  void Send(std::initializer_list<Message> Lines) {
    std::string text;
    for (const Message &line : Lines)
      text += Seal.Sealed(Encode(line)) + "\n";
    Write(text);
  }

  LineSeal Seal;
};

// Loads, resolves and calls as Request says, telling each step; true when
// every call returned, so that the worker then ends as the host ends: with
// the library loaded, its clean-up at exit run (Event::Exit first).
bool RunWorker(Channel &Out, const WorkerRequest &Request);

} // namespace probe
