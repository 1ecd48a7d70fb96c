// The fault and the frames, as a debugger's backtrace for the text and as
// JSON values for the verdict's object.
#pragma once

#include <string>
#include <vector>

#include "protocol/stack_lines.h"
#include "report/json.h"

namespace probe {

// One line per frame, "=>" before the library's. Offsets false: frames a
// checker read, whose offsets within their modules are not known.
std::string FormatFrames(const std::vector<Frame> &Frames, bool Offsets = true);
// "fault:   write of address 0x0 by the instruction at ..." and a line end.
std::string FormatFault(const Fault &F, const std::vector<Frame> &Frames);

// Each writes one JSON value where Out stands.
void WriteFrames(JsonWriter &Out, const std::vector<Frame> &Frames, bool Offsets = true);
void WriteThreads(JsonWriter &Out, const std::vector<ThreadStack> &Threads);
void WriteFault(JsonWriter &Out, const Fault &F);

} // namespace probe
