// The worker's lines, both ways (the protocol is described in worker.h).
#include <charconv>

#include "protocol/worker_lines.h"

#include "protocol/hex.h"

namespace probe {

namespace {

// What follows an event's name on its line.
enum class Fields { None, Number, Hex, Text, NumberAndText, HexAndText, NumberAndValue };

struct EventRow {
  Event What;
  const char *Name;
  Fields Has;
};

constexpr EventRow Events[] = {
    {Event::Image, "image", Fields::Text},
    {Event::Load, "load", Fields::None},
    {Event::LoadFailed, "load-failed", Fields::NumberAndText},
    {Event::LoadException, "load-exception", Fields::Hex},
    {Event::Loaded, "loaded", Fields::None},
    {Event::NoExport, "no-export", Fields::None},
    {Event::NotCode, "not-code", Fields::None},
    {Event::Resolved, "found", Fields::None},
    {Event::Call, "call", Fields::Number},
    {Event::Result, "result", Fields::NumberAndValue},
    {Event::Done, "done", Fields::None},
    {Event::Lingered, "lingered", Fields::None},
    {Event::Exception, "exception", Fields::Hex},
    {Event::Signal, "signal", Fields::Number},
    {Event::Fault, "fault", Fields::Text},
    {Event::Paused, "paused", Fields::Text},
    {Event::DelayLoad, "delay-load", Fields::HexAndText},
    {Event::Stub, "stub", Fields::Text},
    {Event::Thrown, "thrown", Fields::Text},
};

const EventRow &RowOf(Event What) {
  for (const EventRow &row : Events)
    if (row.What == What)
      return row;
  return Events[0];
}

// The whole of Text as a number in Base.
template <typename T> std::optional<T> Number(std::string_view Text, int Base = 10) {
  T value = 0;
  const char *end = Text.data() + Text.size();
  const auto [at, error] = std::from_chars(Text.data(), end, value, Base);
  if (Text.empty() || error != std::errc() || at != end)
    return std::nullopt;
  return value;
}

} // namespace

std::string Encode(const Message &Line) {
  const EventRow &row = RowOf(Line.What);
  std::string text = row.Name;
  switch (row.Has) {
  case Fields::None:
    break;
  case Fields::Number:
    text += " " + std::to_string(Line.Number);
    break;
  case Fields::Hex:
    text += " " + HexCode(Line.Number);
    break;
  case Fields::Text:
    text += " " + Line.Text;
    break;
  case Fields::NumberAndText:
    text += " " + std::to_string(Line.Number) + " " + Line.Text;
    break;
  case Fields::HexAndText:
    text += " " + HexCode(Line.Number) + " " + Line.Text;
    break;
  case Fields::NumberAndValue:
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
  const std::string_view name = Line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : Line.substr(space + 1);
  const std::size_t gap = rest.find(' ');
  const std::string_view first = rest.substr(0, gap);
  const std::string_view second = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
  for (const EventRow &row : Events) {
    if (name != row.Name)
      continue;
    Message message;
    message.What = row.What;
    std::optional<std::uint32_t> number = 0;
    switch (row.Has) {
    case Fields::None:
      break;
    case Fields::Number:
      number = Number<std::uint32_t>(rest);
      break;
    case Fields::Hex:
      number = Number<std::uint32_t>(rest, 16);
      break;
    case Fields::Text:
      message.Text = rest;
      break;
    case Fields::NumberAndText:
      number = Number<std::uint32_t>(first);
      message.Text = second;
      break;
    case Fields::HexAndText:
      number = Number<std::uint32_t>(first, 16);
      message.Text = second;
      break;
    case Fields::NumberAndValue: {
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
  return std::nullopt;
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
