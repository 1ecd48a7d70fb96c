// The sanitizers' reports read into memory errors and leaks. The probe
// starts the runtime with a frame format of its own, one frame a line:
//   #N|PC|MODULE|OFFSET|LINE|FILE|FUNCTION
// so that a frame is read whole whatever its function's name holds; every
// other line is read by the words each sanitizer begins its parts with.
// The text is written inside the library's process: a line that is not
// what it should be is passed over, a number that does not read is none.
#include <charconv>
#include <cstdlib>

#include "verdict/sanitizer.h"

namespace probe {

const char *Name(Sanitizer Which) {
  switch (Which) {
  case Sanitizer::Asan:
    return "asan";
  case Sanitizer::Ubsan:
    return "ubsan";
  case Sanitizer::Lsan:
    return "lsan";
  case Sanitizer::Tsan:
    return "tsan";
  }
  return "asan";
}

const char *FullName(Sanitizer Which) {
  switch (Which) {
  case Sanitizer::Asan:
    return "AddressSanitizer";
  case Sanitizer::Ubsan:
    return "UndefinedBehaviorSanitizer";
  case Sanitizer::Lsan:
    return "LeakSanitizer";
  case Sanitizer::Tsan:
    return "ThreadSanitizer";
  }
  return "AddressSanitizer";
}

namespace {

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
    Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r'))
    Text.remove_suffix(1);
  return Text;
}

// A number in decimal, or in hex after "0x"; null when it is none.
std::optional<std::uint64_t> Number(std::string_view Text) {
  int base = 10;
  if (std::string_view(Text).starts_with("0x")) {
    Text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value, base);
  if (error != std::errc() || end != Text.data() + Text.size() || Text.empty())
    return std::nullopt;
  return value;
}

// The number that follows Word in Text ("of size 4": Word "of size "), up
// to the next space.
std::optional<std::uint64_t> NumberAfter(std::string_view Text, std::string_view Word) {
  const std::size_t at = Text.find(Word);
  if (at == Text.npos)
    return std::nullopt;
  std::string_view rest = Text.substr(at + Word.size());
  return Number(rest.substr(0, rest.find_first_of(" ,):")));
}

// The first "0x..." word after Word, as written.
std::optional<std::string> AddressAfter(std::string_view Text, std::string_view Word) {
  const std::size_t at = Text.find(Word);
  if (at == Text.npos)
    return std::nullopt;
  std::string_view rest = Text.substr(at + Word.size());
  rest = rest.substr(0, rest.find_first_of(" ,):"));
  if (!std::string_view(rest).starts_with("0x") || !Number(rest))
    return std::nullopt;
  return std::string(rest);
}

// One frame in the probe's format; null for any other line.
std::optional<Frame> ReadFrame(std::string_view Line) {
  if (!std::string_view(Line).starts_with("#"))
    return std::nullopt;
  std::string_view fields[7];
  for (int i = 0; i < 6; ++i) {
    const std::size_t bar = Line.find('|');
    if (bar == Line.npos)
      return std::nullopt;
    fields[i] = Line.substr(0, bar);
    Line.remove_prefix(bar + 1);
  }
  fields[6] = Line;
  if (!Number(fields[0].substr(1)))
    return std::nullopt;
  Frame frame;
  frame.Address = Number(fields[1]).value_or(0);
  frame.Module = std::string(fields[2]);
  frame.Offset = Number(fields[3]).value_or(0);
  frame.Line = static_cast<std::uint32_t>(std::min<std::uint64_t>(Number(fields[4]).value_or(0), UINT32_MAX));
  if (fields[5] != "<null>" && frame.Line != 0)
    frame.File = std::string(fields[5]);
  else
    frame.Line = 0;
  if (fields[6] != "<null>")
    frame.Symbol = std::string(fields[6]);
  return frame;
}

// UBSan's kinds, from the words its message begins with, named as clang's
// -fsanitize= names each check; any other is undefined behaviour at large.
std::string UndefinedKind(std::string_view Message) {
  static constexpr struct {
    const char *Words;
    const char *Kind;
  } Kinds[] = {
      {"signed integer overflow", "signed-integer-overflow"},
      {"unsigned integer overflow", "unsigned-integer-overflow"},
      {"negation of", "signed-integer-overflow"},
      {"division by zero", "integer-divide-by-zero"},
      {"shift exponent", "shift-out-of-bounds"},
      {"left shift", "shift-out-of-bounds"},
      {"index ", "out-of-bounds-index"},
      {"load of null pointer", "null-pointer-use"},
      {"store to null pointer", "null-pointer-use"},
      {"member access within null pointer", "null-pointer-use"},
      {"member call on null pointer", "null-pointer-use"},
      {"load of misaligned address", "misaligned-access"},
      {"store to misaligned address", "misaligned-access"},
      {"load of value", "invalid-value"},
      {"applying", "pointer-overflow"},
      {"addition of unsigned offset", "pointer-overflow"},
      {"execution reached the end of a value-returning function", "missing-return"},
      {"execution reached an unreachable program point", "unreachable"},
      {"variable length array bound", "vla-bound"},
      {"null pointer passed as argument", "nonnull-attribute"},
  };
  for (const auto &kind : Kinds)
    if (std::string_view(Message).starts_with(kind.Words))
      return kind.Kind;
  return "undefined-behavior";
}

// The kind of an AddressSanitizer or ThreadSanitizer error, from the words
// after the sanitizer's name: "heap-buffer-overflow on address ...",
// "attempting double-free on ...", "data race (pid=...)".
std::string KindOf(std::string_view Words) {
  if (std::string_view(Words).starts_with("attempting "))
    Words.remove_prefix(11);
  std::string kind;
  for (const char c : Words.substr(0, Words.find_first_of("(:")).substr(0, Words.find(" on "))) {
    if (c == ' ')
      kind += '-';
    else
      kind += c;
  }
  while (!kind.empty() && kind.back() == '-')
    kind.pop_back();
  return kind.empty() ? std::string("error") : kind;
}

class Reader {
public:
  explicit Reader(SanitizerReport &Report) : r_(Report) {}

  void Take(std::string_view Raw) {
    const std::string_view line = Trim(Raw);
    if (std::optional<Frame> frame = ReadFrame(line)) {
      if (std::vector<Frame> *frames = Frames())
        frames->push_back(std::move(*frame));
      return;
    }
    // A frame list ends at the first line that is none.
    if (!line.empty())
      into_ = Part::None;
    if (std::string_view(line).starts_with("SUMMARY:") || std::string_view(line).starts_with("=====")) {
      Close();
      return;
    }
    if (const std::size_t at = line.find("ERROR: "); at != line.npos && std::string_view(line).starts_with("==")) {
      StartError(line.substr(at + 7));
      return;
    }
    if (std::string_view(line).starts_with("WARNING: ThreadSanitizer: ")) {
      Close();
      SanitizerError &error = Open();
      error.Kind = KindOf(line.substr(26));
      error.What = std::string(line.substr(9));
      return;
    }
    if (const std::size_t at = line.find(": runtime error: "); at != line.npos) {
      Close();
      SanitizerError &error = Open();
      const std::string_view message = line.substr(at + 17);
      error.Kind = UndefinedKind(message);
      error.What = std::string(message);
      // "file.c:29:7": the place, kept for a report without a stack.
      place_ = std::string(line.substr(0, at));
      into_ = Part::Stack;
      return;
    }
    if (leaks_ && (std::string_view(line).starts_with("Direct leak of ") ||
                   std::string_view(line).starts_with("Indirect leak of "))) {
      SanitizerLeak leak;
      leak.Kind = std::string_view(line).starts_with("Direct") ? "definite" : "indirect";
      leak.Bytes = NumberAfter(line, "leak of ").value_or(0);
      leak.Blocks = NumberAfter(line, "byte(s) in ").value_or(0);
      r_.Leaks.push_back(std::move(leak));
      into_ = Part::Leak;
      return;
    }
    if (std::string_view(line).starts_with("Suppressions used:")) {
      suppressions_ = true;
      return;
    }
    if (suppressions_) {
      // "  count      bytes template"
      const std::string_view count = line.substr(0, line.find(' '));
      if (const std::optional<std::uint64_t> n = Number(count))
        r_.Suppressed += *n;
      else if (!line.empty() && !std::string_view(line).starts_with("count"))
        suppressions_ = false;
      return;
    }
    SanitizerError *error = Error();
    if (!error)
      return;
    if (std::string_view(line).starts_with("freed by thread")) {
      into_ = Part::Freed;
    } else if (std::string_view(line).starts_with("previously allocated by thread") ||
               std::string_view(line).starts_with("allocated by thread")) {
      into_ = Part::Allocated;
    } else if (std::string_view(line).starts_with("Previous ") && line.find(" of size ") != line.npos) {
      // ThreadSanitizer: the other access.
      into_ = Part::Other;
      Append(line);
    } else if ((std::string_view(line).starts_with("READ of size") ||
                std::string_view(line).starts_with("WRITE of size") ||
                std::string_view(line).starts_with("Read of size") ||
                std::string_view(line).starts_with("Write of size") || std::string_view(line).starts_with("Atomic ")) &&
               error->Stack.empty()) {
      error->Size = NumberAfter(line, "of size ");
      if (!error->Address)
        error->Address = AddressAfter(line, " at ");
      Append(line);
      into_ = Part::Stack;
    } else if (line.find(" is located ") != line.npos || std::string_view(line).starts_with("Location is ")) {
      Append(line);
    }
  }

  void Close() {
    SanitizerError *error = Error();
    if (error && error->Stack.empty() && !place_.empty()) {
      // UBSan without its stack: the place its message named.
      Frame frame;
      const std::size_t colon = place_.find(':');
      frame.File = place_.substr(0, colon);
      if (colon != std::string::npos) {
        const std::string rest = place_.substr(colon + 1);
        frame.Line = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(Number(rest.substr(0, rest.find(':'))).value_or(0), UINT32_MAX));
      }
      error->Stack.push_back(std::move(frame));
    }
    open_ = false;
    into_ = Part::None;
    place_.clear();
    suppressions_ = false;
  }

private:
  void StartError(std::string_view Words) {
    Close();
    const std::size_t colon = Words.find(": ");
    if (colon == Words.npos)
      return;
    const std::string_view what = Words.substr(colon + 2);
    if (std::string_view(what).starts_with("detected memory leaks")) {
      leaks_ = true;
      return;
    }
    SanitizerError &error = Open();
    error.Kind = KindOf(what);
    error.What = std::string(Trim(what.substr(0, what.find(" at pc "))));
    if (!error.What.empty() && error.What.back() == ':')
      error.What.pop_back();
    error.Address = AddressAfter(what, " on address ");
    if (!error.Address)
      error.Address = AddressAfter(what, " on ");
    // A double free's stack follows at once; an access's after its size.
    into_ = Part::Stack;
  }

  void Append(std::string_view Line) {
    if (SanitizerError *error = Error()) {
      error->What += "; ";
      error->What += Line;
    }
  }

  // Where the frames that follow go: none, a part of the last error, or
  // the last leak's stack. Indices, not pointers, as the lists grow.
  enum class Part { None, Stack, Allocated, Freed, Other, Leak };
  SanitizerError *Error() { return open_ ? &r_.Errors.back() : nullptr; }
  std::vector<Frame> *Frames() {
    switch (into_) {
    case Part::Stack:
      return open_ ? &r_.Errors.back().Stack : nullptr;
    case Part::Allocated:
      return open_ ? &r_.Errors.back().Allocated : nullptr;
    case Part::Freed:
      return open_ ? &r_.Errors.back().Freed : nullptr;
    case Part::Other:
      return open_ ? &r_.Errors.back().Other : nullptr;
    case Part::Leak:
      return r_.Leaks.empty() ? nullptr : &r_.Leaks.back().Stack;
    case Part::None:
      break;
    }
    return nullptr;
  }
  SanitizerError &Open() {
    r_.Errors.push_back({});
    open_ = true;
    return r_.Errors.back();
  }

  SanitizerReport &r_;
  bool open_ = false; // the last error is still being read
  Part into_ = Part::None;
  std::string place_;
  bool leaks_ = false, suppressions_ = false;
};

} // namespace

void ReadSanitizerReport(std::string_view Text, SanitizerReport &Into) {
  Reader reader(Into);
  while (!Text.empty()) {
    const std::size_t end = Text.find('\n');
    const std::string_view line = Text.substr(0, end);
    reader.Take(line);
    if (end == Text.npos)
      break;
    Text.remove_prefix(end + 1);
  }
  reader.Close();
}

void LeaksPerCall(SanitizerReport &Report, std::uint32_t Calls) {
  for (SanitizerLeak &leak : Report.Leaks)
    if (Calls > 1 && leak.Blocks != 0 && leak.Blocks % Calls == 0)
      leak.PerCall = leak.Bytes / Calls;
}

} // namespace probe
