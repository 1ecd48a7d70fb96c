// The probe: binds a library the way the host does, in a worker process,
// and explains the outcome.
#pragma once

#include <optional>
#include <string>

#include <cstdint>

#include <host_contract.h>

#include "verdict/verdict.h"

namespace probe {

// One library to judge and how, as the command line and the environment
// settled it.
struct Request {
  std::optional<std::string> Library; // none: the host's own path and rule
  std::string Export = host_contract::ExportName;
  std::uint32_t Calls = 1;
  std::uint32_t TimeoutSeconds = 30; // per call; 0 = none
  // How long the worker stays alive after the last call, to catch a crash
  // or exit that comes later (a thread the library started).
  std::uint32_t LingerMilliseconds = 0;
  // The floor read from the files and what to ship beside it (--floor),
  // and another system to judge the library for (--target: a release of the
  // table, or a folder holding that system's root); empty: this machine.
  bool Floor = false;
  std::string Target;
  // The calls run under Valgrind's memcheck, whose findings judge them too.
  bool Memcheck = false;
};

// Null with Error set when the probe itself fails (no worker process).
std::optional<Verdict> Probe(const Request &One, std::string &Error);

} // namespace probe
