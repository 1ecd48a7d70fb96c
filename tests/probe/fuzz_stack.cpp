// Fuzz target: the probe's reading of the lines between its processes, on
// any bytes: the inspector's output, the worker's fault lines, the worker's
// lines (sealed or not) and its image line, and the worker's request (split
// on spaces); and
// the text and JSON made of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/stack_lines.h"
#include "protocol/worker_lines.h"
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

  probe::DecodeImage(text);
  std::istringstream lines(text);
  // The worker's lines as they come, sealed with a token, or not.
  const std::string token(probe::TokenDigits, 'a');
  for (std::string line; std::getline(lines, line);) {
    const auto sealed = probe::Unseal(token, line);
    if (const auto message = probe::Decode(sealed ? sealed->Line : line);
        message && message->What == probe::Event::Image)
      probe::DecodeImage(message->Text);
  }
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::uint64_t channel = 0;
  probe::DecodeRequest(arguments, channel);
  return 0;
}
