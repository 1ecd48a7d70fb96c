// The reports: the JSON writer, the verdict's text and JSON and the parts
// each shows, the frames' backtrace, the watch's line and the order of exit
// codes (the JUnit report and the annotations are in
// probe_pipeline_unit_test.cpp).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "report/frames.h"
#include "report/json.h"
#include "report/report.h"
#include "report/shown.h"
#include "report/utf8.h"
#include "verdict/verdict.h"

namespace {

// A strict JSON reader that only says whether Text is one valid JSON value
// (RFC 8259), its strings valid UTF-8 with no raw control characters.
class JsonChecker {
public:
  static bool Valid(std::string_view Text) {
    JsonChecker checker{Text};
    return checker.Value() && checker.AtEnd();
  }

private:
  explicit JsonChecker(std::string_view Input) : Text(Input) {}

  std::string_view Text;
  std::size_t At = 0;
  int Depth = 0;

  int Peek() const { return At < Text.size() ? static_cast<unsigned char>(Text[At]) : -1; }
  void Space() {
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')
      ++At;
  }
  bool AtEnd() {
    Space();
    return At == Text.size();
  }
  bool Take(char C) {
    Space();
    if (Peek() != C)
      return false;
    ++At;
    return true;
  }
  bool Word(std::string_view W) {
    if (Text.substr(At, W.size()) != W)
      return false;
    At += W.size();
    return true;
  }
  bool Digits() {
    const std::size_t start = At;
    while (Peek() >= '0' && Peek() <= '9')
      ++At;
    return At > start;
  }
  bool Number() {
    if (Peek() == '-')
      ++At;
    if (Peek() == '0')
      ++At;
    else if (!Digits())
      return false;
    if (Peek() == '.') {
      ++At;
      if (!Digits())
        return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++At;
      if (Peek() == '+' || Peek() == '-')
        ++At;
      if (!Digits())
        return false;
    }
    return true;
  }
  // One UTF-8 sequence: no overlong forms, no surrogates, nothing past U+10FFFF.
  bool Utf8() {
    const int lead = Peek();
    ++At;
    if (lead < 0x80)
      return true;
    // Continuation bytes, the lead byte's own bits and the least code point
    // that needs this length.
    int length = 0;
    std::uint32_t code = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 1;
      code = static_cast<std::uint32_t>(lead & 0x1F);
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 2;
      code = static_cast<std::uint32_t>(lead & 0x0F);
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 3;
      code = static_cast<std::uint32_t>(lead & 0x07);
      least = 0x10000;
    } else {
      return false;
    }
    for (int i = 0; i < length; ++i, ++At) {
      if ((Peek() & 0xC0) != 0x80)
        return false;
      code = (code << 6) | static_cast<std::uint32_t>(Peek() & 0x3F);
    }
    return code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  }
  bool String() {
    if (Peek() != '"')
      return false;
    ++At;
    for (;;) {
      const int c = Peek();
      if (c < 0x20) // the end of the text, or a raw control character
        return false;
      if (c == '"') {
        ++At;
        return true;
      }
      if (c != '\\') {
        if (!Utf8())
          return false;
        continue;
      }
      ++At;
      const int escaped = Peek();
      ++At;
      if (escaped == 'u') {
        for (int i = 0; i < 4; ++i, ++At)
          if (!std::isxdigit(Peek()))
            return false;
      } else if (std::string_view("\"\\/bfnrt").find(static_cast<char>(escaped)) == std::string_view::npos) {
        return false;
      }
    }
  }
  bool Value() {
    Space();
    if (++Depth > 64)
      return false;
    bool ok = false;
    const int c = Peek();
    if (c == '{') {
      ++At;
      ok = Take('}');
      while (!ok) {
        Space();
        if (!String() || !Take(':') || !Value())
          break;
        ok = Take('}');
        if (!ok && !Take(','))
          break;
      }
    } else if (c == '[') {
      ++At;
      ok = Take(']');
      while (!ok) {
        if (!Value())
          break;
        ok = Take(']');
        if (!ok && !Take(','))
          break;
      }
    } else if (c == '"') {
      ok = String();
    } else if (c == 't' || c == 'f' || c == 'n') {
      ok = Word("true") || Word("false") || Word("null");
    } else {
      ok = Number();
    }
    --Depth;
    return ok;
  }
};

TEST(ProbeVerdict, JsonCheckerTellsValidFromInvalid) {
  for (const char *valid : {R"({})", R"([])", R"({"a":[1,-2.5e+3,true,false,null],"b":{"c":"d\u00e9\n"}})",
                            "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", " 0 "})
    EXPECT_TRUE(JsonChecker::Valid(valid)) << valid;
  for (const char *invalid :
       {"", "{", R"({"a"})", R"({"a":1,})", R"([1,])", "01", "1.", "-", "tru", R"("\x")", R"("\u12")", "\"\x01\"",
        "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "{} {}", "\"open"})
    EXPECT_FALSE(JsonChecker::Valid(invalid)) << invalid;
}

TEST(ProbeVerdict, JsonIsValidForAnyBytes) {
  probe::Verdict v;
  v.Given = "a\"b\\c\n\x01\xff\xc3\xa9";
  v.Export = "libfunc";
  v.Why = probe::Reason::NoExport;
  v.NearMisses = {"LibFunc"};
  const std::string json = probe::FormatJson(v);
  EXPECT_TRUE(JsonChecker::Valid(json)) << json;
  EXPECT_NE(json.find(R"("library":"a\"b\\c\n\u0001\ufffd)"
                      "\xc3\xa9\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("outcome":"no-export","reason":"no-export")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("near_misses":["LibFunc"])"), std::string::npos) << json;

  // Every byte, alone and after a lead byte that wants more, and the
  // sequences UTF-8 forbids, in every string field a verdict has.
  std::vector<std::string> texts;
  for (int b = 0; b < 256; ++b) {
    texts.push_back(std::string(1, static_cast<char>(b)));
    texts.push_back(std::string("\xe2") + static_cast<char>(b) + "x");
  }
  for (const char *sequence : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98", "\xef\xbf\xbf"})
    texts.push_back(sequence);
  for (const std::string &text : texts) {
    probe::Verdict w;
    w.Given = w.Export = w.Detail = w.ProbeArch = text;
    w.Tried = w.Chain = w.NearMisses = {text, text};
    w.Loaded = w.Format = w.LibraryArch = w.Dependency = w.Symbol = w.Signal = w.Exception = w.LoaderError = text;
    w.LibraryBits = 32;
    w.ExitStatus = -1;
    w.Results = {-2147483647 - 1, 2147483647};
    w.Why = probe::Reason::CallCrashed;
    const std::string formatted = probe::FormatJson(w);
    EXPECT_TRUE(JsonChecker::Valid(formatted)) << formatted;
  }
}

// The writer's strings: the escapes the probe has always written, UTF-8 kept
// as it is, and each byte outside a UTF-8 sequence as \ufffd.
TEST(ProbeJson, StringsEscapedAndWhatIsNotUtf8Replaced) {
  const struct {
    std::string Text, Quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      // Other controls and DEL as \u escapes, NUL included.
      {std::string("\x01\x08\x0c\x1f\x7f") + '\0' + "z", R"("\u0001\u0008\u000c\u001f\u007f\u0000z")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82\""},
      // Not UTF-8: a stray continuation, bytes no sequence has, an overlong
      // form, a surrogate, past U+10FFFF, sequences cut short.
      {"\x80", R"("\ufffd")"},
      {"a\xff\xfe"
       "b",
       R"("a\ufffd\ufffdb")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc3\xa9\xc3", "\"\xc3\xa9\\ufffd\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(probe::JsonQuoted(c.Text), c.Quoted) << c.Text;
    probe::JsonWriter json;
    json.String(c.Text);
    EXPECT_EQ(json.Text(), c.Quoted) << c.Text;
    EXPECT_TRUE(JsonChecker::Valid(json.Text())) << json.Text();
  }
}

// Objects and arrays inside each other, with a comma between items and a
// colon after each key, and no space anywhere.
TEST(ProbeJson, WriterNestsObjectsAndArrays) {
  using probe::JsonWriter;
  const struct {
    std::function<void(JsonWriter &)> Write;
    std::string Expected;
  } cases[] = {
      {[](JsonWriter &W) { W.BeginObject().End(); }, "{}"},
      {[](JsonWriter &W) { W.BeginArray().End(); }, "[]"},
      {[](JsonWriter &W) { W.Null(); }, "null"},
      {[](JsonWriter &W) { W.BeginObject().Key("a").Number(1).Key("b").Bool(false).End(); }, R"({"a":1,"b":false})"},
      {[](JsonWriter &W) {
         W.BeginObject().Key("a").BeginArray().Number(1).BeginObject().Key("b").Null().End().End();
         W.Key("c").BeginObject().End();
         W.Key("d").BeginArray().BeginArray().End().BeginArray().Bool(true).Bool(false).End().End();
         W.End();
       },
       R"({"a":[1,{"b":null}],"c":{},"d":[[],[true,false]]})"},
      {[](JsonWriter &W) {
         W.BeginArray().BeginObject().End().BeginObject().Key("x").BeginObject().Key("y").String("z").End().End();
         W.End();
       },
       R"([{},{"x":{"y":"z"}}])"},
      {[](JsonWriter &W) {
         W.BeginArray()
             .Number(std::numeric_limits<std::int32_t>::min())
             .Number(std::numeric_limits<std::int64_t>::min())
             .Number(std::numeric_limits<std::uint64_t>::max())
             .Number(std::uint32_t{0})
             .End();
       },
       "[-2147483648,-9223372036854775808,18446744073709551615,0]"},
      {[](JsonWriter &W) {
         W.BeginObject().Key("some").StringOrNull(std::optional<std::string>("x"));
         W.Key("none").StringOrNull(std::nullopt);
         W.Key("list").Strings({"a", "b\n"}).Key("empty").Strings({});
         W.End();
       },
       R"({"some":"x","none":null,"list":["a","b\n"],"empty":[]})"},
      // Keys are strings like any other.
      {[](JsonWriter &W) { W.BeginObject().Key("a\"b\xff").Number(-1).End(); }, R"({"a\"b\ufffd":-1})"},
  };
  for (const auto &c : cases) {
    JsonWriter json;
    c.Write(json);
    EXPECT_EQ(json.Text(), c.Expected);
    EXPECT_TRUE(JsonChecker::Valid(json.Text())) << json.Text();
  }
}

// A verdict as the probe words one, before what each case adds.
probe::Verdict Judged(probe::Reason Why, const std::string &Detail) {
  probe::Verdict v;
  v.Given = "/x/libt.so";
  v.Export = "libfunc";
  v.Tried = {"/x/libt.so"};
  v.ProbeArch = "x86-64";
  v.Why = Why;
  v.Detail = Detail;
  return v;
}

probe::Frame LibraryFrame() {
  return {0x7f0000001139, "/x/libt.so", 0x1139, "libfunc", "", 0x19, "t.c", 7, true, false, 1, {}};
}

probe::Fault FaultOnWrite() {
  probe::Fault fault;
  fault.Code = 11;
  fault.Thread = 42;
  fault.Address = 0x7f0000001139;
  fault.Accessed = 0;
  fault.Access = "write";
  return fault;
}

probe::WorkerImage TheHostsImage() {
  return {true, probe::ToolkitState::NotNeeded, {"libgtk-3.so.0"}, "no toolkit needed"};
}

// The object's own keys with their values' text, not those of the objects
// and arrays within it.
std::map<std::string, std::string> TopLevelFields(const std::string &Json) {
  std::map<std::string, std::string> fields;
  int depth = 0;
  std::string key;
  std::size_t valueStart = 0;
  for (std::size_t i = 0; i < Json.size(); ++i) {
    const char c = Json[i];
    if (c == '"') {
      const std::size_t start = i;
      for (++i; i < Json.size() && Json[i] != '"'; ++i)
        if (Json[i] == '\\')
          ++i;
      if (depth == 1 && i + 1 < Json.size() && Json[i + 1] == ':') {
        key = Json.substr(start + 1, i - start - 1);
        valueStart = ++i + 1;
      }
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']' || c == ',') && depth == 1) {
      fields[key] = Json.substr(valueStart, i - valueStart);
      if (c != ',')
        --depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return fields;
}

// The optional parts, each with its rule and how the text and the JSON show
// it: a line that starts so, and a key with something in it (not null, not
// an empty list).
enum Part : unsigned {
  NearMisses = 1u << 0,
  LoaderError = 1u << 1,
  DependenciesMissing = 1u << 2,
  SymbolsUnresolved = 1u << 3,
  Searched = 1u << 4,
  Hint = 1u << 5,
  Image = 1u << 6,
  Fault = 1u << 7,
  Frames = 1u << 8,
  Threads = 1u << 9,
  StackNote = 1u << 10,
};
struct PartRow {
  Part Which;
  bool (*Shows)(const probe::Verdict &);
  const char *Line, *Key;
};
const PartRow Parts[] = {
    {NearMisses, probe::ShowsNearMisses, "near misses: ", "near_misses"},
    {LoaderError, probe::ShowsLoaderError, "loader says: ", "loader_error"},
    {DependenciesMissing, probe::ShowsDependenciesMissing, "missing: ", "dependencies_missing"},
    {SymbolsUnresolved, probe::ShowsSymbolsUnresolved, "unresolved: ", "symbols_unresolved"},
    {Searched, probe::ShowsSearched, "searched: ", "searched"},
    {Hint, probe::ShowsHint, "hint: ", "hint"},
    {Image, probe::ShowsImage, "image: ", "host_image"},
    {Fault, probe::ShowsFault, "fault: ", "fault"},
    {Frames, probe::ShowsFrames, "stack of the crashing thread", "frames"},
    {Threads, probe::ShowsThreads, "threads when the probe ended it", "threads"},
    {StackNote, probe::ShowsStackNote, "no stack: ", "stack_note"},
};

// Text and JSON show each part where its rule says, and nowhere else; the
// few places where one of them holds back what the rule allows are named in
// the case, so that a new difference fails here.
TEST(ProbeReport, TextAndJsonShowTheSamePartsByTheSameRules) {
  using probe::Reason;
  struct Case {
    const char *Name;
    std::function<void(probe::Verdict &)> Add;
    Reason Why;
    unsigned Shown;     // what the rules show
    unsigned NotInText; // held back by the text
    unsigned NotInJson; // held back by the JSON (no key for it)
  };
  const Case cases[] = {
      // The text tells the image only where it bears on the verdict (or
      // with --verbose): a bare one, or a toolkit left unready.
      {"ok, in the host's image", [](probe::Verdict &V) { V.HostImage = TheHostsImage(); }, Reason::None, Image, Image,
       0},
      {"ok, in the probe's bare image",
       [](probe::Verdict &V) {
         V.HostImage = probe::WorkerImage{false, probe::ToolkitState::None, {}, "there is no probe-worker"};
       },
       Reason::None, Image, 0, 0},
      {"ok without a screen, in a library that uses no toolkit",
       [](probe::Verdict &V) {
         V.HostImage = probe::WorkerImage{true, probe::ToolkitState::NoScreen, {"libgtk-3.so.0"}, "no screen"};
       },
       Reason::None, Image, Image, 0},
      {"a crash of a library whose toolkit had no screen",
       [](probe::Verdict &V) {
         V.Signal = "SIGSEGV";
         V.HostImage = probe::WorkerImage{true, probe::ToolkitState::NoScreen, {"libgtk-3.so.0"}, "no screen"};
         V.HostImage->ToolkitUser = "libfunction.so";
       },
       Reason::CallCrashed, Image, 0, 0},
      {"ok, judged before any worker", [](probe::Verdict &) {}, Reason::None, 0, 0, 0},
      {"ok, carrying a failure's parts (no verdict the probe makes)",
       [](probe::Verdict &V) {
         V.NearMisses = {"LibFunc"};
         V.LoaderError = "error";
         V.DependenciesMissing = {"a.so", "b.so"};
         V.SymbolsUnresolved = {"f", "g"};
         V.Searched = {{"/lib/a.so", "default", "nothing"}};
         V.Hint = "do this";
         V.Crash = FaultOnWrite();
         V.Frames = {LibraryFrame()};
         V.Threads = {{1, {LibraryFrame()}}};
         V.StackNote = "none";
       },
       Reason::None, 0, 0, 0},
      {"no export, near misses",
       [](probe::Verdict &V) {
         V.NearMisses = {"LibFunc", "_libfunc@0"};
         V.HostImage = TheHostsImage();
       },
       Reason::NoExport, NearMisses | Image, Image, 0},
      // The JSON's near_misses is [] here, which shows nothing.
      {"no export, nothing near", [](probe::Verdict &) {}, Reason::NoExport, 0, 0, 0},
      {"not a function", [](probe::Verdict &) {}, Reason::NotAFunction, 0, 0, 0},
      {"two dependencies missing, searched for, with a hint",
       [](probe::Verdict &V) {
         V.Dependency = "libgone.so";
         V.DependenciesMissing = {"libgone.so", "libalso.so"};
         V.Searched = {{"/x/libgone.so", "RUNPATH", "nothing"}, {"/usr/lib/libgone.so", "default", "nothing"}};
         V.LoaderError = "libgone.so: cannot open shared object file: No such file or directory";
         V.Hint = "install it";
       },
       Reason::MissingDependency, DependenciesMissing | Searched | LoaderError | Hint, 0, 0},
      // One alone is the detail's own dependency: the text does not list it.
      {"one dependency missing",
       [](probe::Verdict &V) {
         V.Dependency = "libgone.so";
         V.DependenciesMissing = {"libgone.so"};
       },
       Reason::MissingDependency, DependenciesMissing, DependenciesMissing, 0},
      {"three symbols unresolved",
       [](probe::Verdict &V) {
         V.Symbol = "f";
         V.SymbolsUnresolved = {"f", "g", "h"};
       },
       Reason::UnresolvedSymbol, SymbolsUnresolved, 0, 0},
      {"one symbol unresolved",
       [](probe::Verdict &V) {
         V.Symbol = "f";
         V.SymbolsUnresolved = {"f"};
       },
       Reason::UnresolvedSymbol, SymbolsUnresolved, SymbolsUnresolved, 0},
      {"a call crashed, its stack read",
       [](probe::Verdict &V) {
         V.Signal = "SIGSEGV";
         V.Crash = FaultOnWrite();
         V.Frames = {LibraryFrame()};
         V.HostImage = TheHostsImage();
       },
       Reason::CallCrashed, Fault | Frames | Image, Image, 0},
      // The JSON's frames is [] here.
      {"a call crashed, no stack",
       [](probe::Verdict &V) {
         V.Crash = FaultOnWrite();
         V.StackNote = "the inspector found no frames";
       },
       Reason::CallCrashed, Fault | StackNote, 0, 0},
      {"a call hung, its threads read",
       [](probe::Verdict &V) {
         V.Threads = {{7, {LibraryFrame()}}};
       },
       Reason::CallTimeout, Threads, 0, 0},
      {"a call hung, no threads", [](probe::Verdict &V) { V.StackNote = "the worker did not stop for the inspector"; },
       Reason::CallTimeout, StackNote, 0, 0},
      // Windows: a TLS callback crashed, the loader caught it and went on,
      // and the export is missing or the call hangs: the JSON has frames
      // only in a crash's verdict.
      {"a caught crash while loading, then no export",
       [](probe::Verdict &V) {
         V.Crash = FaultOnWrite();
         V.Frames = {LibraryFrame()};
       },
       Reason::NoExport, Fault | Frames, 0, Frames},
      {"a caught crash while loading, then a hang",
       [](probe::Verdict &V) {
         V.Crash = FaultOnWrite();
         V.Frames = {LibraryFrame()};
         V.Threads = {{7, {LibraryFrame()}}};
       },
       Reason::CallTimeout, Fault | Frames | Threads, 0, Frames},
  };
  for (const Case &c : cases) {
    probe::Verdict v = Judged(c.Why, "what happened");
    c.Add(v);
    const std::string text = probe::FormatText(v), json = probe::FormatJson(v);
    const std::map<std::string, std::string> fields = TopLevelFields(json);
    for (const PartRow &part : Parts) {
      const bool shown = (c.Shown & part.Which) != 0;
      EXPECT_EQ(part.Shows(v), shown) << c.Name << ": " << part.Key;
      const bool inText = text.find(std::string("\n") + part.Line) != std::string::npos;
      EXPECT_EQ(inText, shown && !(c.NotInText & part.Which)) << c.Name << ": " << part.Key << "\n" << text;
      const auto field = fields.find(part.Key);
      const bool inJson = field != fields.end() && field->second != "null" && field->second != "[]";
      EXPECT_EQ(inJson, shown && !(c.NotInJson & part.Which)) << c.Name << ": " << part.Key << "\n" << json;
    }
    // What the host shows: in every JSON object, in the text of a failure.
    EXPECT_EQ(fields.count("host_shows"), 1u) << c.Name;
    EXPECT_EQ(text.find("\nthe host shows: ") != std::string::npos, c.Why != Reason::None) << c.Name;
  }
}

// The keys the JSON writes in every verdict of a kind, whatever it holds.
TEST(ProbeReport, JsonKeysOfEveryVerdictOfAKind) {
  using probe::Reason;
  const struct {
    Reason Why;
    std::vector<std::string> Keys, NotKeys;
  } cases[] = {
      {Reason::None, {"loaded", "reason", "results", "host_shows"}, {"near_misses", "frames", "threads"}},
      {Reason::NoExport, {"near_misses"}, {"frames", "threads"}},
      {Reason::NotAFunction, {"near_misses"}, {"frames", "threads"}},
      {Reason::CallCrashed, {"frames"}, {"near_misses", "threads"}},
      {Reason::InitCrashed, {"frames"}, {"near_misses", "threads"}},
      {Reason::CrashedAfterCall, {"frames"}, {"near_misses", "threads"}},
      {Reason::CallTimeout, {"threads"}, {"near_misses", "frames"}},
      {Reason::InitTimeout, {"threads"}, {"near_misses", "frames"}},
      {Reason::Missing, {"library_bits", "format"}, {"near_misses", "frames", "threads", "fault", "host_image"}},
  };
  for (const auto &c : cases) {
    const std::map<std::string, std::string> fields = TopLevelFields(probe::FormatJson(Judged(c.Why, "d")));
    for (const std::string &key : c.Keys)
      EXPECT_EQ(fields.count(key), 1u) << key;
    for (const std::string &key : c.NotKeys)
      EXPECT_EQ(fields.count(key), 0u) << key;
  }
}

// A crash's verdict, byte for byte, in both forms: the order of its lines
// and keys, the spacing, the escapes.
TEST(ProbeReport, CrashVerdictByteForByte) {
  probe::Verdict v = Judged(probe::Reason::CallCrashed, "call 1 of libfunc crashed (SIGSEGV)");
  v.Loaded = "/x/libt.so";
  v.Format = "ELF shared library";
  v.LibraryArch = "x86-64";
  v.LibraryBits = 64;
  v.Signal = "SIGSEGV";
  v.HostImage = TheHostsImage();
  v.Crash = FaultOnWrite();
  v.Frames = {LibraryFrame(), {0x5500000030, "/x/probe", 0x30, "main", "", 1, "", 0, false, false, 1, {}}};
  // With --verbose; without, the same but the image line, which does not
  // bear on this verdict.
  const std::string verbose = probe::FormatText(v, true);
  const std::string image =
      "image:   the host's (1 libraries linked as the host's; toolkit not initialised): no toolkit needed\n";
  std::string quiet = verbose;
  if (const std::size_t at = quiet.find(image); at != std::string::npos)
    quiet.erase(at, image.size());
  EXPECT_EQ(probe::FormatText(v), quiet);
  EXPECT_EQ(verbose,
            "library: /x/libt.so\n"
            "tried:   /x/libt.so\n"
            "loaded:  /x/libt.so (ELF shared library, x86-64)\n"
            "crashed (call-crashed): call 1 of libfunc crashed (SIGSEGV)\n"
            "image:   the host's (1 libraries linked as the host's; toolkit not initialised): no toolkit needed\n"
            "fault:   write of address 0x0 by the instruction at 0x7f0000001139 (libt.so+0x1139)\n"
            "stack of the crashing thread (innermost first; => marks the library's own frames):\n"
            "=> #0  0x00007f0000001139 in libfunc+0x19 (libt.so+0x1139) at t.c:7\n"
            "   #1  0x0000005500000030 in main+0x1 (probe+0x30)\n"
            "the host shows: nothing for that click: it ends during the call\n");
  EXPECT_EQ(
      probe::FormatJson(v),
      R"j({"library":"/x/libt.so","export":"libfunc","tried":["/x/libt.so"],"loaded":"/x/libt.so",)j"
      R"j("outcome":"crashed","reason":"call-crashed","detail":"call 1 of libfunc crashed (SIGSEGV)",)j"
      R"j("results":[],"format":"ELF shared library","library_arch":"x86-64","library_bits":64,)j"
      R"j("probe_arch":"x86-64","signal":"SIGSEGV","host_image":{"image":"host","toolkit":"not-needed",)j"
      R"j("libraries":["libgtk-3.so.0"],"note":"no toolkit needed"},"fault":{"address":"0x7f0000001139",)j"
      R"j("accessed":"0x0","access":"write","thread":42,"stack_overflow":false},)j"
      R"j("frames":[{"address":"0x7f0000001139",)j"
      R"j("module":"libt.so","path":"/x/libt.so","offset":4409,"symbol":"libfunc","demangled":null,)j"
      R"j("symbol_offset":25,"file":"t.c","line":7,"library":true,"inlined":false,"repeated":1,"mapping":null},)j"
      R"j({"address":"0x5500000030",)j"
      R"j("module":"probe","path":"/x/probe","offset":48,"symbol":"main","demangled":null,)j"
      R"j("symbol_offset":1,"file":null,"line":null,"library":false,"inlined":false,"repeated":1,"mapping":null}],)j"
      R"j("warnings":[],"host_shows":"nothing for that click: it ends during the call"})j"
      "\n");
}

// A verdict whose every name is Name: the library's path, what was tried,
// the exports and dependencies, the places searched, the frames.
probe::Verdict NamedEverywhere(const std::string &Name) {
  probe::Verdict v = Judged(probe::Reason::CallCrashed, "call 1 of " + Name + " crashed");
  v.Given = "/x/" + Name + ".so";
  v.Tried = {v.Given, "/y/" + Name + ".so"};
  v.Loaded = v.Given;
  v.Format = "ELF shared library";
  v.Export = Name;
  v.Results = {1};
  v.NearMisses = {Name, Name + "2"};
  v.LoaderError = Name + ": cannot open shared object file";
  v.DependenciesMissing = {Name + ".so.1", "lib" + Name + ".so.2"};
  v.SymbolsUnresolved = {Name, Name + "_too"};
  v.Hint = "put " + Name + " beside it";
  v.Searched = {{"/z/" + Name, "RUNPATH of " + Name, Name + " is not there"}};
  v.HostImage = TheHostsImage();
  v.HostImage->Note = "no " + Name;
  v.Crash = FaultOnWrite();
  v.Crash->Access = Name;
  probe::Frame frame = LibraryFrame();
  frame.Module = "/x/" + Name + ".so";
  frame.Symbol = Name;
  frame.File = Name + ".c";
  v.Frames = {frame, frame};
  v.Threads = {{7, {frame}}};
  v.StackNote = Name;
  return v;
}

// A name from a library is shown on its line, whatever it holds: no line
// end, carriage return or terminal escape of its own in the text, so no
// line that a CI runner reads as a workflow command; the same number of
// lines as a plain name gives.
TEST(ProbeReport, NamesWithControlsStayOnTheirLines) {
  const std::string hostile = "a\n::error title=forged::b\x1b[2J\rc\td\x7f\xC2\x9B\xE2\x80\xA8\xFF";
  const probe::Verdict plain = NamedEverywhere("name"), named = NamedEverywhere(hostile);
  const auto lines = [](const std::string &Text) { return std::count(Text.begin(), Text.end(), '\n'); };
  const auto check = [&](const std::string &Plain, const std::string &Named, const char *What) {
    EXPECT_EQ(lines(Named), lines(Plain)) << What << ":\n" << Named;
    for (const char c : Named) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7F)) << What << ": byte " << unsigned(byte) << "\n" << Named;
    }
    EXPECT_EQ(Named.find("\n::"), std::string::npos) << What << ":\n" << Named;
    EXPECT_EQ(Named.find("\xC2\x9B"), std::string::npos) << What;
    EXPECT_EQ(Named.find("\xE2\x80\xA8"), std::string::npos) << What;
    EXPECT_NE(Named.find("a\\n::error title=forged::b\\x1b[2J\\rc\\td\\x7f\\u009b\\u2028\\xff"), std::string::npos)
        << What << ":\n"
        << Named;
  };
  check(probe::FormatText(plain), probe::FormatText(named), "text");
  check(probe::FormatFrames(plain.Frames), probe::FormatFrames(named.Frames), "frames");
  check(probe::FormatFault(*plain.Crash, plain.Frames), probe::FormatFault(*named.Crash, named.Frames), "fault");
  check(probe::FormatWatchLine(plain, "12:00:00", false), probe::FormatWatchLine(named, "12:00:00", false), "watch");
  check(probe::FormatWatchFailure("no " + std::string("name"), "12:00:00", false),
        probe::FormatWatchFailure("no " + hostile, "12:00:00", false), "watch failure");
}

// One escape for each kind of character, and what stays as it is.
TEST(ProbeReport, OneLineEscapes) {
  const struct {
    std::string Text, Shown;
  } cases[] = {
      {"plain name.so", "plain name.so"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      // C1 controls, the line and paragraph separators: escaped; other
      // UTF-8 kept.
      {"\xC2\x85\xC2\x9B\xC2\xA0", "\\u0085\\u009b\xC2\xA0"},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7", "\\u2028\\u2029\xE2\x80\xA7"},
      {"caf\xC3\xA9 \xF0\x9F\x99\x82", "caf\xC3\xA9 \xF0\x9F\x99\x82"},
      // Bytes that are not UTF-8, one by one.
      {"\xFF\xC0\xAF\xC3", "\\xff\\xc0\\xaf\\xc3"},
      // Backslashes are a Windows path's own.
      {"C:\\out\\n.dll", "C:\\out\\n.dll"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(probe::OneLine(c.Text), c.Shown) << c.Text;
}

// The text: a debugger's backtrace, the library's frames marked, and the
// probe's own worker below the library's caller left out.
TEST(ProbeStack, TextShowsTheLibraryAndItsCaller) {
  std::vector<probe::Frame> frames(5);
  frames[0] = {0x7f00000010, "/usr/lib/libc.so.6", 0x10, "read", "", 4, "", 0, false, false, 1, {}};
  frames[1] = {
      0x7f00000020, "/x/libfunction.so", 0x1139, "_Z7libfuncv", "libfunc()", 0x19, "f.c", 79, true, false, 1, {}};
  frames[2] = {0x5500000030, "/x/probe", 0x30, "", "", 0, "", 0, false, false, 1, {}};
  frames[3] = {0x5500000040, "/x/probe", 0x40, "main", "", 1, "", 0, false, false, 1, {}};
  frames[4] = {0x5500000050, "/x/probe", 0x50, "_start", "", 2, "", 0, false, false, 1, {}};
  EXPECT_EQ(probe::FormatFrames(frames),
            "   #0  0x0000007f00000010 in read+0x4 (libc.so.6+0x10)\n"
            "=> #1  0x0000007f00000020 in libfunc()+0x19 (libfunction.so+0x1139) at f.c:79\n"
            "   #2  0x0000005500000030 in ?? (probe+0x30)\n"
            "   ... 2 more in the probe's worker\n");
}

// The watch's line: the time, then the outcome and the detail; in JSON the
// verdict's object with "time" as its first key, as the watch has always
// spliced it.
TEST(ProbeReport, WatchLineTextAndJson) {
  using probe::Reason;
  const struct {
    Reason Why;
    const char *Detail, *Time, *Line;
  } cases[] = {
      {Reason::None, "loaded, resolved libfunc and called it 1 time", "12:34:56",
       "12:34:56 ok: loaded, resolved libfunc and called it 1 time\n"},
      {Reason::MissingDependency, "libt.so needs libgone.so, which cannot be found", "00:00:00",
       "00:00:00 not-loaded (missing-dependency): libt.so needs libgone.so, which cannot be found\n"},
      {Reason::NotAFunction, "libfunc is not a function", "23:59:59",
       "23:59:59 no-export (not-a-function): libfunc is not a function\n"},
      {Reason::CrashedAfterCall, "it \"ended\"\nlater", "09:05:00",
       "09:05:00 crashed (crashed-after-call): it \"ended\"\\nlater\n"},
      {Reason::InitTimeout, "", "10:00:00", "10:00:00 timeout (init-timeout): \n"},
  };
  for (const auto &c : cases) {
    probe::Verdict v = Judged(c.Why, c.Detail);
    v.NearMisses = {"LibFunc"};
    v.HostImage = TheHostsImage();
    EXPECT_EQ(probe::FormatWatchLine(v, c.Time, false), c.Line);
    const std::string json = probe::FormatWatchLine(v, c.Time, true);
    EXPECT_EQ(json, "{\"time\":\"" + std::string(c.Time) + "\"," + probe::FormatJson(v).substr(1));
    EXPECT_TRUE(JsonChecker::Valid(json)) << json;
  }
  EXPECT_EQ(probe::FormatWatchLine(Judged(Reason::None, "loaded"), "12:34:56", true),
            R"({"time":"12:34:56","library":"/x/libt.so","export":"libfunc","tried":["/x/libt.so"],"loaded":null,)"
            R"("outcome":"ok","reason":null,"detail":"loaded","results":[],"format":null,"library_arch":null,)"
            R"("library_bits":null,"probe_arch":"x86-64","warnings":[],"host_shows":"no message at start-up"})"
            "\n");
  // A run the probe failed on: a line of text; no JSON object, which is a
  // verdict's.
  EXPECT_EQ(probe::FormatWatchFailure("no worker", "12:34:56", false), "12:34:56 probe-failure: no worker\n");
  EXPECT_EQ(probe::FormatWatchFailure("no worker", "12:34:56", true), "");
}

// Exit codes rank by the outcomes' severity column, then usage, then the
// probe's own failure, the worst; a code outside the order counts as that.
TEST(ProbeReport, ExitCodesFollowTheSeverityColumn) {
  struct Row {
    probe::Outcome Of;
    int Code, Severity;
  };
#define PROBE_TEST_ROW(Value, Text, Code, Severity) {probe::Outcome::Value, Code, Severity},
  const Row rows[] = {PROBE_OUTCOMES(PROBE_TEST_ROW)};
#undef PROBE_TEST_ROW
  for (const Row &row : rows) {
    EXPECT_EQ(probe::ExitCode(row.Of), row.Code) << probe::Name(row.Of);
    EXPECT_EQ(probe::Severity(row.Code), row.Severity) << probe::Name(row.Of);
    EXPECT_LT(probe::Severity(row.Code), probe::Severity(probe::UsageExitCode)) << probe::Name(row.Of);
  }
  EXPECT_EQ(probe::UsageExitCode, 2);
  EXPECT_EQ(probe::ProbeFailedExitCode, 1);
  EXPECT_LT(probe::Severity(probe::UsageExitCode), probe::Severity(probe::ProbeFailedExitCode));
  for (const int outside : {-1, 9, 42, 255})
    EXPECT_EQ(probe::Severity(outside), probe::Severity(probe::ProbeFailedExitCode)) << outside;

  // From the best, as the documentation gives it: --strict's warnings
  // just worse than ok.
  std::vector<int> codes{0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::sort(codes.begin(), codes.end(), [](int A, int B) { return probe::Severity(A) < probe::Severity(B); });
  EXPECT_EQ(codes, (std::vector<int>{0, 7, 3, 4, 5, 6, 8, 2, 1}));

  // A warning fails an ok library with --strict only, and never changes a
  // failing one's code.
  probe::LibraryResult warned;
  warned.Result = Judged(probe::Reason::None, "d");
  warned.Result->Warnings.push_back({"a TLS callback crashed", "0xC0000005", std::nullopt, {}, std::nullopt});
  EXPECT_EQ(probe::ExitCodeOf(warned), 0);
  warned.Strict = true;
  EXPECT_EQ(probe::ExitCodeOf(warned), probe::StrictWarningExitCode);
  EXPECT_EQ(probe::StrictWarningExitCode, 7);
  warned.Result->Why = probe::Reason::CallCrashed;
  EXPECT_EQ(probe::ExitCodeOf(warned), 5);

  probe::LibraryResult failed;
  failed.Error = "no worker";
  EXPECT_EQ(probe::ExitCodeOf(failed), probe::ProbeFailedExitCode);
  probe::LibraryResult hung;
  hung.Result = Judged(probe::Reason::CallTimeout, "d");
  EXPECT_EQ(probe::ExitCodeOf(hung), 6);
}

} // namespace
