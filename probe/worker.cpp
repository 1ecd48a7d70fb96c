#include "worker.h"

#include <cstdint>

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
  Out.Send("load");
  WatchLoading(true);
  const std::uint64_t library = kit::OpenLibrary(Request.Path.c_str());
  const kit::LibraryError error = kit::LastLibraryError();
  WatchLoading(false);
  if (library == 0) {
    Out.Send("load-failed " + std::to_string(error.Code) + " " + OneLine(error.Text));
    return;
  }
  Out.Send("loaded");
  void *symbol = kit::FindSymbol(library, Request.Export.c_str());
  if (symbol == nullptr) {
    Out.Send("no-export");
    return;
  }
  if (!IsCode(symbol)) {
    Out.Send("not-code");
    return;
  }
  Out.Send("found");
  const auto entry = reinterpret_cast<Entry>(symbol);
  for (std::uint32_t i = 1; i <= Request.Calls; ++i) {
    Out.Send("call " + std::to_string(i));
    const std::int32_t value = entry();
    Out.Send("result " + std::to_string(i) + " " + std::to_string(value));
  }
  Out.Send("done");
}

} // namespace probe
