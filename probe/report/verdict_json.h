// The verdict's fields as JSON: the verdict's own object, and the watch's
// line, which puts its time first.
#pragma once

#include "report/json.h"
#include "verdict/verdict.h"

namespace probe {

// The fields, in the order the JSON has always had, into an object the
// caller has begun.
void WriteVerdictFields(JsonWriter &Out, const Verdict &V);

} // namespace probe
