// The worker's lines and its request, both ways (protocol/worker_lines.h).
#include "protocol/worker_lines.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "protocol/hex.h"

namespace probe {

namespace {

// The generated rows stand at their events' places, so that RowOf indexes.
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(EventRows); ++i)
    if (static_cast<std::size_t>(EventRows[i].What) != i)
      return false;
  return true;
}
static_assert(RowsInOrder());

// The whole of Text as a decimal number.
template <typename T> std::optional<T> Number(std::string_view Text) {
  T value = 0;
  const char *end = Text.data() + Text.size();
  const auto [at, error] = std::from_chars(Text.data(), end, value);
  if (Text.empty() || error != std::errc() || at != end)
    return std::nullopt;
  return value;
}

// The whole of Text as a 32-bit code in hex (as HexCode writes it).
std::optional<std::uint32_t> Code(std::string_view Text) {
  const std::optional<std::uint64_t> value = ParseHex(Text);
  if (!value || *value > 0xFFFFFFFFu)
    return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

#define PROBE_TOOLKIT_WORD(Value, Word) Word,
constexpr const char *ToolkitWords[] = {PROBE_TOOLKIT_STATES(PROBE_TOOLKIT_WORD)};
#undef PROBE_TOOLKIT_WORD

std::optional<ToolkitState> ToolkitNamed(std::string_view Word) {
  for (std::size_t i = 0; i < std::size(ToolkitWords); ++i)
    if (Word == ToolkitWords[i])
      return static_cast<ToolkitState>(i);
  return std::nullopt;
}

} // namespace

std::string Encode(const Message &Line) {
  const EventRow &row = RowOf(Line.What);
  std::string text = row.Word;
  switch (row.Has) {
  case EventFields::None:
    break;
  case EventFields::Number:
    text += " " + std::to_string(Line.Number);
    break;
  case EventFields::Hex:
    text += " " + HexCode(Line.Number);
    break;
  case EventFields::Text:
    text += " " + Line.Text;
    break;
  case EventFields::NumberAndText:
    text += " " + std::to_string(Line.Number) + " " + Line.Text;
    break;
  case EventFields::HexAndText:
    text += " " + HexCode(Line.Number) + " " + Line.Text;
    break;
  case EventFields::NumberAndValue:
    text += " " + std::to_string(Line.Number) + " " + std::to_string(Line.Value);
    break;
  }
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20)
      c = ' ';
  return text;
}

std::optional<Message> Decode(std::string_view Line) {
  const std::size_t space = Line.find(' ');
  const std::string_view word = Line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : Line.substr(space + 1);
  const std::size_t gap = rest.find(' ');
  const std::string_view first = rest.substr(0, gap);
  const std::string_view second = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
  const EventRow *row = nullptr;
  for (const EventRow &candidate : EventRows)
    if (word == candidate.Word) {
      row = &candidate;
      break;
    }
  if (!row)
    return std::nullopt;
  // Each field follows a space, which Encode writes even before an empty
  // text: a line with a space more or less is none the worker wrote.
  Message message;
  message.What = row->What;
  std::optional<std::uint32_t> number = 0;
  switch (row->Has) {
  case EventFields::None:
    if (space != std::string_view::npos)
      return std::nullopt;
    break;
  case EventFields::Number:
    number = Number<std::uint32_t>(rest);
    break;
  case EventFields::Hex:
    number = Code(rest);
    break;
  case EventFields::Text:
    if (space == std::string_view::npos)
      return std::nullopt;
    message.Text = rest;
    break;
  case EventFields::NumberAndText:
  case EventFields::HexAndText:
    if (gap == std::string_view::npos)
      return std::nullopt;
    number = row->Has == EventFields::HexAndText ? Code(first) : Number<std::uint32_t>(first);
    message.Text = second;
    break;
  case EventFields::NumberAndValue: {
    number = Number<std::uint32_t>(first);
    const auto value = Number<std::int32_t>(second);
    if (!value)
      return std::nullopt;
    message.Value = *value;
    break;
  }
  }
  if (!number)
    return std::nullopt;
  message.Number = *number;
  return message;
}

bool IsToken(std::string_view Token) {
  return Token.size() == TokenDigits && std::all_of(Token.begin(), Token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string Seal(std::string_view Token, std::uint32_t Number, std::string_view Line) {
  std::string sealed(Token);
  sealed += ' ';
  sealed += std::to_string(Number);
  sealed += ' ';
  sealed += Line;
  return sealed;
}

std::optional<Unsealed> Unseal(std::string_view Token, std::string_view Sealed) {
  // Compared whole, whatever the first difference: how long a comparison
  // takes tells nothing of the token.
  if (!IsToken(Token) || Sealed.size() < Token.size() + 1 || Sealed[Token.size()] != ' ')
    return std::nullopt;
  unsigned char differs = 0;
  for (std::size_t i = 0; i < Token.size(); ++i)
    differs |= static_cast<unsigned char>(Token[i] ^ Sealed[i]);
  if (differs != 0)
    return std::nullopt;
  const std::string_view rest = Sealed.substr(Token.size() + 1);
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos || (space > 1 && rest[0] == '0'))
    return std::nullopt;
  const std::optional<std::uint32_t> number = Number<std::uint32_t>(rest.substr(0, space));
  if (!number || *number == 0)
    return std::nullopt;
  return Unsealed{*number, rest.substr(space + 1)};
}

bool LineSeal::SetToken(std::string_view Token) {
  if (!IsToken(Token))
    return false;
  std::copy(Token.begin(), Token.end(), token_);
  return true;
}

std::size_t LineSeal::Prefix(char *Out) {
  std::uint32_t number = next_.fetch_add(1, std::memory_order_relaxed);
  std::size_t size = 0;
  for (const char c : token_)
    Out[size++] = c;
  Out[size++] = ' ';
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count != 0)
    Out[size++] = digits[--count];
  Out[size++] = ' ';
  return size;
}

std::string LineSeal::Sealed(std::string_view Line) {
  char prefix[PrefixSize];
  std::string sealed(prefix, Prefix(prefix));
  sealed += Line;
  return sealed;
}

const char *Name(ToolkitState State) { return ToolkitWords[static_cast<std::size_t>(State)]; }

Message EncodeImage(const ImageLine &Line) {
  std::string libraries;
  for (const std::string &name : Line.Libraries)
    libraries += (libraries.empty() ? "" : ",") + name;
  return {Event::Image, 0, 0,
          std::string(Line.Host ? "host " : "bare ") + Name(Line.Toolkit) + " " +
              (libraries.empty() ? std::string("-") : libraries)};
}

std::optional<ImageLine> DecodeImage(std::string_view Text) {
  const std::size_t first = Text.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : Text.find(' ', first + 1);
  if (second == std::string_view::npos)
    return std::nullopt;
  const std::string_view kind = Text.substr(0, first), toolkit = Text.substr(first + 1, second - first - 1),
                         libraries = Text.substr(second + 1);
  const std::optional<ToolkitState> state = ToolkitNamed(toolkit);
  if ((kind != "host" && kind != "bare") || !state || libraries.empty())
    return std::nullopt;
  // Encode writes no control character.
  for (const char c : libraries)
    if (static_cast<unsigned char>(c) < 0x20)
      return std::nullopt;
  ImageLine line;
  line.Host = kind == "host";
  line.Toolkit = *state;
  if (libraries == "-")
    return line;
  for (std::size_t start = 0; start <= libraries.size();) {
    const std::size_t end = std::min(libraries.find(',', start), libraries.size());
    // No name is empty: "a,,b" or a trailing comma is no list the worker wrote.
    if (end == start)
      return std::nullopt;
    line.Libraries.emplace_back(libraries.substr(start, end - start));
    start = end + 1;
  }
  return line;
}

std::vector<std::string> EncodeRequest(std::uint64_t Channel, const WorkerRequest &Request) {
  return {std::to_string(Channel),
          HexBytes(Request.Path),
          HexBytes(Request.Export),
          std::to_string(Request.Calls),
          std::to_string(Request.LingerMilliseconds),
          Request.Toolkit ? "1" : "0"};
}

std::optional<WorkerRequest> DecodeRequest(const std::vector<std::string> &Arguments, std::uint64_t &Channel) {
  if (Arguments.size() != 6)
    return std::nullopt;
  const auto channel = Number<std::uint64_t>(Arguments[0]);
  const auto path = UnhexBytes(Arguments[1]), name = UnhexBytes(Arguments[2]);
  const auto calls = Number<std::uint32_t>(Arguments[3]), linger = Number<std::uint32_t>(Arguments[4]);
  if (!channel || !path || !name || !calls || !linger || (Arguments[5] != "0" && Arguments[5] != "1"))
    return std::nullopt;
  Channel = *channel;
  return WorkerRequest{*path, *name, *calls, *linger, Arguments[5] == "1"};
}

} // namespace probe
