// What a sanitizer found, as text and as the verdict's JSON fields
// memory_errors, leaks, suppressed and checker.
#include "report/sanitizer.h"

#include "report/frames.h"
#include "report/utf8.h"

namespace probe {

namespace {

// Completes the title that Stack puts before it, and ends the line so that the first frame starts
// on a fresh one.
const char *const Marks = " (innermost first; => marks the library's own frames):\n";

// No frames give an empty string, without a title, so FormatSanitized can append each kind of
// stack without testing for it.
std::string Stack(const char *Title, const std::vector<Frame> &Frames) {
  return Frames.empty() ? std::string() : std::string(Title) + Marks + FormatFrames(Frames);
}

} // namespace

std::string FormatSanitized(const Verdict &V) {
  if (!V.Sanitized)
    return {};
  const SanitizerReport &report = *V.Sanitized;
  std::string out;
  for (const SanitizerError &error : report.Errors) {
    out += "memory error (" + std::string(FullName(report.Checker)) + "): " + OneLine(error.Kind) + ": " +
           OneLine(error.What) + "\n";
    out += Stack("where", error.Stack);
    out += Stack("the other access", error.Other);
    out += Stack("allocated", error.Allocated);
    out += Stack("freed", error.Freed);
  }
  for (const SanitizerLeak &leak : report.Leaks) {
    // Any kind other than "definite" reads as "indirectly" lost here, while the JSON carries the
    // kind as it stands. A leak of 64 bytes in 2 blocks with 32 per call reads "64 bytes in 2
    // blocks, definitely lost, 32 bytes a call".
    out += "leak (" + std::string(FullName(report.Checker)) + "): " + std::to_string(leak.Bytes) + " bytes in " +
           std::to_string(leak.Blocks) + " blocks, " + (leak.Kind == "definite" ? "definitely" : "indirectly") +
           " lost" + (leak.PerCall ? ", " + std::to_string(*leak.PerCall) + " bytes a call" : std::string()) + "\n";
    out += Stack("allocated", leak.Stack);
  }
  // A count of zero adds no line to the text; WriteSanitized writes the number even then.
  if (report.Suppressed != 0)
    out += "left out: " + std::to_string(report.Suppressed) + " findings without a frame of the library\n";
  return out;
}

// Adds keys to the object the caller has open and does not end it. Without a sanitizer's report no
// key is written, so readers must expect them to be absent.
void WriteSanitized(JsonWriter &Out, const Verdict &V) {
  if (!V.Sanitized)
    return;
  const SanitizerReport &report = *V.Sanitized;
  Out.Key("checker").String(Name(report.Checker));
  Out.Key("memory_errors").BeginArray();
  for (const SanitizerError &error : report.Errors) {
    Out.BeginObject().Key("kind").String(error.Kind).Key("what").String(error.What);
    // The address is already optional text here, so it goes out as it stands, without HexNumber.
    Out.Key("address").StringOrNull(error.Address);
    Out.Key("size");
    if (error.Size)
      Out.Number(static_cast<std::int64_t>(*error.Size));
    else
      Out.Null();
    WriteFrames(Out.Key("stack"), error.Stack);
    WriteFrames(Out.Key("allocated"), error.Allocated);
    WriteFrames(Out.Key("freed"), error.Freed);
    // This key appears only when there is a second stack, whereas "allocated" and "freed" are
    // written as empty arrays when they have no frames.
    if (!error.Other.empty())
      WriteFrames(Out.Key("other_access"), error.Other);
    Out.End();
  }
  Out.End();
  Out.Key("leaks").BeginArray();
  for (const SanitizerLeak &leak : report.Leaks) {
    Out.BeginObject()
        .Key("bytes")
        .Number(static_cast<std::int64_t>(leak.Bytes))
        .Key("blocks")
        .Number(static_cast<std::int64_t>(leak.Blocks))
        .Key("kind")
        .String(leak.Kind)
        .Key("per_call");
    // Null says that no per-call amount is known, which differs from a known amount of 0.
    if (leak.PerCall)
      Out.Number(static_cast<std::int64_t>(*leak.PerCall));
    else
      Out.Null();
    WriteFrames(Out.Key("stack"), leak.Stack);
    Out.End();
  }
  Out.End();
  Out.Key("suppressed").Number(static_cast<std::int64_t>(report.Suppressed));
}

} // namespace probe
