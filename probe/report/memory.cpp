/*
 * Tells a verdict's memory findings twice, as text and as JSON fields, and yields nothing in
 * either form when the verdict has none. Both forms walk the errors first and then the leaks, and
 * hand each stack to the frame functions with offsets turned off. The JSON side writes keys only,
 * so the caller must have an object open.
 */
#include "report/memory.h"

#include "protocol/hex.h"
#include "report/frames.h"
#include "report/utf8.h"

namespace probe {

namespace {

// The checker read the frames: their offsets in their modules are not
// known.
constexpr bool Offsets = false;

// Only exactly 1 takes the singular: "0 leaks", "1 leak", "2 leaks".
std::string Count(std::uint64_t N, const char *One, const char *Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

} // namespace

std::string FormatMemory(const Verdict &V) {
  if (!V.Memory)
    return {};
  const MemoryFindings &m = *V.Memory;
  std::string out = OneLine(m.Checker) + ": " + Count(m.Errors.size(), "memory error", "memory errors") + " and " +
                    Count(m.Leaks.size(), "leak", "leaks") + " of the library's; " + std::to_string(m.Suppressed) +
                    " suppressed, " + std::to_string(m.Elsewhere) + " elsewhere left out\n";
  if (m.Note)
    out += "note:    " + OneLine(*m.Note) + "\n";
  for (const MemoryError &e : m.Errors) {
    // OneLine wraps the description before the line end is added, so text from the checker cannot
    // start a line of its own.
    out += "memory error: " + OneLine(Describe(e)) + "\n" + FormatFrames(e.Stack, Offsets);
    if (!e.Freed.empty())
      out += "  freed at:\n" + FormatFrames(e.Freed, Offsets);
    if (!e.Allocated.empty())
      out += "  allocated at:\n" + FormatFrames(e.Allocated, Offsets);
  }
  // The kind is completed with "ly", so "definite" reads "definitely lost by the end"; a kind has
  // to be a word that takes this ending.
  for (const Leak &l : m.Leaks)
    out += "leak:    " + OneLine(Describe(l, V.Export)) + " (" + OneLine(l.Kind) +
           "ly lost by the end: " + Grouped(l.Bytes) + " bytes in " + Count(l.Blocks, "block", "blocks") + ")\n" +
           FormatFrames(l.Stack, Offsets);
  return out;
}

void WriteMemoryFields(JsonWriter &Out, const Verdict &V) {
  if (!V.Memory)
    return;
  const MemoryFindings &m = *V.Memory;
  Out.Key("checker").String(m.Checker);
  Out.Key("memory_errors").BeginArray();
  for (const MemoryError &e : m.Errors) {
    Out.BeginObject().Key("kind").String(e.Kind).Key("what").String(e.What).Key("address");
    if (e.Address)
      Out.String(HexNumber(*e.Address));
    else
      Out.Null();
    Out.Key("size");
    if (e.Size)
      Out.Number(*e.Size);
    else
      Out.Null();
    // Key returns the same writer, so the name is written before WriteFrames begins the array.
    // Unlike in the text, an empty stack still appears, as an empty array.
    WriteFrames(Out.Key("stack"), e.Stack, Offsets);
    WriteFrames(Out.Key("allocated"), e.Allocated, Offsets);
    WriteFrames(Out.Key("freed"), e.Freed, Offsets);
    Out.End();
  }
  Out.End();
  Out.Key("leaks").BeginArray();
  for (const Leak &l : m.Leaks) {
    Out.BeginObject().Key("bytes").Number(l.Bytes).Key("blocks").Number(l.Blocks).Key("kind").String(l.Kind);
    Out.Key("per_call");
    if (l.PerCall)
      Out.Number(*l.PerCall);
    else
      Out.Null();
    WriteFrames(Out.Key("stack"), l.Stack, Offsets);
    Out.End();
  }
  Out.End();
  Out.Key("suppressed").Number(m.Suppressed);
  Out.Key("elsewhere").Number(m.Elsewhere);
  Out.Key("checker_note").StringOrNull(m.Note);
}

} // namespace probe
