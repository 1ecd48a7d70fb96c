// Fuzz target: the probe's reading of the inspector's output and of the
// worker's fault lines, on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/stack_lines.h"
#include "report/report.h"
#include "verdict/frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const std::string text(reinterpret_cast<const char *>(Data), Size);
  probe::Inspection seen = probe::DecodeInspection(text);
  for (probe::ThreadStack &thread : seen.Threads) {
    probe::MarkLibraryFrames(thread.Frames, "libfunction.so");
    probe::FormatFrames(thread.Frames);
  }
  probe::DecodeFault(text);
  probe::DecodePause(text);
  return 0;
}
