/*
 * Carries faults and thread stacks between processes as lines of plain words, then turns the
 * decoded result into backtraces and JSON. Encoders write numbers in hex and hex-encode free text,
 * so that a line splits on whitespace into a fixed number of words, which the decoders check
 * before reading any field. Decoded frames must go through MarkLibraryFrames before
 * NameFromExports and FormatFrames, since both go by the Library flag. No state is kept between
 * calls.
 */
#include "stack.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace probe {

namespace {

// Two digits per byte keep spaces and line breaks in a path from splitting the word: "a b" becomes
// "612062". Empty text becomes "-", because an empty word would vanish when the line is split and
// shift the fields after it.
std::string HexText(const std::string &Text) {
  static constexpr char digits[] = "0123456789abcdef";
  if (Text.empty())
    return "-";
  std::string out;
  for (const char c : Text) {
    // Where char is signed, a byte above 0x7F would otherwise be negative and index before the
    // table.
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

// Null means malformed, while "-" gives a present but empty string. Only the lower-case digits
// that HexText writes are accepted.
std::optional<std::string> UnhexText(const std::string &Text) {
  if (Text == "-")
    return std::string();
  if (Text.size() % 2)
    return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < Text.size(); i += 2) {
    // The length is even here, so i + 1 stays in range.
    const int high = value(Text[i]), low = value(Text[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// Reads hex without a prefix, in either case: "1f" is 1 * 16 + 15 = 31. Sixteen digits fill 64
// bits exactly, so the length limit keeps the sum from overflowing. A sign or "0x" is refused, as
// neither is all hex digits.
std::optional<std::uint64_t> Number(const std::string &Text) {
  if (Text.empty() || Text.size() > 16)
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : Text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  return value;
}

// Runs of whitespace count as one separator, so no word is ever empty and a trailing carriage
// return is dropped.
std::vector<std::string> Words(const std::string &Text) {
  std::vector<std::string> words;
  std::istringstream in(Text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// Both separators count on every platform, since the path may come from either kind of system. A
// path that ends in one gives an empty name.
std::string BaseName(const std::string &Path) {
  const std::size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Text;
}

// Sixteen digits whatever the value, so that the columns of a backtrace line up.
std::string Padded(std::uint64_t Value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(Value));
  return text;
}

} // namespace

// The shortest form, with zero as "0x0". The encoders cut the prefix off again with substr(2),
// because Number refuses it.
std::string HexNumber(std::uint64_t Value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(Value));
  return text;
}

// Writes the seven fields DecodeFault expects, after the leading "fault". Access goes out as it
// is, so it must be a single word or the count no longer fits.
std::string EncodeFault(const Fault &F) {
  char text[160];
  std::snprintf(text, sizeof text, "fault %x %llx %llx ", F.Code, static_cast<unsigned long long>(F.Thread),
                static_cast<unsigned long long>(F.Address));
  std::string out = text;
  out += F.Accessed ? HexNumber(*F.Accessed).substr(2) : "-";
  out += " " + (F.Access.empty() ? std::string("-") : F.Access);
  std::snprintf(text, sizeof text, " %llx %llx", static_cast<unsigned long long>(F.Context),
                static_cast<unsigned long long>(F.Release));
  return out + text;
}

// Rest is the line without its first word. One bad number refuses the whole fault, so a caller
// never gets a half-filled one.
std::optional<Fault> DecodeFault(const std::string &Rest) {
  const std::vector<std::string> words = Words(Rest);
  if (words.size() != 7)
    return std::nullopt;
  const auto code = Number(words[0]), thread = Number(words[1]), address = Number(words[2]), context = Number(words[5]),
             release = Number(words[6]);
  // Code has 32 bits; a larger number would be cut short by the cast below.
  if (!code || *code > 0xFFFFFFFFu || !thread || !address || !context || !release)
    return std::nullopt;
  Fault f;
  f.Code = static_cast<std::uint32_t>(*code);
  f.Thread = *thread;
  f.Address = *address;
  // "-" leaves Accessed unset, which differs from "0", an access to address zero.
  if (words[3] != "-") {
    f.Accessed = Number(words[3]);
    if (!f.Accessed)
      return std::nullopt;
  }
  // Any other word, "-" included, leaves Access empty without refusing the fault.
  if (words[4] == "read" || words[4] == "write" || words[4] == "execute")
    f.Access = words[4];
  f.Context = *context;
  f.Release = *release;
  return f;
}

// Uses a Fault to hold a pause: Code, Accessed, Access and Context keep their defaults.
std::optional<Fault> DecodePause(const std::string &Rest) {
  const std::vector<std::string> words = Words(Rest);
  if (words.size() != 3)
    return std::nullopt;
  const auto thread = Number(words[0]), address = Number(words[1]), release = Number(words[2]);
  if (!thread || !address || !release)
    return std::nullopt;
  Fault f;
  f.Thread = *thread;
  f.Address = *address;
  f.Release = *release;
  return f;
}

std::string EncodeThread(std::uint64_t Id) { return "thread " + HexNumber(Id).substr(2); }

// Only the numbers go through the fixed buffer, at most 66 characters; the texts have no length
// limit and are appended outside it. Library is not sent, so the receiving side has to set it with
// MarkLibraryFrames.
std::string EncodeFrame(const Frame &F) {
  char text[96];
  std::snprintf(text, sizeof text, "frame %llx %llx %llx %x ", static_cast<unsigned long long>(F.Address),
                static_cast<unsigned long long>(F.Offset), static_cast<unsigned long long>(F.SymbolOffset), F.Line);
  return text + HexText(F.Module) + " " + HexText(F.Symbol) + " " + HexText(F.Demangled) + " " + HexText(F.File);
}

std::string EncodeError(const std::string &Text) { return "error " + HexText(Text); }

// Works line by line and skips what it can't read, so output cut off midway still yields the
// frames before the cut.
Inspection DecodeInspection(const std::string &Output) {
  Inspection result;
  std::istringstream in(Output);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> words = Words(line);
    if (words.empty())
      continue;
    if (words[0] == "thread" && words.size() == 2) {
      if (const auto id = Number(words[1]))
        result.Threads.push_back({*id, {}});
    } else if (words[0] == "error" && words.size() == 2) {
      // A later error line replaces an earlier one; threads already read are kept.
      if (const auto text = UnhexText(words[1]))
        result.Error = *text;
    } else if (words[0] == "frame" && words.size() == 9 && !result.Threads.empty()) {
      // A frame belongs to the last thread read. The check for a thread above drops frames that
      // come before any, and keeps back() below valid.
      const auto address = Number(words[1]), offset = Number(words[2]), symbolOffset = Number(words[3]),
                 number = Number(words[4]);
      const auto module = UnhexText(words[5]), symbol = UnhexText(words[6]), demangled = UnhexText(words[7]),
                 file = UnhexText(words[8]);
      // One bad field drops the whole frame, but reading goes on with the next line.
      if (!address || !offset || !symbolOffset || !number || *number > 0xFFFFFFFFu || !module || !symbol ||
          !demangled || !file)
        continue;
      Frame f;
      f.Address = *address;
      f.Offset = *offset;
      f.SymbolOffset = *symbolOffset;
      f.Line = static_cast<std::uint32_t>(*number);
      f.Module = *module;
      f.Symbol = *symbol;
      f.Demangled = *demangled;
      f.File = *file;
      result.Threads.back().Frames.push_back(f);
    }
  }
  return result;
}

void MarkLibraryFrames(std::vector<Frame> &Frames, const std::string &LibraryFile) {
  // Windows names files in any case; a Linux library that differs only in
  // case from the probed one is a rarity not worth a second rule.
  const std::string wanted = Lower(BaseName(LibraryFile));
  // Only file names are compared, so "/tmp/a/libx.so" matches "libx.so". The flag is set afresh on
  // each frame, and a frame without a module is never the library's.
  for (Frame &f : Frames)
    f.Library = !f.Module.empty() && Lower(BaseName(f.Module)) == wanted;
}

// Expects the flags from MarkLibraryFrames and leaves frames that already have a symbol alone.
// With exports at 0x1000 and 0x1200, a caller's return address of 0x1200 is looked up as 0x11ff
// and so named after 0x1000, not after the function that follows.
void NameFromExports(std::vector<Frame> &Frames, const std::vector<image::ExportedSymbol> &Exports) {
  for (std::size_t i = 0; i < Frames.size(); ++i) {
    Frame &f = Frames[i];
    if (!f.Library || !f.Symbol.empty())
      continue;
    // A return address lies after its call, perhaps past the function's end.
    const std::uint64_t at = i == 0 || f.Offset == 0 ? f.Offset : f.Offset - 1;
    // Exports may come in any order: the scan keeps the highest address not above the frame, and
    // the first of several names for one address.
    const image::ExportedSymbol *nearest = nullptr;
    for (const image::ExportedSymbol &e : Exports)
      if (e.Kind == image::SymbolKind::Function && e.Address != 0 && e.Address <= at &&
          (!nearest || e.Address > nearest->Address))
        nearest = &e;
    if (nearest) {
      f.Symbol = nearest->Name;
      // Measured from the real offset, not the one looked up: 0x1200 - 0x1000 gives +0x200.
      f.SymbolOffset = f.Offset - nearest->Address;
    }
  }
}

std::string FormatFrames(const std::vector<Frame> &Frames) {
  // Below the library's outermost frame and its caller lies the probe's
  // own worker, which says nothing about the library.
  std::size_t shown = Frames.size();
  // Goes from the outermost frame inwards and stops at the first one in the library. With none in
  // the library, all frames are shown.
  for (std::size_t i = Frames.size(); i-- > 0;)
    if (Frames[i].Library) {
      // The index plus two covers frames 0 to i and the caller. With ten frames and the library's
      // outermost at 3, five are shown and five counted as more; the minimum matters when that
      // frame is the last.
      shown = std::min(Frames.size(), i + 2);
      break;
    }
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) {
    const Frame &f = Frames[i];
    // One space less from frame 10 on keeps the addresses aligned.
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

// The module and offset come from the innermost frame, and only if that frame is the faulting
// instruction itself; otherwise they would describe another place.
std::string FormatFault(const Fault &F, const std::vector<Frame> &Frames) {
  std::string out = "fault:   ";
  if (F.Accessed)
    out += (F.Access.empty() ? std::string("access") : F.Access) + " of address " + HexNumber(*F.Accessed) + " by ";
  out += "the instruction at " + HexNumber(F.Address);
  if (!Frames.empty() && Frames.front().Address == F.Address && !Frames.front().Module.empty())
    out += " (" + BaseName(Frames.front().Module) + "+" + HexNumber(Frames.front().Offset) + ")";
  return out + "\n";
}

// Lists all frames, without the cut FormatFrames makes. Empty texts become null, and so do offsets
// that have no module or symbol to count from.
std::string FramesJson(const std::vector<Frame> &Frames, std::string (*Quote)(const std::string &)) {
  std::string out = "[";
  const auto text = [&](const std::string &Value) { return Value.empty() ? std::string("null") : Quote(Value); };
  for (std::size_t i = 0; i < Frames.size(); ++i) {
    const Frame &f = Frames[i];
    // Addresses are strings because many JSON readers hold numbers as doubles, which lose digits
    // above 2^53.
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

// Ids are decimal here, though hex in the inspector's lines.
std::string ThreadsJson(const std::vector<ThreadStack> &Threads, std::string (*Quote)(const std::string &)) {
  std::string out = "[";
  for (std::size_t i = 0; i < Threads.size(); ++i)
    out += std::string(i ? "," : "") + "{\"id\":" + std::to_string(Threads[i].Id) +
           ",\"frames\":" + FramesJson(Threads[i].Frames, Quote) + "}";
  return out + "]";
}

// An access to address zero gives "0x0"; null means the accessed address is not known.
std::string FaultJson(const Fault &F, std::string (*Quote)(const std::string &)) {
  return "{\"address\":" + Quote(HexNumber(F.Address)) +
         ",\"accessed\":" + (F.Accessed ? Quote(HexNumber(*F.Accessed)) : "null") +
         ",\"access\":" + (F.Access.empty() ? "null" : Quote(F.Access)) + ",\"thread\":" + std::to_string(F.Thread) +
         "}";
}

} // namespace probe
