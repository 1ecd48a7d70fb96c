// Windows runs no sanitizer build under its sanitizer: the probe judges it
// as the host loads it.
#include "verdict/sanitizer.h"

namespace probe {

std::unique_ptr<SanitizedRun> PrepareSanitizedRun(const std::string &, const Image &, std::string &) { return nullptr; }

} // namespace probe
