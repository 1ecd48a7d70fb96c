// Fuzz target: the probe's reading of the inspector's output and of the
// worker's fault lines, on any bytes, and the text and JSON made of them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/stack_lines.h"
#include "report/frames.h"
#include "verdict/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const std::string text(reinterpret_cast<const char *>(Data), Size);
  probe::Inspection seen = probe::DecodeInspection(text);
  for (probe::ThreadStack &thread : seen.Threads) {
    probe::MarkLibraryFrames(thread.Frames, "libfunction.so");
    probe::FormatFrames(thread.Frames);
  }
  probe::JsonWriter json;
  json.BeginArray();
  probe::WriteThreads(json, seen.Threads);
  if (const auto fault = probe::DecodeFault(text)) {
    probe::FormatFault(*fault, seen.Threads.empty() ? std::vector<probe::Frame>() : seen.Threads.front().Frames);
    probe::WriteFault(json, *fault);
  }
  json.End();
  probe::DecodePause(text);
  return 0;
}
