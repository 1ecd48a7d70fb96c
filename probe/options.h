// The probe's command line:
//   probe [LIBRARY] [--export NAME] [--calls N] [--timeout SECONDS] [--json]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <host_contract.h>

namespace probe {

struct Options {
  std::optional<std::string> Library; // none: the host's own path and rule
  std::string Export = host_contract::ExportName;
  std::uint32_t Calls = 1;
  std::uint32_t TimeoutSeconds = 30; // per call; 0 = none
  bool Json = false;
  bool Help = false;
};

extern const char Usage[];

// The options, or null with Error set to what is wrong.
std::optional<Options> ParseOptions(const std::vector<std::string> &Arguments, std::string &Error);

} // namespace probe
