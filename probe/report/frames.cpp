// The fault and the frames, as a debugger's backtrace and as JSON.
#include "report/frames.h"

#include <algorithm>
#include <cstdio>

#include "protocol/hex.h"
#include "report/utf8.h"

namespace probe {

namespace {

// Cuts after the last separator of either kind, so "C:\libs\a.dll" gives "a.dll" wherever the
// probe runs. A path without a separator comes back whole, and an empty one stays empty, which
// WriteFrames then turns into null.
std::string BaseName(const std::string &Path) {
  const std::size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Zero-filled to sixteen digits so the addresses of a backtrace line up: 0x1f becomes
// 0x000000000000001f. That is 18 characters and the terminator, within the 24.
std::string Padded(std::uint64_t Value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(Value));
  return text;
}

} // namespace

std::string FormatFrames(const std::vector<Frame> &Frames, bool Offsets) {
  // Below the library's outermost frame and its caller lies the probe's
  // own worker, which says nothing about the library.
  std::size_t shown = Frames.size();
  // Searches from the end for the last frame of the library and keeps it and the one after it.
  // With 10 frames and the library's last at index 6, 8 are shown and the closing line counts 2
  // more. When no frame is the library's, shown keeps its first value and the whole stack is
  // printed.
  for (std::size_t i = Frames.size(); i-- > 0;)
    if (Frames[i].InLibrary) {
      // The minimum matters when the library's frame is the very last one and has no caller to
      // show.
      shown = std::min(Frames.size(), i + 2);
      break;
    }
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) {
    const Frame &f = Frames[i];
    // The second space after a one-digit index keeps the addresses in one column up to frame 99.
    out += (f.InLibrary ? "=> #" : "   #") + std::to_string(i) + (i < 10 ? "  " : " ") + Padded(f.Address) + " in ";
    const std::string &name = f.Demangled.empty() ? f.Symbol : f.Demangled;
    // Symbols, modules and files are the library's own names: each shown on
    // this one line.
    out += name.empty() ? "??" : OneLine(name) + (f.SymbolOffset ? "+" + HexNumber(f.SymbolOffset) : std::string());
    if (f.Inlined)
      out += ", inlined";
    if (!f.Module.empty())
      out += " (" + OneLine(BaseName(f.Module)) + (Offsets ? "+" + HexNumber(f.Offset) : std::string()) + ")";
    else
      out += f.Mapping.empty() ? " (in no module)" : " (in no module: " + OneLine(f.Mapping) + ")";
    if (!f.File.empty())
      out += " at " + OneLine(f.File) + (f.Line ? ":" + std::to_string(f.Line) : std::string());
    if (f.Repeated > 1)
      out += ", " + std::to_string(f.Repeated) + " times in a row";
    out += "\n";
  }
  if (shown < Frames.size())
    out += "   ... " + std::to_string(Frames.size() - shown) + " more in the probe's worker\n";
  return out;
}

std::string FormatFault(const Fault &F, const std::vector<Frame> &Frames) {
  std::string out = "fault:   ";
  if (F.Accessed)
    out += (F.Access.empty() ? std::string("access") : OneLine(F.Access)) + " of address " + HexNumber(*F.Accessed) +
           " by ";
  out += "the instruction at " + HexNumber(F.Address);
  // The module and offset come from the innermost frame, so they are added only when that frame
  // stands at the fault's own address; otherwise they would describe another instruction.
  if (!Frames.empty() && Frames.front().Address == F.Address && !Frames.front().Module.empty())
    out += " (" + OneLine(BaseName(Frames.front().Module)) + "+" + HexNumber(Frames.front().Offset) + ")";
  return out + "\n";
}

void WriteFrames(JsonWriter &Out, const std::vector<Frame> &Frames, bool Offsets) {
  // A text or a number the frame does not have is null.
  const auto text = [&](const char *Key, const std::string &Value) {
    Out.Key(Key);
    if (Value.empty())
      Out.Null();
    else
      Out.String(Value);
  };
  const auto number = [&](const char *Key, bool Known, std::uint64_t Value) {
    Out.Key(Key);
    if (Known)
      Out.Number(Value);
    else
      Out.Null();
  };
  Out.BeginArray();
  for (const Frame &f : Frames) {
    Out.BeginObject();
    Out.Key("address").String(HexNumber(f.Address));
    text("module", BaseName(f.Module));
    text("path", f.Module);
    // Zero is a valid offset, so whether it is known depends on the caller's flag and on there
    // being a module, not on the value. For the line below, 0 does mean none.
    number("offset", Offsets && !f.Module.empty(), f.Offset);
    text("symbol", f.Symbol);
    text("demangled", f.Demangled);
    number("symbol_offset", !f.Symbol.empty(), f.SymbolOffset);
    text("file", f.File);
    number("line", f.Line != 0, f.Line);
    Out.Key("library").Bool(f.InLibrary);
    Out.Key("inlined").Bool(f.Inlined);
    Out.Key("repeated").Number(f.Repeated);
    // Written only for a frame without a module, the same choice FormatFrames makes.
    text("mapping", f.Module.empty() ? f.Mapping : std::string());
    Out.End();
  }
  Out.End();
}

void WriteThreads(JsonWriter &Out, const std::vector<ThreadStack> &Threads) {
  Out.BeginArray();
  for (const ThreadStack &thread : Threads) {
    // The key is left without its value here; the array WriteFrames begins becomes that value.
    Out.BeginObject().Key("id").Number(thread.Id).Key("frames");
    WriteFrames(Out, thread.Frames);
    Out.End();
  }
  Out.End();
}

void WriteFault(JsonWriter &Out, const Fault &F) {
  Out.BeginObject();
  Out.Key("address").String(HexNumber(F.Address));
  Out.Key("accessed");
  if (F.Accessed)
    Out.String(HexNumber(*F.Accessed));
  else
    Out.Null();
  Out.Key("access");
  if (F.Access.empty())
    Out.Null();
  else
    Out.String(F.Access);
  Out.Key("thread").Number(F.Thread);
  Out.Key("stack_overflow").Bool(StackOverflowed(F));
  Out.End();
}

} // namespace probe
