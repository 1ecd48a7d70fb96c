/*
 * Turns a finished Verdict into a text report or a JSON object and works out what the host would
 * show for it. Everything hangs on the reason: one table leads from it to its outcome and name,
 * another from the outcome to its name and exit code. FormatText and FormatJson each walk the
 * Verdict in a fixed order, leave stacks and faults to the functions in stack.h, and finish with
 * HostShows. The Verdict is only read.
 */
#include "verdict.h"

#include <cstdio>

#include <host_contract.h>

namespace probe {

// Gives the byte length of the sequence that starts at At, or 0 if it is not valid UTF-8. At must
// lie within Text. ASCII bytes give 0 too, so a caller has to deal with those first, as JsonString
// does.
std::size_t Utf8Length(const std::string &Text, std::size_t At) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
  const unsigned char lead = byte(At);
  std::size_t length = 0;
  unsigned minimum = 0, value = 0;
  // Leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only values past
  // 0x10FFFF, so they fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, value = lead & 0x07u;
  } else {
    return 0;
  }
  // Subtracting from the size can't wrap, and it stops a sequence cut off at the end from being
  // read past it.
  if (Text.size() - At < length)
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(At + i) & 0xC0) != 0x80)
      return 0;
    // Each further byte adds six bits: E2 82 AC goes from 2 to 130 to 8364, which is U+20AC.
    value = (value << 6) | (byte(At + i) & 0x3Fu);
  }
  // The lead byte alone does not rule out everything: E0 80 80 is an overlong 0, F4 90 80 80 is
  // 0x110000, and ED A0 80 is a surrogate.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  return length;
}

namespace {

// A JSON string; bytes that are not UTF-8 (a hostile file's symbol names,
// say) become U+FFFD.
std::string JsonString(const std::string &Text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < Text.size();) {
    const char c = Text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = Utf8Length(Text, i);
      out += length ? Text.substr(i, length) : "\\ufffd";
      // A bad byte is skipped alone, so a valid character right after it survives.
      i += length ? length : 1;
      continue;
    }
    // Past this point the character is a single byte, and stepping here spares every case below
    // from doing it.
    ++i;
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      // JSON demands the escape below 0x20; 0x7F is escaped as well. The six characters and the
      // terminator fit the buffer.
      if (byte < 0x20 || byte == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        out += escaped;
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

// Builds an object by appending members in call order. The opening brace comes with the first
// member, so at least one must be added before Close. Keys are not checked for duplicates.
class JsonObject {
public:
  // Value goes in unquoted, so it must already be complete JSON: a number, null, a list or an
  // object.
  void Raw(const char *Key, const std::string &Value) {
    out_ += (out_.empty() ? "{" : ",") + JsonString(Key) + ":" + Value;
  }
  void String(const char *Key, const std::string &Value) { Raw(Key, JsonString(Value)); }
  // An absent value is written as null, so the key is there either way.
  void String(const char *Key, const std::optional<std::string> &Value) {
    Raw(Key, Value ? JsonString(*Value) : "null");
  }
  void Strings(const char *Key, const std::vector<std::string> &Values) {
    std::string list = "[";
    for (std::size_t i = 0; i < Values.size(); ++i)
      list += (i ? "," : "") + JsonString(Values[i]);
    Raw(Key, list + "]");
  }
  // The line break suits the outermost object; one that is nested must have it removed.
  std::string Close() { return out_ + "}\n"; }

private:
  std::string out_;
};

// Which process image the library met, when a worker ran.
std::string ImageLine(const Verdict &V) {
  // Empty when there is no image to tell of, so callers can append the result without asking.
  if (!V.HostImage)
    return {};
  const ProcessImage &image = *V.HostImage;
  std::string line = "image:   ";
  // Toolkit is matched by its exact text; any value but the two named here reads as plain "not
  // initialised".
  if (image.Host)
    line += "the host's (" + std::to_string(image.Libraries.size()) + " libraries linked as the host's; toolkit " +
            (image.Toolkit == "initialised" ? "initialised"
             : image.Toolkit == "no-screen" ? "not initialised: no screen"
                                            : "not initialised") +
            ")";
  else
    line += "bare (the probe's own, without the host's libraries)";
  if (!image.Note.empty())
    line += ": " + image.Note;
  return line + "\n";
}

// The fault and the stacks, as a debugger's backtrace.
std::string FormatWhere(const Verdict &V) {
  std::string out;
  // Each part appears only when it is there, so for a verdict with no fault, stack or note the
  // result is empty.
  if (V.Crash)
    out += FormatFault(*V.Crash, V.Frames);
  const char *marks = " (innermost first; => marks the library's own frames)";
  if (!V.Frames.empty())
    out += std::string("stack of the crashing thread") + marks + ":\n" + FormatFrames(V.Frames);
  if (!V.Threads.empty())
    out += std::string("threads when the probe ended it") + marks + ":\n";
  for (const ThreadStack &thread : V.Threads)
    out += "thread " + std::to_string(thread.Id) + ":\n" + FormatFrames(thread.Frames);
  if (V.StackNote)
    out += "no stack: " + *V.StackNote + "\n";
  return out;
}

} // namespace

namespace {

struct OutcomeRow {
  const char *Name;
  int ExitCode;
};
#define PROBE_OUTCOME_ROW(Value, Text, Code) {Text, Code},
// Looked up by the enumerator's value, so the rows must stand in the order of the Outcome
// enumerators, starting at zero.
constexpr OutcomeRow Outcomes[] = {PROBE_OUTCOMES(PROBE_OUTCOME_ROW)};
#undef PROBE_OUTCOME_ROW

struct ReasonRow {
  const char *Name;
  Outcome Of;
};
#define PROBE_REASON_ROW(Value, Text, Of) {Text, Outcome::Of},
// The row added in front is for Reason::None, which has no name and counts as Ok. It moves the
// listed reasons to index 1 and up, and the enumerators must match that.
constexpr ReasonRow Reasons[] = {{nullptr, Outcome::Ok}, PROBE_REASONS(PROBE_REASON_ROW)};
#undef PROBE_REASON_ROW

} // namespace

// These lookups do not check their range: the value must be a real enumerator.
Outcome OutcomeOf(Reason Why) { return Reasons[static_cast<std::size_t>(Why)].Of; }
const char *Name(Outcome Value) { return Outcomes[static_cast<std::size_t>(Value)].Name; }
// Null for Reason::None, so callers test for that before they build a string from it.
const char *Name(Reason Value) { return Reasons[static_cast<std::size_t>(Value)].Name; }
int ExitCode(Outcome Value) { return Outcomes[static_cast<std::size_t>(Value)].ExitCode; }

std::string HostShows(const Verdict &V) {
  // The host always binds "libfunc"; for another export, what it would show
  // were that its name.
  const std::string missingExport = host_contract::MissingExportMessage(V.Export);
  // A crash while loading that the loader caught (in a TLS callback): the
  // host goes on as the probe's worker did.
  const bool wentOn = V.Why == Reason::InitCrashed && V.LoaderWentOn;
  // Only a crash while loading can be turned into Ok here; its results, if any, are then told as
  // for a library that loaded well.
  switch (wentOn ? Outcome::Ok : OutcomeOf(V.Why)) {
  case Outcome::Ok: {
    // Joins the messages in the order of the calls, as "A, then B".
    std::string shown;
    for (const std::int32_t value : V.Results)
      shown += (shown.empty() ? "" : ", then ") + host_contract::ResultMessage(V.Export, value);
    return shown.empty() ? "no message at start-up" : shown;
  }
  case Outcome::NotLoaded:
    // The parentheses make a std::string of the right side first, so the sum also works if the
    // message is a plain character array.
    return host_contract::LoadFailureMessage + (", then " + missingExport);
  case Outcome::NoExport:
    return missingExport;
  case Outcome::Crashed:
    // Reached only if the loader did not go on, as the switch above has taken the other case.
    if (V.Why == Reason::InitCrashed)
      return "nothing: it ends while loading the library, before its window opens";
    // The calls had returned by then, so their values come first: results 3 and 4 read "f returned
    // 3, then f returned 4, then it ends soon after" for an export named f.
    if (V.Why == Reason::CrashedAfterCall) {
      std::string shown;
      for (const std::int32_t value : V.Results)
        shown += V.Export + " returned " + std::to_string(value) + ", then ";
      return shown + "it ends soon after";
    }
    return "nothing for that click: it ends during the call";
  case Outcome::Timeout:
    if (V.Why == Reason::InitTimeout)
      return "nothing: it hangs while loading the library, before its window opens";
    return "nothing for that click: it stops responding during the call";
  }
  // Each case above returns, so only a value outside them gets here.
  return {};
}

// Lists the paths tried, the file, the results and then the verdict. A success stops there with
// the image line; the rest explains a failure.
std::string FormatText(const Verdict &V) {
  std::string out = "library: " + V.Library + "\n";
  for (std::size_t i = 0; i < V.Tried.size(); ++i)
    out += (i == 0 ? "tried:   " : "         ") + V.Tried[i] + "\n";
  // The architecture is shown only along with a format. If nothing was loaded, the description
  // goes to the last path tried.
  const std::string described =
      V.Format ? " (" + *V.Format + (V.LibraryArch ? ", " + *V.LibraryArch : std::string()) + ")" : std::string();
  if (V.Loaded)
    out += "loaded:  " + *V.Loaded + described + "\n";
  else if (V.Format && !V.Tried.empty())
    out += "file:    " + V.Tried.back() + described + "\n";
  for (const std::int32_t value : V.Results)
    out += host_contract::ResultMessage(V.Export, value) + "\n";
  // Must come before the line that prints the reason's name, which is null for None.
  if (V.Why == Reason::None) {
    out += "ok: " + V.Detail + "\n";
    return out + ImageLine(V);
  }
  out += std::string(Name(OutcomeOf(V.Why))) + " (" + Name(V.Why) + "): " + V.Detail + "\n";
  if (!V.NearMisses.empty()) {
    out += "near misses:";
    for (std::size_t i = 0; i < V.NearMisses.size(); ++i)
      out += (i ? ", " : " ") + V.NearMisses[i];
    out += "\n";
  }
  if (V.LoaderError)
    out += "loader says: " + *V.LoaderError + "\n";
  // Lists start at two entries, here and for symbols below; FormatJson lists even a single one.
  if (V.DependenciesMissing.size() > 1)
    for (std::size_t i = 0; i < V.DependenciesMissing.size(); ++i)
      out += (i == 0 ? "missing: " : "         ") + V.DependenciesMissing[i] + "\n";
  if (V.SymbolsUnresolved.size() > 1)
    for (std::size_t i = 0; i < V.SymbolsUnresolved.size(); ++i)
      out += (i == 0 ? "unresolved: " : "            ") + V.SymbolsUnresolved[i] + "\n";
  if (V.Hint)
    out += "hint: " + *V.Hint + "\n";
  out += ImageLine(V);
  // Only the first entry has the label; the others are indented by its width so the paths line up.
  for (std::size_t i = 0; i < V.Searched.size(); ++i)
    out += (i == 0 ? "searched: " : "          ") + V.Searched[i].Path + " (" + V.Searched[i].Rule +
           "): " + V.Searched[i].Found + "\n";
  out += FormatWhere(V);
  out += "the host shows: " + HostShows(V) + "\n";
  return out;
}

// The keys up to "probe_arch" are in every object, with null for what is not known. Most of those
// after it are left out when they have nothing to say, so a reader must not count on them.
std::string FormatJson(const Verdict &V) {
  JsonObject json;
  json.String("library", V.Library);
  json.String("export", V.Export);
  json.Strings("tried", V.Tried);
  json.String("loaded", V.Loaded);
  json.String("outcome", std::string(Name(OutcomeOf(V.Why))));
  // Name gives a null pointer for None, which JsonString could not take.
  json.Raw("reason", V.Why == Reason::None ? "null" : JsonString(Name(V.Why)));
  json.String("detail", V.Detail);
  std::string results = "[";
  for (std::size_t i = 0; i < V.Results.size(); ++i)
    results += (i ? "," : "") + std::to_string(V.Results[i]);
  json.Raw("results", results + "]");
  json.String("format", V.Format);
  json.String("library_arch", V.LibraryArch);
  json.Raw("library_bits", V.LibraryBits ? std::to_string(*V.LibraryBits) : "null");
  json.String("probe_arch", V.ProbeArch);
  if (V.Dependency)
    json.String("dependency", *V.Dependency);
  if (!V.Chain.empty())
    json.Strings("chain", V.Chain);
  if (!V.Searched.empty()) {
    std::string list = "[";
    for (std::size_t i = 0; i < V.Searched.size(); ++i)
      list += std::string(i ? "," : "") + "{\"path\":" + JsonString(V.Searched[i].Path) +
              ",\"rule\":" + JsonString(V.Searched[i].Rule) + ",\"found\":" + JsonString(V.Searched[i].Found) + "}";
    json.Raw("searched", list + "]");
  }
  if (V.Symbol)
    json.String("symbol", *V.Symbol);
  if (V.SymbolVersion)
    json.String("symbol_version", *V.SymbolVersion);
  if (!V.DependenciesMissing.empty())
    json.Strings("dependencies_missing", V.DependenciesMissing);
  if (!V.SymbolsUnresolved.empty())
    json.Strings("symbols_unresolved", V.SymbolsUnresolved);
  // Goes by the reason, not by the list: for these two an empty list is written out and says that
  // nothing came close.
  if (V.Why == Reason::NoExport || V.Why == Reason::NotAFunction)
    json.Strings("near_misses", V.NearMisses);
  if (V.Signal)
    json.String("signal", *V.Signal);
  if (V.Exception)
    json.String("exception", *V.Exception);
  if (V.ExitStatus)
    json.Raw("exit_status", std::to_string(*V.ExitStatus));
  if (V.LoaderError)
    json.String("loader_error", *V.LoaderError);
  if (V.HostImage) {
    JsonObject image;
    image.String("image", std::string(V.HostImage->Host ? "host" : "bare"));
    image.String("toolkit", V.HostImage->Toolkit);
    image.Strings("libraries", V.HostImage->Libraries);
    // An empty note becomes null rather than an empty string.
    image.String("note", V.HostImage->Note.empty() ? std::nullopt : std::optional<std::string>(V.HostImage->Note));
    std::string text = image.Close();
    // Without this the break Close adds would end up in the middle of the outer object.
    text.pop_back(); // its line break
    json.Raw("host_image", text);
  }
  if (V.Crash)
    json.Raw("fault", FaultJson(*V.Crash, JsonString));
  // Goes by the outcome of the reason alone, so a crash the loader caught still has its frames,
  // though HostShows treats it as Ok. The list may be empty.
  if (OutcomeOf(V.Why) == Outcome::Crashed)
    json.Raw("frames", FramesJson(V.Frames, JsonString));
  // Threads go with timeouts as frames go with crashes, so a reader can tell from the outcome
  // which key to expect.
  if (OutcomeOf(V.Why) == Outcome::Timeout)
    json.Raw("threads", ThreadsJson(V.Threads, JsonString));
  if (V.StackNote)
    json.String("stack_note", *V.StackNote);
  if (V.Hint)
    json.String("hint", *V.Hint);
  json.String("host_shows", HostShows(V));
  return json.Close();
}

} // namespace probe
