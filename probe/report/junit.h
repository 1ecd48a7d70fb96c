// The run as a JUnit XML report, the form CI systems show test results in
// (GitLab's artifacts:reports:junit, Jenkins' junit step): one test suite,
// one test case per library, named by its path.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "report/report.h"

namespace probe {

struct JunitRun {
  std::chrono::system_clock::time_point Started;
  double Seconds = 0;
  std::string System;    // "linux", "windows": the test cases' class
  std::string ProbeArch; // the probe's architecture, for the suite
};

// Text for an XML attribute value or element content: markup characters
// escaped, characters XML cannot carry (most controls, bytes that are not
// UTF-8) replaced by U+FFFD; in attributes, tabs and line ends kept as
// character references.
std::string XmlText(const std::string &Text, bool Attribute);
// "2026-12-15T22:09:22Z"
std::string IsoTime(std::chrono::system_clock::time_point When);

std::string FormatJunit(const std::vector<LibraryResult> &Run, const JunitRun &About);

} // namespace probe
