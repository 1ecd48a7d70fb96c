// The fault and the frames, as a debugger's backtrace and as JSON.
#include "report/report.h"

#include <algorithm>
#include <cstdio>

#include "protocol/hex.h"

namespace probe {

namespace {

std::string BaseName(const std::string &Path) {
  const std::size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string Padded(std::uint64_t Value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(Value));
  return text;
}

} // namespace

std::string FormatFrames(const std::vector<Frame> &Frames) {
  // Below the library's outermost frame and its caller lies the probe's
  // own worker, which says nothing about the library.
  std::size_t shown = Frames.size();
  for (std::size_t i = Frames.size(); i-- > 0;)
    if (Frames[i].Library) {
      shown = std::min(Frames.size(), i + 2);
      break;
    }
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) {
    const Frame &f = Frames[i];
    out += (f.Library ? "=> #" : "   #") + std::to_string(i) + (i < 10 ? "  " : " ") + Padded(f.Address) + " in ";
    const std::string &name = f.Demangled.empty() ? f.Symbol : f.Demangled;
    out += name.empty() ? "??" : name + (f.SymbolOffset ? "+" + HexNumber(f.SymbolOffset) : std::string());
    if (!f.Module.empty())
      out += " (" + BaseName(f.Module) + "+" + HexNumber(f.Offset) + ")";
    if (!f.File.empty())
      out += " at " + f.File + (f.Line ? ":" + std::to_string(f.Line) : std::string());
    out += "\n";
  }
  if (shown < Frames.size())
    out += "   ... " + std::to_string(Frames.size() - shown) + " more in the probe's worker\n";
  return out;
}

std::string FormatFault(const Fault &F, const std::vector<Frame> &Frames) {
  std::string out = "fault:   ";
  if (F.Accessed)
    out += (F.Access.empty() ? std::string("access") : F.Access) + " of address " + HexNumber(*F.Accessed) + " by ";
  out += "the instruction at " + HexNumber(F.Address);
  if (!Frames.empty() && Frames.front().Address == F.Address && !Frames.front().Module.empty())
    out += " (" + BaseName(Frames.front().Module) + "+" + HexNumber(Frames.front().Offset) + ")";
  return out + "\n";
}

std::string FramesJson(const std::vector<Frame> &Frames, std::string (*Quote)(const std::string &)) {
  std::string out = "[";
  const auto text = [&](const std::string &Value) { return Value.empty() ? std::string("null") : Quote(Value); };
  for (std::size_t i = 0; i < Frames.size(); ++i) {
    const Frame &f = Frames[i];
    out += std::string(i ? "," : "") + "{\"address\":" + Quote(HexNumber(f.Address)) +
           ",\"module\":" + text(BaseName(f.Module)) + ",\"path\":" + text(f.Module) +
           ",\"offset\":" + (f.Module.empty() ? "null" : std::to_string(f.Offset)) + ",\"symbol\":" + text(f.Symbol) +
           ",\"demangled\":" + text(f.Demangled) +
           ",\"symbol_offset\":" + (f.Symbol.empty() ? "null" : std::to_string(f.SymbolOffset)) +
           ",\"file\":" + text(f.File) + ",\"line\":" + (f.Line ? std::to_string(f.Line) : "null") +
           ",\"library\":" + (f.Library ? "true" : "false") + "}";
  }
  return out + "]";
}

std::string ThreadsJson(const std::vector<ThreadStack> &Threads, std::string (*Quote)(const std::string &)) {
  std::string out = "[";
  for (std::size_t i = 0; i < Threads.size(); ++i)
    out += std::string(i ? "," : "") + "{\"id\":" + std::to_string(Threads[i].Id) +
           ",\"frames\":" + FramesJson(Threads[i].Frames, Quote) + "}";
  return out + "]";
}

std::string FaultJson(const Fault &F, std::string (*Quote)(const std::string &)) {
  return "{\"address\":" + Quote(HexNumber(F.Address)) +
         ",\"accessed\":" + (F.Accessed ? Quote(HexNumber(*F.Accessed)) : "null") +
         ",\"access\":" + (F.Access.empty() ? "null" : Quote(F.Access)) + ",\"thread\":" + std::to_string(F.Thread) +
         "}";
}
} // namespace probe
