// Either format, apart from the readers so that a program reading only one
// (a fuzz target) links only that reader; and what a file is that is neither.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "image/image.h"

namespace image {

std::optional<Image> ReadImage(FileReader &File) {
  if (auto elf = ReadElf(File))
    return elf;
  return ReadPe(File);
}

std::optional<Image> ReadImage(ByteView File) {
  BytesReader file(File);
  return ReadImage(file);
}

std::vector<std::string> LdScriptInputs(std::string_view Script) {
  // Comments out of the way first: they may hold any word.
  std::string script;
  for (std::size_t at = 0; at < Script.size();) {
    const std::size_t open = std::min(Script.find("/*", at), Script.size());
    script.append(Script.substr(at, open - at)).push_back(' ');
    const std::size_t close = Script.find("*/", open);
    at = close == std::string_view::npos ? Script.size() : close + 2;
  }
  Script = script;
  std::vector<std::string> inputs;
  for (const std::string_view command : {"GROUP", "INPUT"}) {
    for (std::size_t at = Script.find(command); at != std::string_view::npos; at = Script.find(command, at + 1)) {
      // A command: the word alone, then "(".
      const std::size_t open = Script.find_first_not_of(" \t\r\n", at + command.size());
      if ((at > 0 && (std::isalnum(static_cast<unsigned char>(Script[at - 1])) || Script[at - 1] == '_')) ||
          open == std::string_view::npos || Script[open] != '(')
        continue;
      // Its files, to the matching ")", AS_NEEDED's own list among them.
      int depth = 0;
      std::string word;
      const auto take = [&] {
        if (!word.empty() && word != "AS_NEEDED" && inputs.size() < 16 &&
            std::find(inputs.begin(), inputs.end(), word) == inputs.end())
          inputs.push_back(word);
        word.clear();
      };
      for (std::size_t i = open; i < Script.size(); ++i) {
        const char c = Script[i];
        if (c == '(' || c == ')' || c == ',' || std::isspace(static_cast<unsigned char>(c))) {
          take();
          depth += c == '(' ? 1 : c == ')' ? -1 : 0;
          if (depth == 0)
            break;
        } else if (depth > 0) {
          word += c;
        }
      }
    }
  }
  return inputs;
}

namespace {

// A macOS build (Mach-O: a dylib, a bundle such as a Node addon, or a
// universal file holding several), named with its machine and kind.
std::optional<std::string> MachO(ByteView File) {
  if (File.Size() < 8)
    return std::nullopt;
  const std::uint8_t *b = File.Data();
  const auto big = [b](std::size_t At) {
    return std::uint32_t{b[At]} << 24 | std::uint32_t{b[At + 1]} << 16 | std::uint32_t{b[At + 2]} << 8 | b[At + 3];
  };
  const auto little = [b](std::size_t At) {
    return std::uint32_t{b[At + 3]} << 24 | std::uint32_t{b[At + 2]} << 16 | std::uint32_t{b[At + 1]} << 8 | b[At];
  };
  const std::uint32_t magic = big(0);
  // Universal: 0xcafebabe (0xcafebabf with 64-bit offsets) and a count of
  // machines; a Java class file shares the magic, its version (45 and up)
  // where the count stands.
  if ((magic == 0xCAFEBABE || magic == 0xCAFEBABF) && big(4) > 0 && big(4) < 20)
    return std::string("it is a universal Mach-O file for macOS (") + std::to_string(big(4)) +
           (big(4) == 1 ? " machine" : " machines") + "), which only macOS loads: build the library for this system";
  bool swapped = false;
  if (magic == 0xFEEDFACE || magic == 0xFEEDFACF)
    swapped = false;
  else if (magic == 0xCEFAEDFE || magic == 0xCFFAEDFE)
    swapped = true;
  else
    return std::nullopt;
  const auto word = [&](std::size_t At) { return swapped ? little(At) : big(At); };
  const bool wide = magic == 0xFEEDFACF || magic == 0xCFFAEDFE;
  std::string machine;
  switch (word(4)) {
  case 7:
    machine = "x86";
    break;
  case 0x01000007:
    machine = "x86-64";
    break;
  case 12:
    machine = "arm";
    break;
  case 0x0100000C:
    machine = "arm64";
    break;
  default:
    machine = wide ? "64-bit" : "32-bit";
  }
  std::string kind = "file";
  if (File.Size() >= 16)
    switch (word(12)) {
    case 2:
      kind = "program";
      break;
    case 6:
      kind = "library";
      break;
    case 8:
      kind = "bundle (a plug-in library)";
      break;
    case 1:
      kind = "object file";
      break;
    }
  return "it is a Mach-O " + kind + " for macOS (" + machine + "), which only macOS loads: build it for this system";
}

} // namespace

std::string DescribeNonImage(ByteView File) {
  if (File.Size() == 0)
    return "it is empty";
  const std::string_view text(reinterpret_cast<const char *>(File.Data()), std::min<std::size_t>(File.Size(), 4096));
  if (text.rfind("!<arch>\n", 0) == 0 || text.rfind("!<thin>\n", 0) == 0) {
    // An import library is an archive too: its symbol table, first, names
    // the DLL's functions as __imp_ ones.
    const std::string_view start(reinterpret_cast<const char *>(File.Data()),
                                 std::min<std::size_t>(File.Size(), NonImageStart));
    if (start.find("__imp_") != std::string_view::npos)
      return "it is an import library (an ar archive), which only a linker reads: a program loads the DLL it "
             "stands for";
    return "it is a static library (an ar archive), which only a linker reads: build a shared one";
  }
  if (const std::optional<std::string> macho = MachO(File))
    return *macho;
  std::size_t printable = 0;
  const std::size_t sample = std::min<std::size_t>(text.size(), 512);
  for (std::size_t i = 0; i < sample; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c >= 0x80)
      ++printable;
  }
  if (printable != sample)
    return "its first bytes match no library format";
  // What a linker reads where a library is expected ("libc.so" on Debian).
  const std::vector<std::string> inputs = LdScriptInputs(text);
  if (text.find("GNU ld script") != std::string_view::npos || !inputs.empty()) {
    std::string what = "it is a GNU ld script, which the linker reads but no loader does";
    for (std::size_t i = 0; i < inputs.size(); ++i)
      what += (i == 0 ? "; it points the linker to " : i + 1 == inputs.size() ? " and " : ", ") + inputs[i];
    return what;
  }
  return "it looks like text";
}

} // namespace image
