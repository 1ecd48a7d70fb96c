#include "worker/worker.h"

#include <chrono>
#include <thread>

#include <host_contract.h>
#include <kit/library.h>
#include <kit/library_diagnostics.h>

namespace probe {

bool RunWorker(Channel &Out, const WorkerRequest &Request) {
  PrepareWorkerProcess(Out);
  EnterImage(Out, Request.Toolkit);
  // What the library printed reaches stderr before the probe, having its
  // answer, ends the worker.
  const auto send = [&Out](const Message &Line) {
    FlushLibraryOutput();
    Out.Send(Line);
  };
  Out.Send({Event::Load});
  WatchLoading(true);
  const std::uint64_t library = kit::OpenLibrary(Request.Path.c_str());
  const kit::LibraryError error = kit::LastLibraryError();
  WatchLoading(false);
  if (library == 0) {
    send({Event::LoadFailed, error.Code, 0, error.Text});
    return false;
  }
  if (const std::optional<Message> module = LoadedModule(library))
    Out.Send({{Event::Loaded}, *module});
  else
    Out.Send({Event::Loaded});
  void *symbol = kit::FindSymbol(library, Request.Export.c_str());
  if (symbol == nullptr) {
    send({Event::NoExport});
    return false;
  }
  if (!IsCode(symbol)) {
    send({Event::NotCode});
    return false;
  }
  const auto entry = reinterpret_cast<host_contract::EntryPoint>(symbol);
  if (Request.Calls == 0) {
    Out.Send({Event::Resolved});
    send({Event::Done});
  }
  for (std::uint32_t i = 1; i <= Request.Calls; ++i) {
    if (i == 1)
      Out.Send({{Event::Resolved}, {Event::Call, i}});
    else
      Out.Send({Event::Call, i});
    const std::int32_t value = entry();
    FlushLibraryOutput();
    CheckLeaksAfterCall(i);
    if (i == Request.Calls)
      Out.Send({{Event::Result, i, value}, {Event::Done}});
    else
      Out.Send({Event::Result, i, value});
  }
  if (Request.LingerMilliseconds > 0) {
    // A thread the library started, or its clean-up, may still end the
    // process, as it would end the host, which goes on running.
    std::this_thread::sleep_for(std::chrono::milliseconds(Request.LingerMilliseconds));
    send({Event::Lingered});
  }
  return true;
}

} // namespace probe
