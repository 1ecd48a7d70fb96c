// UTF-8 as the reports check it: what a JSON string or an XML text may
// carry as it is, and what becomes U+FFFD; and text made safe to print on
// one line.
#pragma once

#include <cstddef>
#include <string>

namespace probe {

// The length of the multi-byte UTF-8 sequence at Text[At] (well formed, no
// surrogate, shortest form), or 0 when it is not one (ASCII included).
std::size_t Utf8Length(const std::string &Text, std::size_t At);

// Text (a name from a library, a path) as one line that a terminal or a CI
// log shows as it is: line ends, tabs and the other controls (C0, DEL, C1,
// U+2028 and U+2029) and bytes that are not UTF-8 written as visible
// escapes ("\n", "\r", "\t", "\x1b", "\u009b"), so that a name can neither
// start a line of its own (a workflow command) nor steer the terminal.
// Backslashes stay as they are (Windows paths); the JSON holds the name
// exactly.
std::string OneLine(const std::string &Text);

} // namespace probe
