// What a PE library needs of Windows and what to ship beside it, where
// they were asked for (--floor, --target), in the text and the JSON.
#pragma once

#include <string>

#include "report/json.h"
#include "verdict/verdict.h"

namespace probe {

// The text's floor: and ship: blocks of a PE library; empty where they
// were not asked for or the library is no PE file.
std::string WindowsFloorText(const Verdict &V);
// The JSON floor's "windows" object.
void WriteWindowsFloor(JsonWriter &Out, const WindowsFloor &Floor);

} // namespace probe
