// The verdict as one JSON object for tools.
#include "report/report.h"

#include <cstdio>

#include "report/utf8.h"

namespace probe {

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
      i += length ? length : 1;
      continue;
    }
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

class JsonObject {
public:
  void Raw(const char *Key, const std::string &Value) {
    out_ += (out_.empty() ? "{" : ",") + JsonString(Key) + ":" + Value;
  }
  void String(const char *Key, const std::string &Value) { Raw(Key, JsonString(Value)); }
  void String(const char *Key, const std::optional<std::string> &Value) {
    Raw(Key, Value ? JsonString(*Value) : "null");
  }
  void Strings(const char *Key, const std::vector<std::string> &Values) {
    std::string list = "[";
    for (std::size_t i = 0; i < Values.size(); ++i)
      list += (i ? "," : "") + JsonString(Values[i]);
    Raw(Key, list + "]");
  }
  std::string Close() { return out_ + "}\n"; }

private:
  std::string out_;
};

} // namespace

std::string FormatJson(const Verdict &V) {
  JsonObject json;
  json.String("library", V.Library);
  json.String("export", V.Export);
  json.Strings("tried", V.Tried);
  json.String("loaded", V.Loaded);
  json.String("outcome", std::string(Name(OutcomeOf(V.Why))));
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
              ",\"rule\":" + JsonString(V.Searched[i].Rule) + ",\"found\":" + JsonString(V.Searched[i].WhatWasThere) +
              "}";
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
    image.String("note", V.HostImage->Note.empty() ? std::nullopt : std::optional<std::string>(V.HostImage->Note));
    std::string text = image.Close();
    text.pop_back(); // its line break
    json.Raw("host_image", text);
  }
  if (V.Crash)
    json.Raw("fault", FaultJson(*V.Crash, JsonString));
  if (OutcomeOf(V.Why) == Outcome::Crashed)
    json.Raw("frames", FramesJson(V.Frames, JsonString));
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
