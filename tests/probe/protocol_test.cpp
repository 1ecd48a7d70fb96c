// The lines between the probe's processes, both ways: every event of the
// worker's, its request, the image line and the hex codec they share. The
// tables of events and toolkit states are walked as generated, so that a new
// row is tested as soon as it is added.
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/hex.h"
#include "protocol/stack_lines.h"
#include "protocol/valgrind_xml.h"
#include "protocol/worker_lines.h"

namespace {

using probe::Event;
using probe::EventFields;
using probe::Message;
using probe::ToolkitState;

// Compares all four fields, even those the event's line has no place for: such a field must come
// back at the default that Samples leaves it at. EXPECT rather than ASSERT, so that one bad line
// reports every field that differs.
void ExpectSame(const Message &Got, const Message &Sent, const std::string &Line) {
  EXPECT_EQ(Got.What, Sent.What) << Line;
  EXPECT_EQ(Got.Number, Sent.Number) << Line;
  EXPECT_EQ(Got.Value, Sent.Value) << Line;
  EXPECT_EQ(Got.Text, Sent.Text) << Line;
}

// Messages of an event that its line must carry whole: each field at its
// edges, texts with spaces at either end, bytes past ASCII.
std::vector<Message> Samples(const probe::EventRow &Row) {
  // 0xFFFFFFFF is the largest number a line can carry. 0xC0000005 has its top bit set, so reading
  // it as a signed 32-bit value would lose it.
  const std::uint32_t numbers[] = {0, 1, 126, 0xC0000005u, 0xFFFFFFFFu};
  // INT32_MIN has no positive counterpart in 32 bits, so a parser that reads the digits and then
  // negates them in that width would fail on it.
  const std::int32_t values[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
  // The empty text must still leave its separator on the line: "thrown" alone is refused by
  // Decode, so the empty text has to travel as the word and a space. The byte 7F has to come back
  // too, so it is not among the control characters that Encode turns into spaces.
  const std::string texts[] = {"", "x", "two words", " spaces  around ", "caf\xC3\xA9 \xFF\x7F"};
  std::vector<Message> out;
  // There is no default case: a kind of fields that is not named here gives an empty vector, and
  // EveryEventRoundTrips would then send nothing for its events. A new kind needs its own case.
  switch (Row.Has) {
  case EventFields::None:
    out.push_back({Row.What});
    break;
  case EventFields::Number:
  case EventFields::Hex:
    for (const std::uint32_t number : numbers)
      out.push_back({Row.What, number});
    break;
  case EventFields::Text:
    for (const std::string &text : texts)
      out.push_back({Row.What, 0, 0, text});
    break;
  case EventFields::NumberAndText:
  case EventFields::HexAndText:
    // Every number goes with every text, 5 times 5 or 25 messages, so that an empty text or one
    // that starts with a space is also tried right after each number.
    for (const std::uint32_t number : numbers)
      for (const std::string &text : texts)
        out.push_back({Row.What, number, 0, text});
    break;
  case EventFields::NumberAndValue:
    for (const std::uint32_t number : numbers)
      for (const std::int32_t value : values)
        out.push_back({Row.What, number, value});
    break;
  }
  return out;
}

TEST(ProbeProtocol, EveryEventRoundTrips) {
  for (const probe::EventRow &row : probe::EventRows) {
    // Compares addresses, not contents: RowOf must hand out the table's own row. It also fails if
    // two rows name the same event, as only one of them can be returned.
    EXPECT_EQ(&probe::RowOf(row.What), &row) << row.Word;
    for (const Message &sent : Samples(row)) {
      const std::string line = probe::Encode(sent);
      // For an event without fields find gives npos and substr then takes the whole line, so the
      // one check serves lines with and without fields.
      EXPECT_EQ(line.substr(0, line.find(' ')), row.Word);
      const auto got = probe::Decode(line);
      // ASSERT, because the next line dereferences the result; a refused line ends the whole test
      // here.
      ASSERT_TRUE(got) << line;
      ExpectSame(*got, sent, line);
    }
  }
}

TEST(ProbeProtocol, EventWordsAreDistinctSingleWords) {
  std::set<std::string_view> seen;
  for (const probe::EventRow &row : probe::EventRows) {
    const std::string_view word = row.Word;
    EXPECT_FALSE(word.empty());
    // A space in a word would break the split between word and fields, which falls at the first
    // space.
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos) << word;
    EXPECT_TRUE(seen.insert(word).second) << word << " twice";
  }
}

// The lines as the workers of both systems, the probe and the fuzz seeds
// have them: one for every event, which a new row must add to.
TEST(ProbeProtocol, EachEventHasItsLine) {
  // A message lists its event, number, value and text in that order, and a line shows only what
  // its event has: the 0 between 126 and the text of load-failed is not written. Exception codes
  // are eight upper-case hex digits (0x1D gives 0000001D), while signals, calls and results are
  // decimal.
  const struct {
    Message Sent;
    const char *Line;
  } cases[] = {
      {{Event::Image, 0, 0, "host initialised libgtk-3.so.0,libc.so.6"},
       "image host initialised libgtk-3.so.0,libc.so.6"},
      {{Event::Load}, "load"},
      {{Event::LoadFailed, 126, 0, "The specified module could not be found."},
       "load-failed 126 The specified module could not be found."},
      {{Event::LoadException, 0xC0000005}, "load-exception C0000005"},
      {{Event::Loaded}, "loaded"},
      {{Event::NoExport}, "no-export"},
      {{Event::NotCode}, "not-code"},
      {{Event::Resolved}, "found"},
      {{Event::Call, 2}, "call 2"},
      {{Event::Result, 2, -7}, "result 2 -7"},
      {{Event::Done}, "done"},
      {{Event::Lingered}, "lingered"},
      {{Event::Exception, 0x1D}, "exception 0000001D"},
      {{Event::Signal, 11}, "signal 11"},
      {{Event::Fault, 0, 0, "b 4d2 7f0012345678 - - 0 6000"}, "fault b 4d2 7f0012345678 - - 0 6000"},
      {{Event::Paused, 0, 0, "4d2 7f00 6000"}, "paused 4d2 7f00 6000"},
      {{Event::DelayLoad, 0xC06D007E, 0, "absent.dll absent_value"}, "delay-load C06D007E absent.dll absent_value"},
      {{Event::Stub, 0, 0, "KERNEL32.dll BaseAttachCompleteThunk"}, "stub KERNEL32.dll BaseAttachCompleteThunk"},
      {{Event::Thrown, 0, 0, "std::runtime_error"}, "thrown std::runtime_error"},
      {{Event::Module, 1, 0, "C:\\windows\\system32\\version.dll"}, "module 1 C:\\windows\\system32\\version.dll"},
      {{Event::Exit}, "exit"},
  };
  // A set, so that an event listed twice counts once; otherwise a duplicate could hide a missing
  // event when the sizes are compared after the loop.
  std::set<Event> covered;
  for (const auto &[sent, line] : cases) {
    covered.insert(sent.What);
    EXPECT_EQ(probe::Encode(sent), line);
    const auto got = probe::Decode(line);
    ASSERT_TRUE(got) << line;
    ExpectSame(*got, sent, line);
  }
  EXPECT_EQ(covered.size(), std::size(probe::EventRows));
  // A text's control characters become spaces, so that it stays one line.
  EXPECT_EQ(probe::Encode({Event::Thrown, 0, 0, "a\tb\r\nc\x1F"}), "thrown a b  c ");
}

TEST(ProbeProtocol, MalformedLinesAreRefused) {
  // The numbers out of range lie just past the edges that Samples sends: 4294967296 is 2^32,
  // 2147483648 is INT32_MAX + 1 and 100000000 in hex is 2^32 again. The tab after "image" shows
  // that only a space ends a word, and "load " that a trailing space already counts as a field.
  const char *lines[] = {
      // No event of the worker's.
      "", " ", "loads", "Load", "LOAD", " load", "image\thost none -", "exceptions C0000005",
      // A field more than its event has.
      "load ", "done 1", "found x", "call 1 2", "signal 11 ", "result 1 2 3", "exception C0000005 1",
      "load-exception 5 x",
      // A field missing.
      "call", "call ", "signal", "result", "result 1", "result 1 ", "exception", "load-failed", "load-failed 5",
      "delay-load", "delay-load C06D007E", "image", "fault", "paused", "stub", "thrown",
      // A number that is none, or out of its range.
      "call x", "call -1", "call +1", "call 0x1", "call 4294967296", "call 1.0", "result x 1", "result 1 2x",
      "result 1 2147483648", "result 1 -2147483649", "result -1 0", "exception zz", "exception 0xC0000005",
      "exception -1", "exception 100000000", "exception 00000000000000001", "load-exception", "load-failed x text",
      "load-failed -1 text", "delay-load zz a.dll f", "delay-load 1FFFFFFFF a.dll f"};
  for (const char *line : lines)
    EXPECT_FALSE(probe::Decode(line)) << '"' << line << '"';
}

TEST(ProbeWorker, LinesDecodeToWhatWasEncoded) {
  using probe::Event;
  // The texts hold colons, commas, angle brackets and spaces without any quoting, since a text
  // runs to the end of its line: "my helper.dll absent_value" stays one text. The lowest value is
  // written as a subtraction because 2147483648 does not fit a 32-bit int.
  const probe::Message messages[] = {
      {Event::Load},
      {Event::LoadFailed, 126, 0, "libx.so: cannot open shared object file: No such file or directory"},
      {Event::LoadFailed, 0, 0, ""},
      {Event::LoadException, 0xC0000005},
      {Event::Exception, 0xC000001D},
      {Event::Call, 4294967295u},
      {Event::Result, 3, -2147483647 - 1},
      {Event::Result, 1, 2147483647},
      {Event::Done},
      {Event::DelayLoad, 0xC06D007E, 0, "my helper.dll absent_value"},
      {Event::Stub, 0, 0, "KERNEL32.dll BaseAttachCompleteThunk"},
      {Event::Thrown, 0, 0, "std::vector<int, std::allocator<int> >"},
  };
  for (const probe::Message &sent : messages) {
    const std::string line = probe::Encode(sent);
    const auto got = probe::Decode(line);
    ASSERT_TRUE(got) << line;
    EXPECT_EQ(got->What, sent.What) << line;
    EXPECT_EQ(got->Number, sent.Number) << line;
    EXPECT_EQ(got->Value, sent.Value) << line;
    EXPECT_EQ(got->Text, sent.Text) << line;
  }
  // The loader's text stays on its line; what is not the worker's is refused.
  EXPECT_EQ(probe::Encode({Event::LoadFailed, 1, 0, "a\nb"}), "load-failed 1 a b");
  for (const char *line :
       {"", "loads", "call", "call x", "result 1", "result 1 2x", "exception zz", "call -1", "delay-load zz a.dll f"})
    EXPECT_FALSE(probe::Decode(line)) << line;
}

TEST(ProbeProtocol, RequestsRoundTripWhateverTheirPaths) {
  // Starts at 1, as a NUL would end a path or an export's name as a C string. Byte 0 is covered by
  // the test of HexBytes below.
  std::string everyByte;
  for (int c = 1; c < 256; ++c)
    everyByte += static_cast<char>(c);
  const probe::WorkerRequest requests[] = {
      {"/usr/lib/libfunction.so", "libfunc", 1, 0, true},
      {"C:\\Program Files\\My App\\lib function.dll", "lib func", 3, 250, false},
      {"/tmp/\"quoted\" 'single' `back`/lib.so", "\"libfunc\"", 0, 0, true},
      {"/home/\xE5\x90\x8D\xE5\x89\x8D/biblioth\xC3\xA8que.so", "fonction_\xC3\xA9", 4294967295u, 4294967295u, false},
      {"lib.so", "", 1, 0, true},
      {"", "", 0, 0, false},
      {everyByte, everyByte, 2, 1, true},
  };
  // The largest value shows that a channel keeps all 64 bits, where the counts in a request have
  // 32.
  const std::uint64_t channels[] = {0, 7, UINT64_MAX};
  for (const probe::WorkerRequest &sent : requests)
    for (const std::uint64_t channel : channels) {
      const std::vector<std::string> arguments = probe::EncodeRequest(channel, sent);
      // Each argument passes any command line unquoted.
      for (const std::string &argument : arguments) {
        // An empty argument disappears from a command line unless it is quoted, so an empty path
        // or export must still be written as something. The alphabet checked next leaves room for
        // the "-" that HexBytes gives for no bytes.
        EXPECT_FALSE(argument.empty());
        EXPECT_EQ(argument.find_first_not_of("0123456789abcdef-"), std::string::npos) << argument;
      }
      // Starts at a value that is none of the channels, so that a decoder which never stores the
      // channel fails the comparison below, for channel 0 as well.
      std::uint64_t back = 1;
      const auto got = probe::DecodeRequest(arguments, back);
      ASSERT_TRUE(got) << sent.Path;
      EXPECT_EQ(back, channel);
      EXPECT_EQ(got->Path, sent.Path);
      EXPECT_EQ(got->Export, sent.Export);
      EXPECT_EQ(got->Calls, sent.Calls);
      EXPECT_EQ(got->LingerMilliseconds, sent.LingerMilliseconds);
      EXPECT_EQ(got->Toolkit, sent.Toolkit);
    }
}

TEST(ProbeProtocol, MalformedRequestsAreRefused) {
  const std::vector<std::string> good = probe::EncodeRequest(5, {"/lib/f.so", "libfunc", 1, 0, true});
  std::uint64_t channel = 0;
  // Shows that the unchanged arguments are accepted, so that each refusal below is due to the one
  // argument replaced. It also stores the 5 that the last check of this test expects to find.
  ASSERT_TRUE(probe::DecodeRequest(good, channel));
  // Index is the argument's place: 0 the channel, 1 and 2 the path and the export in hex, 3 and 4
  // the 32-bit numbers, 5 the flag. 18446744073709551616 is 2^64, one past the largest channel.
  // "2F6C6962" would be sound hex but for its upper case, and "01" has the value of a good flag
  // but not its spelling.
  const struct {
    std::size_t Index;
    const char *Argument;
  } bad[] = {
      {0, "x"},   {0, "-1"},  {0, "18446744073709551616"},
      {0, "0x5"}, {0, ""},    {1, "2F6C6962"},
      {1, "2f6"}, {1, "zz"},  {1, ""},
      {1, "--"},  {2, " 6c"}, {2, "6c "},
      {3, "-1"},  {3, "1.5"}, {3, "4294967296"},
      {3, ""},    {4, "x"},   {4, "4294967296"},
      {5, "2"},   {5, ""},    {5, "true"},
      {5, "01"},
  };
  for (const auto &[index, argument] : bad) {
    // A fresh copy for each case, so that one bad argument does not carry over into the next.
    std::vector<std::string> arguments = good;
    arguments[index] = argument;
    EXPECT_FALSE(probe::DecodeRequest(arguments, channel)) << index << ": \"" << argument << '"';
  }
  std::vector<std::string> shorter(good.begin(), good.end() - 1), longer = good;
  // "0" is a well-formed number, so only the count of arguments is wrong here.
  longer.push_back("0");
  EXPECT_FALSE(probe::DecodeRequest(shorter, channel));
  EXPECT_FALSE(probe::DecodeRequest(longer, channel));
  EXPECT_FALSE(probe::DecodeRequest({}, channel));
  // The 5 is left from the accepted request at the top. A decoder that cleared the channel when it
  // refuses would show here, as the last call before this one has no arguments at all.
  EXPECT_EQ(channel, 5u) << "a refused request sets no channel";
}

// PROBE_TOOLKIT_STATES applies this macro to each state and its word, and each use gives one
// initialiser with its comma; a comma after the last one is allowed. The array below therefore
// grows with the list.
#define PROBE_TOOLKIT_CASE(Value, Word) {ToolkitState::Value, Word},
const struct {
  ToolkitState State;
  const char *Word;
} ToolkitStates[] = {PROBE_TOOLKIT_STATES(PROBE_TOOLKIT_CASE)};
#undef PROBE_TOOLKIT_CASE

TEST(ProbeProtocol, ImageLinesRoundTrip) {
  const std::vector<std::string> lists[] = {
      {}, {"libc.so.6"}, {"libgtk-3.so.0", "libgdk-3.so.0", "libc.so.6"}, {"KERNEL32.dll", "USER32.dll"}};
  for (const auto &[state, word] : ToolkitStates) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // pointers.
    EXPECT_STREQ(probe::Name(state), word);
    for (const bool host : {true, false})
      for (const std::vector<std::string> &libraries : lists) {
        // The image passes through two layers each way: EncodeImage makes the event's text and
        // Encode puts the word before it, then Decode takes the word off and DecodeImage reads the
        // text. A failure in either layer names the line.
        const Message message = probe::EncodeImage({host, state, libraries});
        EXPECT_EQ(message.What, Event::Image);
        const std::string line = probe::Encode(message);
        const auto decoded = probe::Decode(line);
        ASSERT_TRUE(decoded) << line;
        const auto got = probe::DecodeImage(decoded->Text);
        ASSERT_TRUE(got) << line;
        EXPECT_EQ(got->Host, host) << line;
        EXPECT_EQ(got->Toolkit, state) << line;
        EXPECT_EQ(got->Libraries, libraries) << line;
      }
  }
  EXPECT_EQ(probe::Encode(probe::EncodeImage({true, ToolkitState::NoScreen, {"a.so", "b.so"}})),
            "image host no-screen a.so,b.so");
  // An empty list is written as "-", so the third field is never empty; this is how DecodeImage
  // can refuse "host initialised " as cut short.
  EXPECT_EQ(probe::Encode(probe::EncodeImage({false, ToolkitState::None, {}})), "image bare none -");
  EXPECT_EQ(probe::Encode(probe::EncodeImage({true, ToolkitState::NotNeeded, {}})), "image host not-needed -");
}

TEST(ProbeProtocol, MalformedImageLinesAreRefused) {
  // Fields are parted by exactly one space and names by exactly one comma, so a doubled, leading
  // or trailing separator is refused. The text with a NUL gives its length, 11, because a view
  // made from the bare literal would stop at the NUL and test "host none " instead.
  const std::string_view texts[] = {"",
                                    "host",
                                    "host initialised",
                                    "host initialised ",
                                    "guest initialised -",
                                    "Host initialised -",
                                    "host ready -",
                                    "host Initialised -",
                                    "host  initialised -",
                                    " host initialised -",
                                    "host initialised a,,b",
                                    "host initialised ,a",
                                    "host initialised a,",
                                    "host initialised ,",
                                    "host\tinitialised -",
                                    std::string_view("host none \0", 11),
                                    "\xFF\xFE \x01 ,"};
  for (const std::string_view text : texts)
    EXPECT_FALSE(probe::DecodeImage(text)) << '"' << text << '"';
}

TEST(ProbeProtocol, HexBytesRoundTripAndRefuseWhatTheyDoNotWrite) {
  std::string everyByte;
  for (int c = 0; c < 256; ++c)
    everyByte += static_cast<char>(c);
  for (const std::string &text : {std::string(), std::string("A"), std::string("\0\xFF", 2), everyByte}) {
    const std::string hex = probe::HexBytes(text);
    // Compares the optional itself: a refusal is unequal to any text, so no ASSERT is needed
    // before it.
    EXPECT_EQ(probe::UnhexBytes(hex), text) << hex;
  }
  EXPECT_EQ(probe::HexBytes(""), "-");
  // The space after \xFF is one of the four bytes and also ends the escape, which would otherwise
  // take in the A. Byte by byte: 00, ff, 20, 41.
  EXPECT_EQ(probe::HexBytes(std::string("\0\xFF A", 4)), "00ff2041");
  // The result holds an empty text, which is not the same as the refusal that "" gets below.
  EXPECT_EQ(probe::UnhexBytes("-"), "");
  // HexBytes has one spelling for each text, and only that one is read back: lower-case pairs, or
  // a single "-" for no bytes. "2F" is refused for its case alone, "abc" for its odd length.
  for (const char *bad : {"", "2F", "Ab", "aB", "abc", "a", "zz", "0x41", "--", "-0", " 41", "41 ", "4 1", "g0"})
    EXPECT_FALSE(probe::UnhexBytes(bad)) << '"' << bad << '"';
}

TEST(ProbeProtocol, HexNumbersRoundTrip) {
  const struct {
    std::uint32_t Code;
    const char *Text;
  } codes[] = {{0, "00000000"}, {0x1D, "0000001D"}, {0xC0000005u, "C0000005"}, {0xFFFFFFFFu, "FFFFFFFF"}};
  // HexCode pads to eight upper-case digits, while HexDigits below writes lower case without
  // padding: 0x1D gives 0000001D here and 0xA gives a there. ParseHex reads both forms.
  for (const auto &[code, text] : codes) {
    EXPECT_EQ(probe::HexCode(code), text);
    EXPECT_EQ(probe::ParseHex(text), code);
  }
  const struct {
    std::uint64_t Value;
    const char *Digits;
  } numbers[] = {
      {0, "0"}, {0xA, "a"}, {0x7f3a, "7f3a"}, {0x7f0012345678, "7f0012345678"}, {UINT64_MAX, "ffffffffffffffff"}};
  for (const auto &[value, digits] : numbers) {
    EXPECT_EQ(probe::HexDigits(value), digits);
    EXPECT_EQ(probe::HexNumber(value), std::string("0x") + digits);
    EXPECT_EQ(probe::ParseHex(digits), value);
  }
  // ParseHex takes up to sixteen digits, leading zeros included. The first of the refused texts
  // below is 2^64; the second has the value 1 and is refused only for its seventeenth digit. It
  // takes no "0x" either, so what HexNumber writes does not parse back.
  EXPECT_EQ(probe::ParseHex("FFFFFFFFFFFFFFFF"), UINT64_MAX);
  EXPECT_EQ(probe::ParseHex("0000000000000001"), 1u);
  for (const char *bad : {"", "10000000000000000", "00000000000000001", "0x10", "-1", "+1", " 1", "1 ", "g", "-"})
    EXPECT_FALSE(probe::ParseHex(bad)) << '"' << bad << '"';
}

} // namespace

namespace {

TEST(ProbeProtocol, SealedLinesCarryTheRunsTokenAndTheirNumber) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // The bad tokens below are built from this one by adding or dropping a digit, and are wrong in
  // the way meant only if its length is exact.
  ASSERT_EQ(token.size(), probe::TokenDigits);
  probe::LineSeal seal;
  // Only a token the probe draws: so many lower-case hex digits.
  for (const std::string &bad : {std::string(), std::string("0123"), token + "0", std::string(probe::TokenDigits, 'A'),
                                 std::string(probe::TokenDigits, 'g'), token.substr(1) + " "})
    EXPECT_FALSE(seal.SetToken(bad)) << '"' << bad << '"';
  // The same object takes the good token after all those refusals, so a refused token leaves it
  // usable.
  ASSERT_TRUE(seal.SetToken(token));
  // Numbered from 1, line by line, as the probe reads them back; the
  // signal handlers' prefix takes the next number from the same count.
  for (std::uint32_t number = 1; number <= 12; ++number) {
    const std::string line = seal.Sealed("result 1 7");
    EXPECT_EQ(line, probe::Seal(token, number, "result 1 7"));
    const auto got = probe::Unseal(token, line);
    ASSERT_TRUE(got) << line;
    EXPECT_EQ(got->Number, number);
    EXPECT_EQ(got->Line, "result 1 7");
  }
  char prefix[probe::LineSeal::PrefixSize];
  // The prefix is written into the caller's array and its length returned, so the string is built
  // from both and needs no NUL at the end. The twelve lines above used 1 to 12, hence 13.
  EXPECT_EQ(std::string(prefix, seal.Prefix(prefix)), token + " 13 ");
  // The longest prefix is 32 digits, a space, the ten digits of 4294967295 and a space: 44
  // characters that the buffer must hold.
  EXPECT_LE(probe::Seal(token, 0xFFFFFFFFu, "").size(), probe::LineSeal::PrefixSize);
  // An empty event line is still carried (and then refused by Decode).
  const auto empty = probe::Unseal(token, probe::Seal(token, 3, ""));
  ASSERT_TRUE(empty);
  // The space after the number makes the difference: the token with " 3 " is an empty line,
  // whereas the token with " 5" and no space is refused in the next test.
  EXPECT_EQ(empty->Line, "");
}

TEST(ProbeProtocol, LinesNotSealedWithTheTokenAreRefused) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  std::string changed = token;
  // Only the last digit differs, f to 0, so a comparison that stops short of the token's end would
  // accept it.
  changed.back() = '0';
  std::string upper = token;
  for (char &c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string &line : {
           std::string("result 1 42"),                          // the worker's line, unsealed
           std::string(),                                       // nothing
           token,                                               // the token alone
           token + " ",                                         // and no number
           token + " 5",                                        // a number, and no line after it
           token + " 0 done",                                   // numbers start at 1
           token + " 05 done",                                  // a number as the worker never writes it
           token + " -5 done", token + " +5 done",              // signs
           token + " 4294967296 done",                          // past 32 bits
           token + "  5 done",                                  // a space more
           token + "5 done",                                    // no space after the token
           changed + " 5 done",                                 // another token
           upper + " 5 done",                                   // the token in other case
           token.substr(0, probe::TokenDigits - 1) + " 5 done", // the token cut short
           " " + token + " 5 done",                             // a space before it
       })
    EXPECT_FALSE(probe::Unseal(token, line)) << '"' << line << '"';
  // No token: no line is the worker's.
  EXPECT_FALSE(probe::Unseal("", probe::Seal("", 1, "done")));
}

} // namespace

// The walked frames folded as both inspectors fold them: a run of the same
// return address in a row is one frame with its count; the interrupted
// instruction is not its own return address; at most so many frames.
TEST(ProbeProtocol, RepeatedFramesFoldedOnEverySystem) {
  struct Row {
    const char *What;
    std::vector<probe::Spot> Walked;
    std::size_t Most;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Folded; // address, count
  };
  // Builds a walk from the inside out: the interrupted instruction, flagged true, then the
  // recursing return address Times over, then the caller. With Times 3 that is five spots.
  const auto walk = [](std::uint64_t Innermost, std::uint64_t Recursing, std::size_t Times, std::uint64_t Caller) {
    std::vector<probe::Spot> spots{{Innermost, true}};
    for (std::size_t i = 0; i < Times; ++i)
      spots.push_back({Recursing, false});
    spots.push_back({Caller, false});
    return spots;
  };
  // The limit counts folded frames, not walked ones: 17,002 spots fold to three and stay well
  // under 64. Where it cuts at 2, the last frame kept still has its full count of 5 and only the
  // caller is dropped. In the second row the flag keeps the first 0x20 apart from the three that
  // follow it.
  const std::vector<Row> rows = {
      {"a recursion", walk(0x10, 0x20, 17'000, 0x30), 64, {{0x10, 1}, {0x20, 17'000}, {0x30, 1}}},
      {"the innermost at its own return address", walk(0x20, 0x20, 3, 0x30), 64, {{0x20, 1}, {0x20, 3}, {0x30, 1}}},
      {"cut at the most", walk(0x10, 0x20, 5, 0x30), 2, {{0x10, 1}, {0x20, 5}}},
      {"no recursion", {{0x10, true}, {0x20, false}, {0x30, false}}, 64, {{0x10, 1}, {0x20, 1}, {0x30, 1}}},
      {"nothing walked", {}, 64, {}},
  };
  for (const Row &row : rows) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> folded;
    for (const probe::Spot &spot : probe::FoldedSpots(row.Walked, row.Most))
      folded.emplace_back(spot.Address, spot.Repeated);
    EXPECT_EQ(folded, row.Folded) << row.What;
  }
}

// ---- Valgrind's XML output (--memcheck) ------------------------------------

namespace {

// Memcheck's output as it writes it, around the parts each case puts in.
std::string MemcheckXml(const std::string &Body, bool Whole = true) {
  std::string text = "<?xml version=\"1.0\"?>\n\n<valgrindoutput>\n<protocolversion>4</protocolversion>\n"
                     "<tool>memcheck</tool>\n<status>\n  <state>RUNNING</state>\n</status>\n" +
                     Body;
  // Without Whole the root element stays open, as it is when the output breaks off before its end.
  return Whole ? text + "\n</valgrindoutput>\n" : text;
}

// Holds what the reader has to put together: escaped characters in the function's name, a
// directory apart from its file, and a second stack that belongs to the auxwhat before it rather
// than to the error.
const std::string Overflow = "<error>\n  <unique>0x1</unique>\n  <tid>1</tid>\n  <kind>InvalidWrite</kind>\n"
                             "  <what>Invalid write of size 1</what>\n  <stack>\n    <frame>\n"
                             "      <ip>0x65CF137</ip>\n      <obj>/x/libfunction.so</obj>\n"
                             "      <fn>ns::f(std::vector&lt;int&gt; &amp;)</fn>\n      <dir>/src</dir>\n"
                             "      <file>overflow.c</file>\n      <line>20</line>\n    </frame>\n  </stack>\n"
                             "  <auxwhat>Address 0x6a4e350 is 0 bytes after a block of size 16 alloc'd</auxwhat>\n"
                             "  <stack>\n    <frame>\n      <ip>0x48417B4</ip>\n      <fn>malloc</fn>\n"
                             "    </frame>\n  </stack>\n</error>\n";

std::string LeakRecord(std::uint64_t Bytes) {
  return "<error>\n  <kind>Leak_DefinitelyLost</kind>\n  <xwhat>\n    <text>lost</text>\n    <leakedbytes>" +
         std::to_string(Bytes) +
         "</leakedbytes>\n    <leakedblocks>1</leakedblocks>\n  </xwhat>\n  <stack>\n    <frame>\n"
         "      <ip>0x1</ip>\n    </frame>\n  </stack>\n</error>\n";
}

std::string Mark(int Call) {
  // The text goes on with a line break and spaces after the number, so the reader has to take the
  // call's number without them.
  return "<clientmsg>\n  <tid>1</tid>\n  <text>probe-leak-check " + std::to_string(Call) +
         "\n  </text>\n</clientmsg>\n";
}

const std::string Finished = "<status>\n  <state>FINISHED</state>\n</status>\n";

} // namespace

TEST(ProbeProtocol, MemcheckXmlIsReadAsValgrindWritesIt) {
  // The order of the parts matters: a loss record belongs to the mark last seen before it, and
  // after the FINISHED status to the end of the run.
  const std::optional<probe::MemcheckOutput> read = probe::ReadMemcheckXml(
      MemcheckXml(Overflow + Mark(1) + LeakRecord(100) + Mark(2) + LeakRecord(200) + Finished + LeakRecord(300) +
                  "<suppcounts>\n  <pair>\n    <count>2</count>\n    <name>a</name>\n  </pair>\n  <pair>\n"
                  "    <count>3</count>\n    <name>b</name>\n  </pair>\n</suppcounts>\n"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->Finished);
  // The sum over both suppressions, 2 + 3.
  EXPECT_EQ(read->Suppressed, 5u);
  ASSERT_EQ(read->Errors.size(), 4u);
  const probe::MemcheckError &error = read->Errors[0];
  EXPECT_EQ(error.Kind, "InvalidWrite");
  EXPECT_EQ(error.What, "Invalid write of size 1");
  ASSERT_EQ(error.Stack.size(), 1u);
  EXPECT_EQ(error.Stack[0].Address, 0x65CF137u);
  EXPECT_EQ(error.Stack[0].Module, "/x/libfunction.so");
  EXPECT_EQ(error.Stack[0].Symbol, "ns::f(std::vector<int> &)");
  // Joined from the dir and file elements with a slash between them.
  EXPECT_EQ(error.Stack[0].File, "/src/overflow.c");
  EXPECT_EQ(error.Stack[0].Line, 20u);
  ASSERT_EQ(error.Asides.size(), 1u);
  EXPECT_EQ(error.Asides[0].What, "Address 0x6a4e350 is 0 bytes after a block of size 16 alloc'd");
  ASSERT_EQ(error.Asides[0].Stack.size(), 1u);
  EXPECT_EQ(error.Asides[0].Stack[0].Symbol, "malloc");
  // Each loss record with the leak check it came in.
  const struct {
    std::uint64_t Bytes;
    std::uint32_t AfterCall;
    // The record of 300 bytes comes after mark 2 and yet has AfterCall 0: the FINISHED status ends
    // what the mark began.
    bool AtEnd;
  } leaks[] = {{100, 1, false}, {200, 2, false}, {300, 0, true}};
  for (std::size_t i = 0; i < std::size(leaks); ++i) {
    // Errors keeps the document's order, and the invalid write at index 0 comes before the losses.
    const probe::MemcheckError &leak = read->Errors[i + 1];
    EXPECT_EQ(leak.LeakedBytes, leaks[i].Bytes) << i;
    EXPECT_EQ(leak.AfterCall, leaks[i].AfterCall) << i;
    EXPECT_EQ(leak.AtEnd, leaks[i].AtEnd) << i;
  }
}

TEST(ProbeProtocol, MemcheckXmlCutShortOrNotValgrindsGivesWhatWasWhole) {
  const std::string cut = MemcheckXml(Overflow + Overflow, false);
  // Read says whether there is a result at all, which takes Valgrind's root element and not just
  // its name somewhere in the text. Errors counts those closed before the point where reading had
  // to stop: after the stray </stack> a whole error still follows, but is not counted.
  const struct {
    const char *Name;
    std::string Text;
    bool Read;
    std::size_t Errors;
  } cases[] = {
      {"cut inside its second error", cut.substr(0, cut.size() - 40), true, 1},
      {"cut inside a tag", cut.substr(0, cut.size() - 4), true, 1},
      {"whole but for its end", cut, true, 2},
      {"an end tag of no open element", MemcheckXml(Overflow + "</stack>" + Overflow), true, 1},
      {"nested far deeper than Valgrind nests", MemcheckXml(std::string(100000, '<') + "a>"), true, 0},
      {"elements a million deep", MemcheckXml([] {
         std::string deep;
         // Three million characters of open elements: a reader that called itself for each level
         // without a limit would run out of stack here.
         for (int i = 0; i < 1000000; ++i)
           deep += "<a>";
         return deep;
       }()),
       true, 0},
      {"empty", "", false, 0},
      {"another document", "<html><body>valgrindoutput</body></html>", false, 0},
      {"no markup at all", std::string(4096, 'x'), false, 0},
  };
  for (const auto &c : cases) {
    const std::optional<probe::MemcheckOutput> read = probe::ReadMemcheckXml(c.Text);
    ASSERT_EQ(read.has_value(), c.Read) << c.Name;
    if (!read)
      continue;
    EXPECT_EQ(read->Errors.size(), c.Errors) << c.Name;
    // Only one direction is checked: a text without the root's end tag must not count as finished,
    // while for one that has it either answer passes.
    EXPECT_FALSE(read->Finished && c.Text.find("</valgrindoutput>") == std::string::npos) << c.Name;
  }
}
