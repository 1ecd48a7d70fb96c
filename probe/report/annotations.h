// GitHub Actions annotations' escaping: one error per failing library is a
// workflow command on stderr, which the runner turns into a note on the job
// (GithubAnnotation, the command itself, is in report.h).
#pragma once

#include <string>

#include "report/report.h"

namespace probe {

// A command's message: %, CR and LF escaped as %25, %0D, %0A.
std::string EscapeData(const std::string &Text);
// A command's property value: the same, and : and , as %3A and %2C.
std::string EscapeProperty(const std::string &Text);

} // namespace probe
