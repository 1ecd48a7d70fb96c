// The floor, the ship list and the target of a verdict where they were
// asked for (--floor, --target), in the text and the JSON alike.
#pragma once

#include <string>

#include "report/json.h"
#include "verdict/verdict.h"

namespace probe {

// The text's floor: and ship: blocks; empty where neither was asked for.
std::string FloorText(const Verdict &V);
// The JSON's "floor", "ship" and "target" keys, each only where it is.
void WriteFloorFields(JsonWriter &Out, const Verdict &V);

} // namespace probe
