#include "worker.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include <kit/library.h>
#include <kit/library_diagnostics.h>

namespace probe {

namespace {

using Entry = std::int32_t(KIT_STDCALL *)();

// One line per message: control characters in the loader's text become spaces.
std::string OneLine(std::string Text) {
  for (char &c : Text)
    if (static_cast<unsigned char>(c) < 0x20)
      c = ' ';
  return Text;
}

} // namespace

void RunWorker(Channel &Out, const WorkerRequest &Request) {
  PrepareWorkerProcess(Out);
  EnterImage(Out, Request.Toolkit);
  // What the library printed reaches stderr before the probe, having its
  // answer, ends the worker.
  const auto send = [&Out](const std::string &Line) {
    FlushLibraryOutput();
    Out.Send(Line);
  };
  Out.Send("load");
  WatchLoading(true);
  const std::uint64_t library = kit::OpenLibrary(Request.Path.c_str());
  const kit::LibraryError error = kit::LastLibraryError();
  WatchLoading(false);
  if (library == 0) {
    send("load-failed " + std::to_string(error.Code) + " " + OneLine(error.Text));
    return;
  }
  Out.Send("loaded");
  void *symbol = kit::FindSymbol(library, Request.Export.c_str());
  if (symbol == nullptr) {
    send("no-export");
    return;
  }
  if (!IsCode(symbol)) {
    send("not-code");
    return;
  }
  Out.Send("found");
  const auto entry = reinterpret_cast<Entry>(symbol);
  for (std::uint32_t i = 1; i <= Request.Calls; ++i) {
    Out.Send("call " + std::to_string(i));
    const std::int32_t value = entry();
    send("result " + std::to_string(i) + " " + std::to_string(value));
  }
  send("done");
  if (Request.LingerMilliseconds > 0) {
    // A thread the library started, or its clean-up, may still end the
    // process, as it would end the host, which goes on running.
    std::this_thread::sleep_for(std::chrono::milliseconds(Request.LingerMilliseconds));
    send("lingered");
  }
}

} // namespace probe
