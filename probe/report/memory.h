// What a memory checker found, as text for people and as the verdict's
// JSON fields.
#pragma once

#include <string>

#include "report/json.h"
#include "verdict/verdict.h"

namespace probe {

// The checker's lines of the text: a summary, each memory error and each
// leak with its stacks; empty where none ran.
std::string FormatMemory(const Verdict &V);
// "checker", "memory_errors", "leaks", "suppressed" (and "elsewhere",
// "checker_note") where a checker ran.
void WriteMemoryFields(JsonWriter &Out, const Verdict &V);

} // namespace probe
