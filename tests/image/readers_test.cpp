// The format readers of image/ on files cut short, lying about their tables,
// or without the section headers the loader never reads; and the folders
// the dynamic linker's search goes through, each with its rule.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <map>

#include <gtest/gtest.h>

#include <image/coff.h>
#include <image/demangle.h>
#include <image/image.h>
#include <image/ld_cache.h>
#include <image/pe_lines.h>
#include <image/search.h>

namespace {

using image::ByteView;

// A minimal 64-bit little-endian ELF header for x86-64 shared libraries.
std::vector<std::uint8_t> ElfHeader() {
  std::vector<std::uint8_t> bytes(64, 0);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(bytes.data(), ident, sizeof ident);
  bytes[0x10] = 3;  // ET_DYN
  bytes[0x12] = 62; // EM_X86_64
  return bytes;
}

void Put16(std::vector<std::uint8_t> &Bytes, std::size_t At, std::uint16_t Value) {
  Bytes[At] = static_cast<std::uint8_t>(Value);
  Bytes[At + 1] = static_cast<std::uint8_t>(Value >> 8);
}

void Put64(std::vector<std::uint8_t> &Bytes, std::size_t At, std::uint64_t Value) {
  for (int i = 0; i < 8; ++i)
    Bytes[At + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(Value >> (8 * i));
}

TEST(ImageReaders, HeadersTablesAndLiesAboutThem) {
  // The header alone: an x86-64 library, loadable here, nothing else known.
  auto header = ElfHeader();
  auto image = image::ReadElf(ByteView(header.data(), header.size()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Arch, "x86-64");
  EXPECT_TRUE(image->IsLibrary);
  EXPECT_FALSE(image->Damaged()) << image->Damage;

  // Cut inside the header: still ELF, but damaged.
  image = image::ReadElf(ByteView(header.data(), 20));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->Damaged());

  // Section headers far past the end, a huge count, a tiny entry size.
  for (const auto &[offset, count, size] :
       {std::tuple<std::uint64_t, std::uint16_t, std::uint16_t>{~0ull - 8, 2, 64}, {64, 0xFFFF, 64}, {64, 1, 1}}) {
    auto lying = ElfHeader();
    Put64(lying, 0x28, offset);
    Put16(lying, 0x3A, size);
    Put16(lying, 0x3C, count);
    image = image::ReadElf(ByteView(lying.data(), lying.size()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Damage, "its section headers lie outside the file") << offset << " " << count << " " << size;
  }

  // A loaded segment past the end of the file: cut short.
  auto segments = ElfHeader();
  segments.resize(64 + 56, 0);
  Put64(segments, 0x20, 64);
  Put16(segments, 0x36, 56);
  Put16(segments, 0x38, 1);
  segments[64] = 1;                  // PT_LOAD
  Put64(segments, 64 + 8, 0);        // offset
  Put64(segments, 64 + 32, 1 << 20); // size in the file
  image = image::ReadElf(ByteView(segments.data(), segments.size()));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->CutShort);

  // MZ with a PE offset beyond the file; then nothing at all.
  std::vector<std::uint8_t> mz(64, 0);
  mz[0] = 'M';
  mz[1] = 'Z';
  mz[0x3C] = 0xF0;
  mz[0x3F] = 0x7F;
  image = image::ReadPe(ByteView(mz.data(), mz.size()));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->Damaged());
  EXPECT_FALSE(image->IsLibrary);
  EXPECT_FALSE(image::ReadImage(ByteView(nullptr, 0)));
}

// The headers of a 64-bit x86 PE DLL whose PE header starts at PeAt, in
// Size bytes (room for them): no sections, no tables.
std::vector<std::uint8_t> PeHeaders(std::size_t PeAt, std::size_t Size) {
  std::vector<std::uint8_t> bytes(Size, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  for (int i = 0; i < 4; ++i)
    bytes[0x3C + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(PeAt >> (8 * i));
  const std::uint8_t signature[] = {'P', 'E', 0, 0};
  std::memcpy(bytes.data() + PeAt, signature, sizeof signature);
  Put16(bytes, PeAt + 4, 0x8664);      // machine: x86-64
  Put16(bytes, PeAt + 4 + 16, 0xF0);   // size of the optional header
  Put16(bytes, PeAt + 4 + 18, 0x2022); // a DLL, executable, large-address aware
  Put16(bytes, PeAt + 24, 0x20B);      // PE32+
  return bytes;
}

// What the search asks of a file it does not follow, from its first bytes:
// the same answer as the whole read, or damage where the bytes given do not
// hold the headers (the search then reads the whole file).
TEST(ImageReaders, PeHeadersAloneFromTheFirstBytes) {
  const auto dll = PeHeaders(0x80, 4096);
  const auto headers = image::ReadPeHeaders(ByteView(dll.data(), dll.size()));
  const auto whole = image::ReadPe(ByteView(dll.data(), dll.size()));
  ASSERT_TRUE(headers);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(headers->Damaged()) << headers->Damage;
  for (const image::Image *read : {&*headers, &*whole}) {
    EXPECT_EQ(read->Kind, image::Format::Pe);
    EXPECT_EQ(read->Arch, "x86-64");
    EXPECT_EQ(read->Bits, 64);
    EXPECT_TRUE(read->IsLibrary);
    EXPECT_EQ(read->Description, "PE DLL");
  }

  // Headers past the bytes given, or cut inside them: damaged, never a
  // different machine or width.
  for (const auto &[at, size] : {std::pair<std::size_t, std::size_t>{8192, 4096}, {0x80, 0x80 + 10}}) {
    auto cut = PeHeaders(at, 8192 + 4096);
    cut.resize(size);
    const auto read = image::ReadPeHeaders(ByteView(cut.data(), cut.size()));
    ASSERT_TRUE(read) << at;
    EXPECT_TRUE(read->Damaged()) << at;
    EXPECT_EQ(read->Bits, 0) << at;
  }
  // Not PE at all.
  const auto elf = ElfHeader();
  EXPECT_FALSE(image::ReadPeHeaders(ByteView(elf.data(), elf.size())));
}

// A PE DLL's export names as the loader maps them: a name that runs to the
// end of its section's bytes in the file ends in the zeros the loader fills
// the rest of the page with; one that runs to the page's end, or off a file
// cut short, has no end; one in a section mapped without read access is the
// file's all the same, and said to be unreadable.
TEST(ImageReaders, PeExportNamesAsTheLoaderMapsThem) {
  constexpr std::uint32_t Rva = 0x1000, Raw = 0x200, Read = 0x40000000, Data = 0x40;
  const auto put32 = [](std::vector<std::uint8_t> &Bytes, std::size_t At, std::uint32_t Value) {
    for (int i = 0; i < 4; ++i)
      Bytes[At + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(Value >> (8 * i));
  };
  // One section at Rva holding the export table, "libfunc" at NameAt in it
  // without its NUL, the section's bytes in the file ending after it (File
  // bytes of them there).
  const auto dll = [&](std::uint32_t NameAt, std::uint32_t Flags, std::uint32_t File) {
    const std::uint32_t size = NameAt + 7;
    auto bytes = PeHeaders(0x80, Raw + File);
    const std::size_t optional = 0x80 + 24, section = optional + 0xF0;
    Put16(bytes, 0x80 + 6, 1);               // sections
    put32(bytes, optional + 56, Rva + size); // SizeOfImage
    put32(bytes, optional + 60, Raw);        // SizeOfHeaders
    put32(bytes, optional + 108, 16);        // data directories
    put32(bytes, optional + 112, Rva);       // the export table
    put32(bytes, optional + 116, 40);
    put32(bytes, section + 8, size); // VirtualSize
    put32(bytes, section + 12, Rva);
    put32(bytes, section + 16, size); // SizeOfRawData
    put32(bytes, section + 20, Raw);
    put32(bytes, section + 36, Flags);
    put32(bytes, Raw + 16, 1); // ordinal base
    put32(bytes, Raw + 20, 1); // functions
    put32(bytes, Raw + 24, 1); // names
    put32(bytes, Raw + 28, Rva + 40);
    put32(bytes, Raw + 32, Rva + 44);
    put32(bytes, Raw + 36, Rva + 48);
    put32(bytes, Raw + 40, Rva + 8);      // libfunc's address
    put32(bytes, Raw + 44, Rva + NameAt); // its name; ordinal index 0
    std::memcpy(bytes.data() + Raw + NameAt, "libfunc", std::min<std::size_t>(7, File - NameAt));
    return bytes;
  };
  const struct {
    const char *What;
    std::vector<std::uint8_t> File;
    bool Found;
    std::string Damage;
  } cases[] = {
      {"ended by the loader's zeros", dll(52, Data | Read, 59), true, ""},
      {"running to the page's end", dll(0x1000 - 7, Data | Read, 0x1000), false,
       "the name of an export lies outside the file"},
      {"off a file cut short", dll(52, Data | Read, 56), false, "the name of an export lies outside the file"},
      {"in a section without read access", dll(52, Data, 59), true,
       "its export table lies in a section that the loader maps without read access"},
  };
  for (const auto &c : cases) {
    const auto read = image::ReadPe(ByteView(c.File.data(), c.File.size()));
    ASSERT_TRUE(read) << c.What;
    const bool found = std::any_of(read->Exports.begin(), read->Exports.end(),
                                   [](const image::ExportedSymbol &Symbol) { return Symbol.Name == "libfunc"; });
    EXPECT_EQ(found, c.Found) << c.What;
    EXPECT_EQ(read->Damage, c.Damage) << c.What;
  }
}

// The DLLs a delay-import table names (Microsoft's linker fills the data
// directory; a library needs them at its first call of theirs): names of
// the RVA form read, the old VA form passed over, a name outside the file
// damage.
TEST(ImageReaders, PeDelayImportsByName) {
  constexpr std::uint32_t Rva = 0x1000, Raw = 0x200, Size = 0x100;
  const auto put32 = [](std::vector<std::uint8_t> &Bytes, std::size_t At, std::uint32_t Value) {
    for (int i = 0; i < 4; ++i)
      Bytes[At + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(Value >> (8 * i));
  };
  // Descriptors of 32 bytes from the section's start, each its attributes
  // and its name's RVA; the names from 0x80 in the section.
  const auto dll = [&](std::vector<std::pair<std::uint32_t, std::uint32_t>> Descriptors) {
    auto bytes = PeHeaders(0x80, Raw + Size);
    const std::size_t optional = 0x80 + 24, section = optional + 0xF0;
    Put16(bytes, 0x80 + 6, 1);                  // sections
    put32(bytes, optional + 56, Rva + Size);    // SizeOfImage
    put32(bytes, optional + 60, Raw);           // SizeOfHeaders
    put32(bytes, optional + 108, 16);           // data directories
    put32(bytes, optional + 112 + 13 * 8, Rva); // the delay-import table
    put32(bytes, optional + 112 + 13 * 8 + 4, 32 * 3);
    put32(bytes, section + 8, Size);
    put32(bytes, section + 12, Rva);
    put32(bytes, section + 16, Size);
    put32(bytes, section + 20, Raw);
    put32(bytes, section + 36, 0x40000040); // initialised data, readable
    for (std::size_t i = 0; i < Descriptors.size(); ++i) {
      put32(bytes, Raw + 32 * i, Descriptors[i].first);
      put32(bytes, Raw + 32 * i + 4, Descriptors[i].second);
    }
    std::memcpy(bytes.data() + Raw + 0x80, "a.dll\0b.dll", 12);
    return bytes;
  };
  const struct {
    const char *What;
    std::vector<std::uint8_t> File;
    std::vector<std::string> Delayed;
    std::string Damage;
  } cases[] = {
      {"two by RVA", dll({{1, Rva + 0x80}, {1, Rva + 0x86}}), {"a.dll", "b.dll"}, ""},
      {"the old form, by VA, passed over", dll({{0, 0x10001080}, {1, Rva + 0x86}}), {"b.dll"}, ""},
      {"a name outside the file",
       dll({{1, 0x70000}, {1, Rva + 0x80}}),
       {"a.dll"},
       "the name of a DLL it delay-loads lies outside the file"},
  };
  for (const auto &c : cases) {
    const auto read = image::ReadPe(ByteView(c.File.data(), c.File.size()));
    ASSERT_TRUE(read) << c.What;
    EXPECT_EQ(read->DelayNeeded, c.Delayed) << c.What;
    EXPECT_TRUE(read->Needed.empty()) << c.What;
    EXPECT_EQ(read->Damage, c.Damage) << c.What;
  }
}

// A real library with its section headers gone (as strip tools and packers
// leave some): the loader reads the dynamic segment, and so does the probe.
TEST(ImageReaders, DependenciesAndExportsWithoutSectionHeaders) {
  std::ifstream in(PROBE_SECTIONED_LIBRARY, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 64u);
  const auto whole = image::ReadElf(ByteView(bytes.data(), bytes.size()));
  ASSERT_TRUE(whole);
  Put64(bytes, 0x28, 0); // e_shoff
  Put16(bytes, 0x3C, 0); // e_shnum
  Put16(bytes, 0x3E, 0); // e_shstrndx
  const auto stripped = image::ReadElf(ByteView(bytes.data(), bytes.size()));
  ASSERT_TRUE(stripped);
  for (const auto *read : {&*whole, &*stripped}) {
    EXPECT_FALSE(read->Damaged()) << read->Damage;
    EXPECT_NE(std::find(read->Needed.begin(), read->Needed.end(), "libabsent.so.1"), read->Needed.end());
    EXPECT_EQ(read->RunPath, std::vector<std::string>{"$ORIGIN"});
    std::vector<std::string> functions;
    for (const auto &symbol : read->Exports)
      if (symbol.Kind == image::SymbolKind::Function)
        functions.push_back(symbol.Name);
    EXPECT_NE(std::find(functions.begin(), functions.end(), "libfunc"), functions.end());
  }
  EXPECT_EQ(stripped->Needed, whole->Needed);
  EXPECT_EQ(stripped->Exports.size(), whole->Exports.size());
}

std::uint64_t Get(const std::vector<std::uint8_t> &Bytes, std::size_t At, int Size) {
  std::uint64_t value = 0;
  for (int i = Size - 1; i >= 0; --i)
    value = value << 8 | Bytes.at(At + static_cast<std::size_t>(i));
  return value;
}

// The st_other byte of the .symtab entry named Name in a 64-bit file.
std::size_t SymtabOther(const std::vector<std::uint8_t> &Bytes, std::string_view Name) {
  const std::size_t headers = Get(Bytes, 0x28, 8), count = Get(Bytes, 0x3C, 2);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = headers + i * 64;
    if (Get(Bytes, at + 4, 4) != 2) // SHT_SYMTAB
      continue;
    const std::size_t strings = Get(Bytes, headers + Get(Bytes, at + 0x28, 4) * 64 + 0x18, 8);
    for (std::size_t symbol = Get(Bytes, at + 0x18, 8), end = symbol + Get(Bytes, at + 0x20, 8); symbol < end;
         symbol += 24)
      if (std::strcmp(reinterpret_cast<const char *>(&Bytes.at(strings + Get(Bytes, symbol, 4))),
                      std::string(Name).c_str()) == 0)
        return symbol + 5;
  }
  return 0;
}

// A libfunc defined but kept from the exports is found in .symtab, and
// told from one that is exported; a file without .symtab says nothing.
TEST(ImageReaders, DefinitionKeptFromTheExports) {
  std::ifstream in(PROBE_HIDDEN_LIBRARY, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 64u);
  const ByteView file(bytes.data(), bytes.size());
  // GNU ld turns a hidden definition into a local one of default visibility;
  // other linkers (lld) keep it hidden.
  EXPECT_EQ(image::ElfUnexportedDefinition(file, "libfunc"), image::Unexported::Local);
  const std::size_t other = SymtabOther(bytes, "libfunc");
  ASSERT_NE(other, 0u);
  bytes[other] = 2; // STV_HIDDEN
  EXPECT_EQ(image::ElfUnexportedDefinition(file, "libfunc"), image::Unexported::Hidden);
  EXPECT_EQ(image::ElfUnexportedDefinition(file, "libfunc_visible"), std::nullopt);
  EXPECT_EQ(image::ElfUnexportedDefinition(file, "nowhere_at_all"), std::nullopt);
  Put64(bytes, 0x28, 0); // no section headers: no .symtab
  Put16(bytes, 0x3C, 0);
  EXPECT_EQ(image::ElfUnexportedDefinition(file, "libfunc"), std::nullopt);
  const std::string text = "!<arch>\n";
  EXPECT_EQ(image::ElfUnexportedDefinition(ByteView(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()),
                                           "libfunc"),
            std::nullopt);
}

// What a linker reads in a library's place is named, with what it points to.
TEST(ImageReaders, FilesOnlyALinkerReads) {
  const struct {
    std::string Bytes;
    std::string Described;
  } cases[] = {
      {"/* GNU ld script\n   GROUP and INPUT in a comment are no commands.  */\nOUTPUT_FORMAT(elf64-x86-64)\n"
       "GROUP ( /lib/libc.so.6 /usr/lib/libc_nonshared.a  AS_NEEDED ( /lib64/ld-linux-x86-64.so.2 ) )\n",
       "it is a GNU ld script, which the linker reads but no loader does; it points the linker to /lib/libc.so.6, "
       "/usr/lib/libc_nonshared.a and /lib64/ld-linux-x86-64.so.2"},
      {"INPUT(libz.so.1)\n", "it is a GNU ld script, which the linker reads but no loader does; it points the linker "
                             "to libz.so.1"},
      {"/* GNU ld script */\nINPUT(-lncursesw -ltinfo)\nMY_INPUT(x)\n",
       "it is a GNU ld script, which the linker reads but no loader does; it points the linker to -lncursesw and "
       "-ltinfo"},
      {"/* GNU ld script */\nGROUP ( /lib/libc.so.6", "it is a GNU ld script, which the linker reads but no loader "
                                                      "does; it points the linker to /lib/libc.so.6"},
      {"GNU ld script, GROUP (", "it is a GNU ld script, which the linker reads but no loader does"},
      {std::string("!<arch>\n/               0           0     0     0       4         `\n\0\0\0\0", 72),
       "it is a static library (an ar archive), which only a linker reads: build a shared one"},
      {"!<arch>\n/               0           0     0     0       20        `\n__imp_libfunc\0",
       "it is an import library (an ar archive), which only a linker reads: a program loads the DLL it stands for"},
      {"!<arch", "it looks like text"},
      // macOS builds shipped by mistake: a 64-bit bundle (a Node addon), a
      // dylib written big-end first, a universal file, and a Java class,
      // whose magic is the universal one's.
      {std::string("\xcf\xfa\xed\xfe\x0c\x00\x00\x01\x00\x00\x00\x00\x08\x00\x00\x00", 16),
       "it is a Mach-O bundle (a plug-in library) for macOS (arm64), which only macOS loads: build it for this "
       "system"},
      {std::string("\xfe\xed\xfa\xce\x00\x00\x00\x07\x00\x00\x00\x03\x00\x00\x00\x06", 16),
       "it is a Mach-O library for macOS (x86), which only macOS loads: build it for this system"},
      {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x02\x01\x00\x00\x07", 12),
       "it is a universal Mach-O file for macOS (2 machines), which only macOS loads: build the library for this "
       "system"},
      {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x41\x00\x10\x07", 11), "its first bytes match no library format"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(image::DescribeNonImage(ByteView(reinterpret_cast<const std::uint8_t *>(c.Bytes.data()), c.Bytes.size())),
              c.Described)
        << c.Bytes;
}

// Each folder the dynamic linker searches before its cache, with the rule
// that put it there: whose RPATH or RUNPATH, the entry as written where
// $ORIGIN was expanded.
TEST(ImageSearch, EachFolderNamesTheRuleAndTheLibraryBehindIt) {
  image::Image rpathOnly, runpath, both, none;
  rpathOnly.RPath = {"$ORIGIN/../lib", "/opt/a"};
  runpath.RunPath = {"${ORIGIN}/deps", "/opt/r"};
  runpath.HasRunPath = true;
  both.RPath = {"/opt/ignored"};
  both.RunPath = {"$ORIGIN"};
  both.HasRunPath = true;
  const image::Needing top{"/app", &rpathOnly, "libtop.so"}, mid{"/app/mid", &runpath, "libmid.so"},
      low{"/app/low", &none, "liblow.so"}, own{"/x", &both, "libown.so"}, unread{"/u", nullptr, "libu.so"};
  const struct {
    std::vector<image::Needing> Chain;
    std::string LdLibraryPath;
    std::vector<std::pair<std::string, std::string>> Places; // folder, rule
  } cases[] = {
      // A RUNPATH serves only its own library: the RPATH above is not used.
      {{top, mid},
       "/env",
       {{"/env", "LD_LIBRARY_PATH"},
        {"/app/mid/deps", "RUNPATH of libmid.so, ${ORIGIN}/deps"},
        {"/opt/r", "RUNPATH of libmid.so"}}},
      // No RUNPATH in the needer: the RPATHs of the chain, from it up.
      {{top, mid, low}, "", {{"/app/../lib", "RPATH of libtop.so, $ORIGIN/../lib"}, {"/opt/a", "RPATH of libtop.so"}}},
      // An RPATH beside a RUNPATH in the same library counts for nothing.
      {{own}, "", {{"/x", "RUNPATH of libown.so, $ORIGIN"}}},
      {{unread}, "/e1:/e2", {{"/e1", "LD_LIBRARY_PATH"}, {"/e2", "LD_LIBRARY_PATH"}}},
  };
  for (const auto &c : cases) {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const image::SearchPlace &place : image::ElfSearchFolders(c.Chain, c.LdLibraryPath))
      seen.emplace_back(place.Folder, image::Describe(place));
    EXPECT_EQ(seen, c.Places) << c.Chain.back().Name << " " << c.Chain.size();
  }
}

// The order the dynamic linker maps a library's tree in, over made-up
// files: breadth first, a name known already (needed before, or a mapped
// file's DT_SONAME) not searched again, each search with the RPATHs of the
// files that led to it, and no bound on the depth.
TEST(ImageSearch, FilesAreMappedInTheLinkersOrder) {
  const auto library = [](std::vector<std::string> Needed, std::vector<std::string> RunPath = {},
                          std::vector<std::string> RPath = {}, std::string Soname = {}) {
    image::Image file;
    file.Needed = std::move(Needed);
    file.HasRunPath = !RunPath.empty();
    file.RunPath = std::move(RunPath);
    file.RPath = std::move(RPath);
    file.Soname = std::move(Soname);
    return file;
  };
  std::map<std::string, image::Image> deep;
  for (int i = 0; i < 100; ++i)
    deep["/d/lib" + std::to_string(i)] = library(
        i < 99 ? std::vector<std::string>{"lib" + std::to_string(i + 1)} : std::vector<std::string>{}, {"$ORIGIN"});
  const struct {
    const char *Name;
    image::Image Library;
    std::map<std::string, image::Image> Files;
    std::vector<std::string> Mapped; // "name by needer: path", in order
  } cases[] = {
      // The library's own RUNPATH finds shared first; first's RUNPATH,
      // which holds another copy, is never searched.
      {"breadth first",
       library({"first", "shared"}, {"/a"}),
       {{"/a/first", library({"shared", "deeper"}, {"/a/sub"})},
        {"/a/shared", library({})},
        {"/a/sub/shared", library({})},
        {"/a/sub/deeper", library({})}},
       {"first by lib: /a/first", "shared by lib: /a/shared", "deeper by first: /a/sub/deeper"}},
      // A name a mapped file gives as its DT_SONAME is that file.
      {"known by soname",
       library({"libx.so.1", "first"}, {"/a"}),
       {{"/a/libx.so.1", library({}, {}, {}, "liby.so")},
        {"/a/first", library({"liby.so"}, {"/a"})},
        {"/a/liby.so", library({})}},
       {"libx.so.1 by lib: /a/libx.so.1", "first by lib: /a/first"}},
      // A file without RUNPATH searches the RPATHs of those that loaded
      // it; one with a RUNPATH only its own.
      {"rpath inherited",
       library({"mid", "other"}, {}, {"/r"}),
       {{"/r/mid", library({"low"})},
        {"/r/other", library({"gone"}, {"/o"})},
        {"/r/low", library({})},
        {"/r/gone", library({})}},
       {"mid by lib: /r/mid", "other by lib: /r/other", "low by mid: /r/low", "gone by other: -"}},
      // The same file by two names is mapped, and followed, once.
      {"one file, two names",
       library({"/a/first", "first"}, {"/a"}),
       {{"/a/first", library({"x"}, {"/a"})}, {"/a/x", library({})}},
       {"/a/first by lib: /a/first", "first by lib: /a/first", "x by first: /a/x"}},
      {"a hundred deep", library({"lib0"}, {"/d"}), deep, {}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> mapped;
    std::size_t deepest = 0;
    image::WalkElfLoadOrder("/lib", c.Library, {},
                            [&](const std::string &Name, const std::vector<std::string> &Paths,
                                const std::vector<image::Needing> &Chain) -> std::optional<image::ElfFound> {
                              EXPECT_EQ(Paths.size(), Chain.size());
                              deepest = std::max(deepest, Chain.size());
                              image::ElfFound found;
                              const auto take = [&](const std::string &Path, const image::SearchPlace &) {
                                const auto file = c.Files.find(Path);
                                if (file == c.Files.end())
                                  return false;
                                found = {Path, &file->second};
                                return true;
                              };
                              if (Name.front() == '/')
                                take(Name, {});
                              else
                                image::ElfSearch(
                                    Name, Chain, "", [] { return image::ByteView(); }, take);
                              mapped.push_back(Name + " by " + Chain.back().Name + ": " +
                                               (found.Path.empty() ? "-" : found.Path));
                              return found;
                            });
    if (c.Mapped.empty()) {
      EXPECT_EQ(mapped.size(), c.Files.size()) << c.Name;
      EXPECT_EQ(deepest, c.Files.size()) << c.Name;
    } else
      EXPECT_EQ(mapped, c.Mapped) << c.Name;
  }
}

std::vector<std::uint8_t> FileBytes(const char *Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The versions a library needs, with the symbols taken at each, those a
// library defines (its own name left out), and a program under a library's
// name: with section headers and without.
TEST(ImageReaders, SymbolVersionsAndPrograms) {
  using Need = image::Image::VersionNeed;
  const auto needs = [](const image::Image &Read) {
    std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> found;
    for (const Need &need : Read.VersionsNeeded)
      if (need.Version.rfind("GLIBC_2.", 0) != 0 || need.Version == "GLIBC_2.99" || need.Version == "GLIBC_2.100")
        found.emplace_back(need.File, need.Version, need.Symbols);
    std::sort(found.begin(), found.end());
    return found;
  };
  for (const bool sections : {true, false}) {
    auto bytes = FileBytes(PROBE_NEWER_GLIBC_LIBRARY);
    ASSERT_GT(bytes.size(), 64u);
    if (!sections) {
      Put64(bytes, 0x28, 0);
      Put16(bytes, 0x3C, 0);
      Put16(bytes, 0x3E, 0);
    }
    const auto library = image::ReadElf(ByteView(bytes.data(), bytes.size()));
    ASSERT_TRUE(library);
    EXPECT_FALSE(library->Damaged()) << library->Damage;
    using Row = std::tuple<std::string, std::string, std::vector<std::string>>;
    EXPECT_EQ(needs(*library), (std::vector<Row>{{"libc.so.6", "GLIBC_2.100", {"newer_runtime_later"}},
                                                 {"libc.so.6", "GLIBC_2.99", {"newer_runtime_call"}}}))
        << sections;
    EXPECT_TRUE(library->VersionsDefined.empty());
    EXPECT_FALSE(library->Program);
  }
  const auto standIn = FileBytes(PROBE_GLIBC_STAND_IN);
  const auto defining = image::ReadElf(ByteView(standIn.data(), standIn.size()));
  ASSERT_TRUE(defining);
  EXPECT_EQ(defining->VersionsDefined, (std::vector<std::string>{"GLIBC_2.99", "GLIBC_2.100"}));

  const auto program = FileBytes(PROBE_PIE_PROGRAM);
  const auto pie = image::ReadElf(ByteView(program.data(), program.size()));
  ASSERT_TRUE(pie);
  EXPECT_TRUE(pie->Program);
  EXPECT_FALSE(pie->IsLibrary);
  EXPECT_EQ(pie->Description, "ELF position-independent executable");
}

} // namespace

// C++ names as their source writes them, and the name a mangled one
// stands for without its scopes, template arguments or argument types.
TEST(ImageDemangle, NamesAsTheSourceWritesThem) {
  const struct {
    const char *Mangled;
    const char *Demangled;
    std::optional<std::string> Base;
  } cases[] = {
      {"_ZN6helper5countEv", "helper::count()", "count"},
      {"_Z7libfuncv", "libfunc()", "libfunc"},
      {"_Z3fooN4llvm7LibFuncE", "foo(llvm::LibFunc)", "foo"},
      {"_ZN12_GLOBAL__N_17libfuncEi", "(anonymous namespace)::libfunc(int)", "libfunc"},
      {"_ZN2ns5Class7libfuncIiEEvT_", "void ns::Class::libfunc<int>(int)", "libfunc"},
      {"_ZN2ns7libfuncE", "ns::libfunc", "libfunc"},
      {"libfunc", "libfunc", std::nullopt},
      {"_Zgarbage", "_Zgarbage", std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(image::Demangle(c.Mangled), c.Demangled) << c.Mangled;
    EXPECT_EQ(image::DemangledBaseName(c.Mangled), c.Base) << c.Mangled;
  }
}

// The system's folders as the loader lists them itself, and nothing from
// lines that only look like them.
TEST(ImageSearch, LoaderSystemFoldersFromItsDiagnostics) {
  const struct {
    std::string Text;
    std::vector<std::string> Folders;
  } cases[] = {
      {"dl_hwcaps_subdirs=\"x86-64-v4:x86-64-v3:x86-64-v2\"\npath.prefix=\"/usr\"\n"
       "path.rtld=\"/lib64/ld-linux-x86-64.so.2\"\npath.system_dirs[0x0]=\"/lib/x86_64-linux-gnu/\"\n"
       "path.system_dirs[0x1]=\"/usr/lib/x86_64-linux-gnu/\"\npath.system_dirs[0x2]=\"/lib/\"\n"
       "path.system_dirs[0x3]=\"/usr/lib/\"\nversion.version=\"2.36\"\n",
       {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"}},
      // Fedora's: the 64-bit folders.
      {"path.system_dirs[0x0]=\"/lib64/\"\npath.system_dirs[0x1]=\"/usr/lib64/\"", {"/lib64", "/usr/lib64"}},
      // An older loader without the option prints its usage: no folders.
      {"ld.so: unrecognized option '--list-diagnostics'\n", {}},
      {"path.system_dirs[0x0]=\"relative/\"\npath.system_dirs[0x1]=\"/cut", {}},
      {"", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(image::LoaderSystemFolders(c.Text), c.Folders) << c.Text;
}

// The glibc-hwcaps subfolders the loader tries, as its diagnostics list
// them: only the levels its mask marks active (the first name the lowest
// bit), in its order; nothing from a list without its mask, or a name that
// would lead out of the folder.
TEST(ImageSearch, HwcapsSubfoldersFromItsDiagnostics) {
  const std::string names = "dl_hwcaps_subdirs=\"x86-64-v4:x86-64-v3:x86-64-v2\"\n";
  const struct {
    std::string Text;
    std::vector<std::string> Subfolders;
  } cases[] = {
      {names + "dl_hwcaps_subdirs_active=0x7\n",
       {"glibc-hwcaps/x86-64-v4", "glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v2"}},
      // No AVX-512: x86-64-v4 left out.
      {"dl_hwcap=0x2\n" + names + "dl_hwcaps_subdirs_active=0x6\npath.prefix=\"/usr\"\n",
       {"glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v2"}},
      {names + "dl_hwcaps_subdirs_active=0x4", {"glibc-hwcaps/x86-64-v2"}},
      {names + "dl_hwcaps_subdirs_active=0x0\n", {}},
      {"dl_hwcaps_subdirs=\"power10:power9\"\ndl_hwcaps_subdirs_active=0x3\n",
       {"glibc-hwcaps/power10", "glibc-hwcaps/power9"}},
      // An empty name keeps its bit.
      {"dl_hwcaps_subdirs=\":b\"\ndl_hwcaps_subdirs_active=0x3\n", {"glibc-hwcaps/b"}},
      {"dl_hwcaps_subdirs=\"../up:a/b:ok\"\ndl_hwcaps_subdirs_active=0x7\n", {"glibc-hwcaps/ok"}},
      {names, {}},
      {names + "dl_hwcaps_subdirs_active=0xzz\n", {}},
      {"dl_hwcaps_subdirs=\"x86-64-v2\ndl_hwcaps_subdirs_active=0x1\n", {}},
      {"", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(image::LoaderHwcapsSubfolders(c.Text), c.Subfolders) << c.Text;
}

// Each folder's subfolders are tried before it, with its rule, in every
// folder of the search but the paths the cache gives; and the search ends
// in a subfolder as in a folder.
TEST(ImageSearch, SubfoldersComeBeforeEachFolder) {
  image::Image needer;
  needer.RunPath = {"/r"};
  needer.HasRunPath = true;
  const std::vector<image::Needing> chain{{"/app", &needer, "libapp.so"}};
  const std::vector<std::string> system{"/s"}, subfolders{"glibc-hwcaps/v3", "glibc-hwcaps/v2"};
  const struct {
    std::string Found;
    std::vector<std::string> Tried; // "path (rule)"
  } cases[] = {
      {"",
       {"/e/glibc-hwcaps/v3/libx.so (LD_LIBRARY_PATH)", "/e/glibc-hwcaps/v2/libx.so (LD_LIBRARY_PATH)",
        "/e/libx.so (LD_LIBRARY_PATH)", "/r/glibc-hwcaps/v3/libx.so (RUNPATH of libapp.so)",
        "/r/glibc-hwcaps/v2/libx.so (RUNPATH of libapp.so)", "/r/libx.so (RUNPATH of libapp.so)",
        "/s/glibc-hwcaps/v3/libx.so (system folder)", "/s/glibc-hwcaps/v2/libx.so (system folder)",
        "/s/libx.so (system folder)"}},
      {"/r/glibc-hwcaps/v2/libx.so",
       {"/e/glibc-hwcaps/v3/libx.so (LD_LIBRARY_PATH)", "/e/glibc-hwcaps/v2/libx.so (LD_LIBRARY_PATH)",
        "/e/libx.so (LD_LIBRARY_PATH)", "/r/glibc-hwcaps/v3/libx.so (RUNPATH of libapp.so)",
        "/r/glibc-hwcaps/v2/libx.so (RUNPATH of libapp.so)"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> tried;
    image::ElfSearch(
        "libx.so", chain, "/e", [] { return image::ByteView(); },
        [&](const std::string &Path, const image::SearchPlace &Place) {
          tried.push_back(Path + " (" + image::Describe(Place) + ")");
          EXPECT_EQ(Path, Place.Folder + "/libx.so");
          return Path == c.Found;
        },
        &system, &subfolders);
    EXPECT_EQ(tried, c.Tried) << c.Found;
  }
}

// A cache of glibc 2.33 on, as ldconfig writes one for a folder with
// glibc-hwcaps subfolders: the entries of Paths under Name, each with the
// index of its subfolder's name in the extension's table (none: a plain one).
std::vector<std::uint8_t> HwcapsCache(const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> &Paths,
                                      const std::vector<std::string> &Subfolders) {
  std::vector<std::uint8_t> bytes(48 + 24 * Paths.size(), 0);
  std::memcpy(bytes.data(), "glibc-ld.so.cache1.1", 20);
  const auto put32 = [&](std::size_t At, std::uint32_t Value) {
    Put16(bytes, At, static_cast<std::uint16_t>(Value));
    Put16(bytes, At + 2, static_cast<std::uint16_t>(Value >> 16));
  };
  const auto string = [&](const std::string &Text) {
    const auto at = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), Text.begin(), Text.end());
    bytes.push_back(0);
    return at;
  };
  put32(20, static_cast<std::uint32_t>(Paths.size()));
  const std::uint32_t name = string("libq.so.1");
  for (std::size_t i = 0; i < Paths.size(); ++i) {
    const std::size_t entry = 48 + 24 * i;
    put32(entry, 0x303);
    put32(entry + 4, name);
    put32(entry + 8, string(Paths[i].first));
    if (Paths[i].second)
      Put64(bytes, entry + 16, std::uint64_t{1} << 62 | *Paths[i].second);
  }
  std::vector<std::uint32_t> names;
  for (const std::string &subfolder : Subfolders)
    names.push_back(string(subfolder));
  bytes.resize((bytes.size() + 3) / 4 * 4);
  const auto extension = static_cast<std::uint32_t>(bytes.size());
  put32(32, extension);
  bytes.resize(bytes.size() + 24 + 4 * names.size());
  put32(extension, 0xEAA42174);
  put32(extension + 4, 1);
  put32(extension + 8, 1); // the glibc-hwcaps section
  put32(extension + 16, extension + 24);
  put32(extension + 20, static_cast<std::uint32_t>(4 * names.size()));
  for (std::size_t i = 0; i < names.size(); ++i)
    put32(extension + 24 + 4 * i, names[i]);
  return bytes;
}

// The cache's entries for glibc-hwcaps subfolders as the loader takes them:
// the best of those it tries first, before the plain ones, and none of a
// subfolder it does not try (ldconfig writes them in another order).
TEST(ImageSearch, CacheEntriesOfHwcapsSubfoldersInTheLoadersOrder) {
  const auto cache = HwcapsCache({{"/d/glibc-hwcaps/x86-64-v3/libq.so.1", 0},
                                  {"/d/glibc-hwcaps/x86-64-v4/libq.so.1", 1},
                                  {"/d/libq.so.1", {}},
                                  {"/d/glibc-hwcaps/unnamed/libq.so.1", 7}},
                                 {"x86-64-v3", "x86-64-v4"});
  const std::vector<std::string> all{"glibc-hwcaps/x86-64-v4", "glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v2"},
      noV4{"glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v2"}, none;
  const struct {
    const std::vector<std::string> *Subfolders;
    std::vector<std::string> Paths;
  } cases[] = {
      {&all, {"/d/glibc-hwcaps/x86-64-v4/libq.so.1", "/d/glibc-hwcaps/x86-64-v3/libq.so.1", "/d/libq.so.1"}},
      {&noV4, {"/d/glibc-hwcaps/x86-64-v3/libq.so.1", "/d/libq.so.1"}},
      {&none, {"/d/libq.so.1"}},
      // Without the loader's subfolders: every entry, in the cache's order.
      {nullptr,
       {"/d/glibc-hwcaps/x86-64-v3/libq.so.1", "/d/glibc-hwcaps/x86-64-v4/libq.so.1", "/d/libq.so.1",
        "/d/glibc-hwcaps/unnamed/libq.so.1"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(image::LdCacheLookup(ByteView(cache.data(), cache.size()), "libq.so.1", c.Subfolders), c.Paths)
        << (c.Subfolders ? c.Subfolders->size() : 99);
  // A cache without its extension: the subfolders' entries name none, and are left out.
  auto cut = cache;
  Put64(cut, 32, 0);
  EXPECT_EQ(image::LdCacheLookup(ByteView(cut.data(), cut.size()), "libq.so.1", &all),
            (std::vector<std::string>{"/d/libq.so.1"}));
}

namespace {

std::vector<std::uint8_t> ReadWhole(const std::string &Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The line of the fixture's source that holds Marker.
std::uint32_t MarkedLine(const char *Marker) {
  std::ifstream in(PE_LINES_SOURCE);
  std::string text;
  for (std::uint32_t number = 1; std::getline(in, text); ++number)
    if (text.find(Marker) != std::string::npos)
      return number;
  return 0;
}

// Counts what a reader takes, to tell a read of the ranges from one of the
// whole file.
class CountingReader : public image::BytesReader {
public:
  using BytesReader::BytesReader;
  ByteView ReadPiece(std::uint64_t Offset, std::uint64_t Length, std::vector<std::uint8_t> &Scratch) override {
    Taken += Length;
    return BytesReader::ReadPiece(Offset, Length, Scratch);
  }
  std::uint64_t Taken = 0;
};

} // namespace

// The line table of a MinGW DLL, in both widths and both DWARF versions:
// each function's first address is on the line of its opening, in the
// file the compiler was given; an address no line covers has none.
TEST(ImagePeLines, LinesOfEachWidthAndDwarfVersion) {
  const std::uint32_t innerLine = MarkedLine("inner_fault starts"), libfuncLine = MarkedLine("libfunc starts");
  ASSERT_NE(innerLine, 0u);
  for (const auto &[bits, version] : std::vector<std::pair<int, int>>{{64, 5}, {64, 4}, {32, 5}, {32, 4}}) {
    const std::string name = std::to_string(bits) + "-dwarf" + std::to_string(version) + ".dll";
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = ReadWhole(std::string(PE_LINES_DIR) + "/" + name);
    if (bytes.empty())
      GTEST_SKIP() << name << " was not built: no MinGW cross compiler for " << bits << " bits";
    // 32 bits: C names with the leading underscore.
    const std::string prefix = bits == 32 ? "_" : "";
    std::optional<std::uint32_t> inner, libfunc;
    for (const image::CoffFunction &f : image::ReadCoffFunctions(ByteView(bytes.data(), bytes.size()))) {
      if (f.Name == prefix + "inner_fault")
        inner = f.Rva;
      if (f.Name == prefix + "libfunc")
        libfunc = f.Rva;
    }
    ASSERT_TRUE(inner && libfunc);
    CountingReader reader(ByteView(bytes.data(), bytes.size()));
    const auto lines = image::PeSourceLines(reader, {*libfunc, *inner, 0x7FFFFFF0u});
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_TRUE(lines[0] && lines[1]);
    EXPECT_EQ(lines[0]->File, PE_LINES_SOURCE);
    EXPECT_EQ(lines[0]->Line, libfuncLine);
    EXPECT_EQ(lines[1]->File, PE_LINES_SOURCE);
    EXPECT_EQ(lines[1]->Line, innerLine);
    EXPECT_FALSE(lines[2]);
    EXPECT_LT(reader.Taken, bytes.size() / 2);
  }
}

// A stripped DLL, a file cut short or damaged anywhere past its code, and
// bytes that are no PE file give no line and no fault.
TEST(ImagePeLines, NoLinesWhereNoTableHoldsThem) {
  const std::vector<std::uint8_t> stripped = ReadWhole(std::string(PE_LINES_DIR) + "/64-strip.dll");
  const std::vector<std::uint8_t> whole = ReadWhole(std::string(PE_LINES_DIR) + "/64-dwarf5.dll");
  if (stripped.empty() || whole.empty())
    GTEST_SKIP() << "no MinGW cross compiler for 64 bits";
  const auto image = image::ReadPe(ByteView(stripped.data(), stripped.size()));
  ASSERT_TRUE(image);
  std::uint32_t libfunc = 0;
  for (const auto &e : image->Exports)
    if (e.Name == "libfunc")
      libfunc = static_cast<std::uint32_t>(e.Address);
  ASSERT_NE(libfunc, 0u);
  EXPECT_FALSE(image::PeSourceLines(ByteView(stripped.data(), stripped.size()), {libfunc})[0]);
  const std::vector<std::uint8_t> text(4096, 'x');
  EXPECT_FALSE(image::PeSourceLines(ByteView(text.data(), text.size()), {libfunc})[0]);
  for (std::size_t cut = 0; cut < whole.size() * 3 / 4; cut += whole.size() / 16)
    EXPECT_FALSE(image::PeSourceLines(ByteView(whole.data(), cut), {libfunc})[0]) << cut;
  // Each byte of the second half overwritten in turn: whatever it reads, it
  // stays inside the file (the sanitized builds tell a read outside).
  std::vector<std::uint8_t> damaged = whole;
  for (std::size_t at = whole.size() / 2; at < whole.size(); ++at) {
    const std::uint8_t kept = damaged[at];
    for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
      damaged[at] = value;
      image::PeSourceLines(ByteView(damaged.data(), damaged.size()), {libfunc, 0});
    }
    damaged[at] = kept;
  }
}
