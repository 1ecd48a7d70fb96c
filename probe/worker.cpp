/*
 * Loads the requested library, finds its export and calls it, telling each step on the channel so
 * that the last line shows how far a crashed worker got.
 */
#include "worker.h"

#include <host_contract.h>
#include <kit/library.h>
#include <kit/library_diagnostics.h>

namespace probe {

void RunWorker(Channel &Out, const WorkerRequest &Request) {
  PrepareWorkerProcess(Out);
  Out.Send({Event::Load});
  WatchLoading(true);
  const std::uint64_t library = kit::OpenLibrary(Request.Path.c_str());
  // Read before WatchLoading(false), which may call the loader itself and replace the error.
  const kit::LibraryError error = kit::LastLibraryError();
  WatchLoading(false);
  if (library == 0) {
    Out.Send({Event::LoadFailed, error.Code, 0, error.Text});
    return;
  }
  Out.Send({Event::Loaded});
  void *symbol = kit::FindSymbol(library, Request.Export.c_str());
  if (symbol == nullptr) {
    Out.Send({Event::NoExport});
    return;
  }
  if (!IsCode(symbol)) {
    Out.Send({Event::NotCode});
    return;
  }
  Out.Send({Event::Found});
  const auto entry = reinterpret_cast<host_contract::EntryPoint>(symbol);
  // Numbered from 1: Calls = 2 tells call 1, result 1, call 2, result 2; 0 goes straight to done.
  for (std::uint32_t i = 1; i <= Request.Calls; ++i) {
    Out.Send({Event::Call, i});
    const std::int32_t value = entry();
    Out.Send({Event::Result, i, value});
  }
  Out.Send({Event::Done});
}

} // namespace probe
