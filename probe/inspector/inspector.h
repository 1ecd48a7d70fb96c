// The inspector: a process of its own that reads a stopped worker's stacks
// and writes them as lines (protocol/stack_lines.h). On Windows it is the
// probe itself, started as "probe --inspect PID THREAD CONTEXT all|one";
// on POSIX, probe-inspect beside the probe.
#pragma once

#include <string>
#include <vector>

namespace probe {

inline constexpr char InspectorMode[] = "--inspect";

// Runs the inspector from its command line (InspectorMode first).
int RunAsInspector(const std::vector<std::string> &Arguments);

} // namespace probe
