// Fuzz target for the sanitizers' report reader: a report is written in
// the library's process, which may write anything into it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "verdict/sanitizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  probe::SanitizerReport report;
  probe::ReadSanitizerReport(std::string_view(reinterpret_cast<const char *>(Data), Size), report);
  probe::LeaksPerCall(report, 3);
  return 0;
}
