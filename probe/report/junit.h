// The JUnit report's escaping and time stamps (FormatJunit, the report
// itself, is in report.h).
#pragma once

#include <chrono>
#include <string>

#include "report/report.h"

namespace probe {

// Text for an XML attribute value or element content: markup characters
// escaped, characters XML cannot carry (most controls, bytes that are not
// UTF-8) replaced by U+FFFD; in attributes, tabs and line ends kept as
// character references.
std::string XmlText(const std::string &Text, bool Attribute);
// "2026-12-15T22:09:22Z"
std::string IsoTime(std::chrono::system_clock::time_point When);

} // namespace probe
