// One line on the common fix for a verdict, given only where its cause is
// certain: a runtime that is not shipped, a library built on a newer
// system, and the like.
#pragma once

#include <optional>
#include <string>

#include "verdict/verdict.h"

namespace probe {

std::optional<std::string> HintFor(const Verdict &V);

} // namespace probe
