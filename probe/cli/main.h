// The probe's entry, after the platform has turned its command line into
// UTF-8 arguments (without the program name). Returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace probe {

int Main(const std::vector<std::string> &Arguments);

} // namespace probe
