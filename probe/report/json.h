// One small JSON writer for every JSON the probe prints: compact (no space
// anywhere), keys in the order they are written, strings escaped as the
// probe always has. Our own, not a library's: the output stays byte for
// byte what tools and tests already read, and the statically linked cross
// builds carry nothing more.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

// Text as a JSON string, quotes included: ", \ and controls escaped, and
// each byte that is not part of a UTF-8 sequence (a hostile file's symbol
// names, say) written as \ufffd.
std::string JsonQuoted(std::string_view Text);

// Writes values one after another, with the commas and colons between
// them: in an object, Key then its value; in an array, the values.
class JsonWriter {
public:
  JsonWriter &BeginObject();
  JsonWriter &BeginArray();
  // Ends the innermost object or array.
  JsonWriter &End();
  JsonWriter &Key(std::string_view Name);

  JsonWriter &String(std::string_view Text);
  // The string, or null when there is none.
  JsonWriter &StringOrNull(const std::optional<std::string> &Text);
  JsonWriter &Strings(const std::vector<std::string> &Texts);
  template <std::integral Integer>
  requires(!std::same_as<Integer, bool>) JsonWriter &Number(Integer Value) { return Raw(std::to_string(Value)); }
  JsonWriter &Bool(bool Value);
  JsonWriter &Null();

  // What has been written.
  const std::string &Text() const { return out_; }

private:
  // A value, after the comma its place wants.
  JsonWriter &Raw(std::string_view Value);
  void Separate();

  struct Level {
    bool Object = false;
    bool Empty = true;
  };
  std::string out_;
  std::vector<Level> open_;
  bool afterKey_ = false;
};

} // namespace probe
