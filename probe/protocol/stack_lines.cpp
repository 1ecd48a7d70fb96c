/*
 * Writes faults, pauses and stacks as lines of words split at spaces, and reads them back on the
 * other side. Numbers travel in hex and free texts as hex-coded bytes, so a path with spaces stays
 * one word and the count of words tells whether a line is whole. A malformed fault or pause gives
 * null, while DecodeInspection skips the bad line and reads on. Two helpers judge a fault by its
 * code and addresses, and another folds repeated frames.
 */
#include "protocol/stack_lines.h"

#include <sstream>

#include "protocol/hex.h"

namespace probe {

namespace {

// Runs of spaces count as one separator, so an empty field would disappear and shift those after
// it; that is why the encoders write "-" instead.
std::vector<std::string> Words(const std::string &Text) {
  std::vector<std::string> words;
  std::istringstream in(Text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

} // namespace

std::vector<Spot> FoldedSpots(const std::vector<Spot> &Walked, std::size_t Most) {
  std::vector<Spot> out;
  for (const Spot &spot : Walked) {
    // Tested before the limit, so a run that began within Most is still counted to its end. With
    // Most 2, the spots A A B B A give A twice and B twice, and the last A ends the walk.
    if (!out.empty() && out.back().Address == spot.Address && out.back().Activation == spot.Activation)
      out.back().Repeated += spot.Repeated;
    else if (out.size() < Most)
      out.push_back(spot);
    else
      break;
  }
  return out;
}

bool StackOverflowed(const Fault &F) {
  constexpr std::uint32_t WindowsStackOverflow = 0xC00000FD, PosixSegv = 11;
  // A function's frame is made below the stack pointer before it is moved
  // (a large frame probed a page at a time, a red zone), so the fault lies
  // within a frame's size below it.
  constexpr std::uint64_t Reach = 64 * 1024;
  if (F.Code == WindowsStackOverflow)
    return true;
  // With the stack pointer at 0x7f0000, accesses from 0x7e0000 up to 0x7f00ff count. Both a known
  // stack pointer and a known access address are needed, and a jump to a bad address is no
  // overflow.
  return F.Code == PosixSegv && F.StackPointer != 0 && F.Accessed && F.Access != "execute" &&
         *F.Accessed < F.StackPointer + 256 && *F.Accessed + Reach >= F.StackPointer;
}

std::optional<int> SignalOf(const Fault &F) {
  constexpr std::uint32_t SignalsBelow = 65;
  // 11 comes back as signal 11; 0xC0000005 is far above the bound and gives none.
  if (F.Code >= SignalsBelow)
    return std::nullopt;
  return static_cast<int>(F.Code);
}

std::string EncodeFault(const Fault &F) {
  // The stack pointer is left off when it is 0, so the line has seven or eight fields after
  // "fault". DecodeFault takes both lengths and leaves the pointer 0 for the shorter one.
  return "fault " + HexDigits(F.Code) + " " + HexDigits(F.Thread) + " " + HexDigits(F.Address) + " " +
         (F.Accessed ? HexDigits(*F.Accessed) : "-") + " " + (F.Access.empty() ? "-" : F.Access) + " " +
         HexDigits(F.Context) + " " + HexDigits(F.Release) + (F.StackPointer ? " " + HexDigits(F.StackPointer) : "");
}

std::optional<Fault> DecodeFault(const std::string &Rest) {
  const std::vector<std::string> words = Words(Rest);
  if (words.size() != 7 && words.size() != 8)
    return std::nullopt;
  const auto code = ParseHex(words[0]), thread = ParseHex(words[1]), address = ParseHex(words[2]),
             context = ParseHex(words[5]), release = ParseHex(words[6]);
  // The code has 32 bits but is parsed as 64; a larger one is refused, as the cast below would cut
  // it to some other code.
  if (!code || *code > 0xFFFFFFFFu || !thread || !address || !context || !release)
    return std::nullopt;
  Fault f;
  f.Code = static_cast<std::uint32_t>(*code);
  f.Thread = *thread;
  f.Address = *address;
  if (words[3] != "-") {
    f.Accessed = ParseHex(words[3]);
    if (!f.Accessed)
      return std::nullopt;
  }
  // Any other word, "-" among them, leaves Access empty without refusing the line.
  if (words[4] == "read" || words[4] == "write" || words[4] == "execute")
    f.Access = words[4];
  f.Context = *context;
  f.Release = *release;
  if (words.size() == 8) {
    const auto pointer = ParseHex(words[7]);
    if (!pointer)
      return std::nullopt;
    f.StackPointer = *pointer;
  }
  return f;
}

std::optional<Fault> DecodePause(const std::string &Rest) {
  const std::vector<std::string> words = Words(Rest);
  if (words.size() != 3)
    return std::nullopt;
  const auto thread = ParseHex(words[0]), address = ParseHex(words[1]), release = ParseHex(words[2]);
  if (!thread || !address || !release)
    return std::nullopt;
  // A pause is carried as a Fault whose Code stays 0 and whose access fields stay unset, so the
  // inspector can be handed either.
  Fault f;
  f.Thread = *thread;
  f.Address = *address;
  f.Release = *release;
  return f;
}

std::string EncodeThread(std::uint64_t Id) { return "thread " + HexDigits(Id); }

std::string EncodeFrame(const Frame &F) {
  return "frame " + HexDigits(F.Address) + " " + HexDigits(F.Offset) + " " + HexDigits(F.SymbolOffset) + " " +
         HexDigits(F.Line) + " " + HexBytes(F.Module) + " " + HexBytes(F.Symbol) + " " + HexBytes(F.Demangled) + " " +
         HexBytes(F.File) + " " + HexDigits(F.Repeated) + " " + (F.Inlined ? "1" : "0") + " " + HexBytes(F.Mapping);
}

std::string EncodeError(const std::string &Text) { return "error " + HexBytes(Text); }

Inspection DecodeInspection(const std::string &Output) {
  Inspection result;
  std::istringstream in(Output);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> words = Words(line);
    if (words.empty())
      continue;
    if (words[0] == "thread" && words.size() == 2) {
      if (const auto id = ParseHex(words[1]))
        result.Threads.push_back({*id, {}});
    } else if (words[0] == "error" && words.size() == 2) {
      if (const auto text = UnhexBytes(words[1]))
        result.Error = *text;
    } else if (words[0] == "frame" && (words.size() == 9 || words.size() == 12) && !result.Threads.empty()) {
      const auto address = ParseHex(words[1]), offset = ParseHex(words[2]), symbolOffset = ParseHex(words[3]),
                 number = ParseHex(words[4]);
      const auto module = UnhexBytes(words[5]), symbol = UnhexBytes(words[6]), demangled = UnhexBytes(words[7]),
                 file = UnhexBytes(words[8]);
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
      // The last three fields come together or not at all; a nine-word line keeps the defaults of
      // one repeat, not inlined and no mapping.
      if (words.size() == 12) {
        const auto repeated = ParseHex(words[9]);
        const auto mapping = UnhexBytes(words[11]);
        // A frame occurs at least once, so a count of 0 marks the line as malformed and the whole
        // frame is skipped.
        if (!repeated || *repeated == 0 || (words[10] != "0" && words[10] != "1") || !mapping)
          continue;
        f.Repeated = *repeated;
        f.Inlined = words[10] == "1";
        f.Mapping = *mapping;
      }
      result.Threads.back().Frames.push_back(f);
    }
  }
  return result;
}

} // namespace probe
