// A sanitizer's findings in the verdict's text and JSON.
#pragma once

#include <string>

#include "report/json.h"
#include "verdict/verdict.h"

namespace probe {

// The findings' lines, empty where the library did not run under one.
std::string FormatSanitized(const Verdict &V);
// Its fields, none where the library did not run under one.
void WriteSanitized(JsonWriter &Out, const Verdict &V);

} // namespace probe
