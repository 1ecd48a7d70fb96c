/*
 * Builds JSON by appending to one string, while a stack of open levels decides where commas go.
 * Values pass through Raw, which asks Separate for the comma first; Key does the same and then
 * sets a flag so that its value gets none. Beginning an object or array pushes a level and End
 * pops it, so each Begin needs its own End.
 */
#include "report/json.h"

#include <cstdio>

#include "report/utf8.h"

namespace probe {

std::string JsonQuoted(std::string_view Text) {
  const std::string text(Text);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = Utf8Length(text, i);
      // An invalid byte is replaced alone and the scan resumes at the next one, so valid text
      // after it survives.
      out += length ? text.substr(i, length) : "\\ufffd";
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

void JsonWriter::Separate() {
  // A value after its key takes no comma and leaves the level as it is, since Key has already
  // marked it as not empty.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (open_.empty())
    return;
  if (!open_.back().Empty)
    out_ += ',';
  open_.back().Empty = false;
}

JsonWriter &JsonWriter::Raw(std::string_view Value) {
  Separate();
  out_ += Value;
  return *this;
}

JsonWriter &JsonWriter::BeginObject() {
  // The bracket goes out before the push, so its comma is decided by the enclosing level.
  Raw("{");
  open_.push_back({true, true});
  return *this;
}

JsonWriter &JsonWriter::BeginArray() {
  Raw("[");
  open_.push_back({false, true});
  return *this;
}

JsonWriter &JsonWriter::End() {
  if (open_.empty())
    return *this;
  out_ += open_.back().Object ? '}' : ']';
  open_.pop_back();
  return *this;
}

JsonWriter &JsonWriter::Key(std::string_view Name) {
  Separate();
  out_ += JsonQuoted(Name) + ":";
  afterKey_ = true;
  return *this;
}

JsonWriter &JsonWriter::String(std::string_view Text) { return Raw(JsonQuoted(Text)); }
JsonWriter &JsonWriter::StringOrNull(const std::optional<std::string> &Text) { return Text ? String(*Text) : Null(); }

JsonWriter &JsonWriter::Strings(const std::vector<std::string> &Texts) {
  BeginArray();
  for (const std::string &text : Texts)
    String(text);
  return End();
}

JsonWriter &JsonWriter::Bool(bool Value) { return Raw(Value ? "true" : "false"); }
JsonWriter &JsonWriter::Null() { return Raw("null"); }

} // namespace probe
