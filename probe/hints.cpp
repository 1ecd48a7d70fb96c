#include "hints.h"

namespace probe {

std::optional<std::string> HintFor(const Verdict &V) {
  (void)V;
  return std::nullopt;
}

} // namespace probe
