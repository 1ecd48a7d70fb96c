// Fuzz target: the reading of Valgrind's XML output (--memcheck), which a
// process running the library writes, on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/valgrind_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const std::string text(reinterpret_cast<const char *>(Data), Size);
  if (const auto read = probe::ReadMemcheckXml(text))
    for (const probe::MemcheckError &error : read->Errors)
      for (const probe::MemcheckError::Aside &aside : error.Asides)
        (void)aside.Stack.size();
  return 0;
}
