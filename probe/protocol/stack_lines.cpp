#include "protocol/stack_lines.h"

#include <cstdio>
#include <sstream>

#include "protocol/hex.h"

namespace probe {

namespace {

std::optional<std::uint64_t> Number(const std::string &Text) { return ParseHex(Text); }

std::optional<std::string> UnhexText(const std::string &Text) { return UnhexBytes(Text); }

std::string HexText(const std::string &Text) { return HexBytes(Text); }

std::vector<std::string> Words(const std::string &Text) {
  std::vector<std::string> words;
  std::istringstream in(Text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

} // namespace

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

std::optional<Fault> DecodeFault(const std::string &Rest) {
  const std::vector<std::string> words = Words(Rest);
  if (words.size() != 7)
    return std::nullopt;
  const auto code = Number(words[0]), thread = Number(words[1]), address = Number(words[2]), context = Number(words[5]),
             release = Number(words[6]);
  if (!code || *code > 0xFFFFFFFFu || !thread || !address || !context || !release)
    return std::nullopt;
  Fault f;
  f.Code = static_cast<std::uint32_t>(*code);
  f.Thread = *thread;
  f.Address = *address;
  if (words[3] != "-") {
    f.Accessed = Number(words[3]);
    if (!f.Accessed)
      return std::nullopt;
  }
  if (words[4] == "read" || words[4] == "write" || words[4] == "execute")
    f.Access = words[4];
  f.Context = *context;
  f.Release = *release;
  return f;
}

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

std::string EncodeFrame(const Frame &F) {
  char text[96];
  std::snprintf(text, sizeof text, "frame %llx %llx %llx %x ", static_cast<unsigned long long>(F.Address),
                static_cast<unsigned long long>(F.Offset), static_cast<unsigned long long>(F.SymbolOffset), F.Line);
  return text + HexText(F.Module) + " " + HexText(F.Symbol) + " " + HexText(F.Demangled) + " " + HexText(F.File);
}

std::string EncodeError(const std::string &Text) { return "error " + HexText(Text); }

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
      if (const auto text = UnhexText(words[1]))
        result.Error = *text;
    } else if (words[0] == "frame" && words.size() == 9 && !result.Threads.empty()) {
      const auto address = Number(words[1]), offset = Number(words[2]), symbolOffset = Number(words[3]),
                 number = Number(words[4]);
      const auto module = UnhexText(words[5]), symbol = UnhexText(words[6]), demangled = UnhexText(words[7]),
                 file = UnhexText(words[8]);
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

} // namespace probe
