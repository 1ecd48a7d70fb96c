// The probe's pure parts: the near-miss search, its hints and its stacks
// (its command line is cli_test.cpp's, the worker's lines protocol_test.cpp's,
// its reports report_test.cpp's; the format readers it uses are tested in
// tests/image).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <image/image.h>

#include "protocol/stack_lines.h"
#include "verdict/frames.h"
#include "verdict/hints.h"
#include "verdict/near_miss.h"
#include "verdict/verdict.h"

namespace {

// Goes through both mappings, OutcomeOf and then ExitCode, so a reason moved to another outcome
// fails here as well as a changed number. The loop walks this table and not the enum, so a new
// reason needs its row added by hand.
TEST(ProbeVerdict, EveryReasonHasItsExitCode) {
  using probe::Reason;
  // Reasons share codes by the stage that failed: 3 for a library that did not load, 4 for a
  // symbol that cannot be called, 5 for a crash and 6 for a timeout, whether in initialisation or
  // in the call.
  const std::pair<Reason, int> codes[] = {
      {Reason::None, 0},
      {Reason::Missing, 3},
      {Reason::NotAFile, 3},
      {Reason::Denied, 3},
      {Reason::NotALibrary, 3},
      {Reason::WrongArchitecture, 3},
      {Reason::MissingDependency, 3},
      {Reason::UnresolvedSymbol, 3},
      {Reason::InitFailed, 3},
      {Reason::NoExport, 4},
      {Reason::NotAFunction, 4},
      {Reason::InitCrashed, 5},
      {Reason::CallCrashed, 5},
      {Reason::InitTimeout, 6},
      {Reason::CallTimeout, 6},
  };
  for (const auto &[reason, code] : codes)
    EXPECT_EQ(probe::ExitCode(probe::OutcomeOf(reason)), code) << (probe::Name(reason) ? probe::Name(reason) : "ok");
}

// The hint is chosen by the missing file's name, and for the Visual C++ runtimes the architecture
// picks the package: x86-64 gives x64, x86 stays x86 and aarch64 gives ARM64. The names come in
// upper and lower case because Windows file names do not depend on case.
TEST(ProbeHints, WindowsRuntimesNamedOnlyWhereCertain) {
  struct Case {
    const char *Missing;
    const char *Arch;
    const char *Holds; // null: no hint
  };
  // The release runtimes lead to the redistributable package. The debug ones, with a d after the
  // version or the name, lead to a release build instead, since that package does not carry them.
  // The MinGW names lead to static linking.
  const Case cases[] = {
      {"VCRUNTIME140.dll", "x86-64", "Visual C++ Redistributable (x64)"},
      {"vcruntime140_1.dll", "x86-64", "Redistributable (x64)"},
      {"MSVCP140.dll", "x86", "Redistributable (x86)"},
      {"msvcp140_atomic_wait.dll", "aarch64", "Redistributable (ARM64)"},
      {"msvcp140_codecvt_ids.dll", "x86", "Redistributable (x86)"},
      {"VCRUNTIME140D.dll", "x86-64", "build the library in release"},
      {"vcruntime140_1d.dll", "x86-64", "build the library in release"},
      {"msvcp140d_atomic_wait.dll", "x86", "build the library in release"},
      {"ucrtbased.dll", "x86", "build the library in release"},
      {"libstdc++-6.dll", "x86-64", "-static-libgcc -static-libstdc++"},
      {"libgcc_s_seh-1.dll", "x86-64", "MinGW-w64's runtime"},
      {"libgcc_s_dw2-1.dll", "x86", "MinGW-w64's runtime"},
      {"libwinpthread-1.dll", "x86-64", "-static for libwinpthread-1.dll"},
      // Look-alikes, and runtimes this table does not know well enough.
      {"vcruntime140.dll.bak", "x86-64", nullptr},
      {"msvcp120.dll", "x86-64", nullptr},
      {"ucrtbase.dll", "x86-64", nullptr},
      {"libgcc_s.dll", "x86-64", nullptr},
      {"libhelper.dll", "x86-64", nullptr},
  };
  for (const Case &c : cases) {
    // A fresh verdict for each row, with DependenciesMissing left empty, so here the hint has to
    // come from Dependency alone.
    probe::Verdict v;
    v.Why = probe::Reason::MissingDependency;
    v.Dependency = c.Missing;
    v.LibraryArch = c.Arch;
    const auto hint = probe::HintFor(v);
    // The rows without a hint leave the loop body here, because the ASSERT below would end the
    // whole test for them.
    if (!c.Holds) {
      EXPECT_FALSE(hint) << c.Missing << ": " << hint.value_or("");
      continue;
    }
    ASSERT_TRUE(hint) << c.Missing;
    EXPECT_NE(hint->find(c.Holds), std::string::npos) << *hint;
    // rfind with position 0 can match only at the start, so this asks that the hint begin with the
    // file name, spelled as the verdict gave it: "VCRUNTIME140.dll" must not come back in lower
    // case.
    EXPECT_EQ(hint->rfind(c.Missing, 0), 0u) << *hint;
  }
  // Found among every missing dependency, not only the first; none for
  // another reason.
  probe::Verdict v;
  v.Why = probe::Reason::MissingDependency;
  v.Dependency = "libhelper.dll";
  // The table above shows that libhelper.dll gets no hint by itself, so the one expected here can
  // come only from the second entry.
  v.DependenciesMissing = {"libhelper.dll", "libstdc++-6.dll"};
  EXPECT_TRUE(probe::HintFor(v));
  // Nothing but the reason changes, and the dependency lists still name libstdc++-6.dll, so the
  // missing hint shows that the reason is checked too.
  v.Why = probe::Reason::NoExport;
  EXPECT_FALSE(probe::HintFor(v));
}

// A near miss is the same identifier under another case, decoration or mangling, not a longer name
// that contains it. So "libfunc@12" is found but "libfunc_v2" is not, and the exact name
// "libfunc", last in the list, is no near miss of itself.
TEST(ProbeNearMisses, FindsWhatWasProbablyMeantAndNothingElse) {
  std::vector<image::ExportedSymbol> exports;
  // In the _Z names a number gives the length of the identifier after it, so searching for the
  // text "7libfunc" is not enough. "_Z17libfuncabcdefghijv" holds that text but names a 17-letter
  // function. "_ZN12_GLOBAL__N_17libfuncEi" does match: 12 letters take in "_GLOBAL__N_1", and
  // then 7 begins libfunc. The names with LibFuncE or libfuncE at the end, outside the function's
  // own name, have it as a parameter's type and must not match.
  for (const char *name : {"LibFunc",
                           "_libfunc@0",
                           "libfunc@12",
                           "@libfunc@0",
                           "__libfunc",
                           "_Z7libfuncv",
                           "_ZN2ns7libfuncEv",
                           "?libfunc@@YGHXZ",
                           "libfunction",
                           "_Z10libfuncionv",
                           "libfunc_v2",
                           "?libfuncs@@YAHXZ",
                           "_Z17libfuncabcdefghijv",
                           "_ZN3abc17libfuncabcdefghijEv",
                           "_Z3fooN4llvm7LibFuncE",
                           "_ZN4llvm17TargetLibraryInfo14getLibFuncNameENS_7LibFuncE",
                           "_ZN12_GLOBAL__N_17libfuncEi",
                           "_ZN2ns5ClassC2ENS_7libfuncE",
                           "_ZN2ns5Class7libfuncIiEEvT_",
                           "libfunc"})
    exports.push_back({name, image::SymbolKind::Function});
  // The results keep the order of the exports, and the comparison is of whole vectors, so a change
  // in order fails as much as a wrong name.
  const std::vector<std::string> expected{"LibFunc",
                                          "_libfunc@0",
                                          "libfunc@12",
                                          "@libfunc@0",
                                          "__libfunc",
                                          "_Z7libfuncv",
                                          "_ZN2ns7libfuncEv",
                                          "?libfunc@@YGHXZ",
                                          "_ZN12_GLOBAL__N_17libfuncEi",
                                          "_ZN2ns5Class7libfuncIiEEvT_"};
  EXPECT_EQ(probe::NearMisses("libfunc", exports), expected);
}

// A hint only where the cause is certain.
TEST(ProbeHints, GivenOnlyWhereTheCauseIsCertain) {
  struct Case {
    probe::Reason Why;
    // These stay empty where a row gives {}, which stands for a verdict that was not told the
    // value, and not for an empty string.
    std::optional<std::string> Symbol, Version, Dependency;
    std::optional<std::int64_t> ExitStatus;
    std::string Starts; // empty: no hint
  };
  using probe::Reason;
  const std::string newer = "it was built on a newer system than this one: it needs ";
  const std::string asan = "built with AddressSanitizer, its runtime must be loaded first";
  // The rows come in pairs that differ in what makes the cause certain. InitCrashed with exit
  // status 1 gets the AddressSanitizer hint when libasan.so.8 is the dependency, and none without
  // it, so the exit status alone is no proof. In the same way GLIBC_2.99 counts as a runtime
  // version, but GLIBC_PRIVATE, with the same prefix and no number, does not.
  const Case cases[] = {
      {Reason::UnresolvedSymbol,
       "memcpy",
       "GLIBC_2.99",
       "libc.so.6",
       {},
       newer + "GLIBC_2.99, which this system's libc.so.6 lacks"},
      {Reason::UnresolvedSymbol, "_ZSt4cout", "GLIBCXX_3.4.32", "libstdc++.so.6", {}, newer + "GLIBCXX_3.4.32"},
      // Not a numbered runtime version, or not the GNU runtime's.
      {Reason::UnresolvedSymbol, "_dl_x", "GLIBC_PRIVATE", "libc.so.6", {}, ""},
      {Reason::UnresolvedSymbol, "zlibVersion", "ZLIB_1.3.2", "libz.so.1", {}, ""},
      {Reason::UnresolvedSymbol, "helper_gone", {}, {}, {}, ""},
      {Reason::MissingDependency, {}, {}, "libc.so.6", {}, ""},
      // AddressSanitizer: its runtime ended the load, or its symbols are unresolved.
      {Reason::InitCrashed, {}, {}, "libasan.so.8", 1, asan},
      {Reason::UnresolvedSymbol, "__asan_init", {}, {}, {}, asan},
      {Reason::InitCrashed, {}, {}, {}, 1, ""},
  };
  for (const Case &c : cases) {
    // VersionsMissing is left empty, so the newer-system hint is built here from SymbolVersion and
    // Dependency; the next test covers the full list.
    probe::Verdict v;
    v.Why = c.Why;
    v.Symbol = c.Symbol;
    v.SymbolVersion = c.Version;
    v.Dependency = c.Dependency;
    v.ExitStatus = c.ExitStatus;
    const auto hint = probe::HintFor(v);
    // Rows without a hint need their own branch: an empty Starts is a prefix of whatever text
    // comes back, so the comparison below would pass for an unwanted hint. *hint is evaluated only
    // when the expectation fails, and then there is a hint to read.
    if (c.Starts.empty())
      EXPECT_FALSE(hint) << *hint;
    else
      EXPECT_EQ(hint.value_or("").substr(0, c.Starts.size()), c.Starts) << c.Version.value_or("");
  }
}

// The newer-system hint names every runtime version missing, each with its
// symbols (a few, in the order of their names, C++ ones demangled), by the
// library that lacks it; other libraries' versions are not the runtime's.
TEST(ProbeHints, NewerSystemNamesEveryVersionMissing) {
  using Missing = probe::MissingVersion;
  const std::string newer = "it was built on a newer system than this one: it needs ",
                    build = "; build it on (or against) the oldest system it must run on";
  // Versions are grouped by library in the order given, the first as "this system's" and later
  // ones as "its". At most three symbols are written out: five give "a, b, c and 2 more", and a
  // version with no symbols gets no "for" part. pidfd_spawn is listed before pidfd_getpid to show
  // the sorting. A row with libz.so.1 beside libc.so.6 keeps only the latter, and GCC_PLUGIN, like
  // GLIBC_PRIVATE, has no number and gives nothing.
  const struct {
    std::vector<Missing> Versions;
    std::string Says; // empty: no hint
  } cases[] = {
      {{{"libc.so.6", "GLIBC_2.38", {"strlcpy"}}, {"libc.so.6", "GLIBC_2.39", {"pidfd_spawn", "pidfd_getpid"}}},
       newer +
           "GLIBC_2.38 (for strlcpy) and GLIBC_2.39 (for pidfd_getpid and pidfd_spawn), which this system's "
           "libc.so.6 lacks" +
           build},
      {{{"libstdc++.so.6", "GLIBCXX_3.4.32", {"_ZSt21ios_base_library_initv"}},
        {"libstdc++.so.6", "CXXABI_1.3.15", {}}},
       newer +
           "GLIBCXX_3.4.32 (for std::ios_base_library_init() (_ZSt21ios_base_library_initv)) and CXXABI_1.3.15, "
           "which this system's libstdc++.so.6 lacks" +
           build},
      {{{"libstdc++.so.6", "GLIBCXX_3.4.31", {"a", "b", "c", "d", "e"}},
        {"libgcc_s.so.1", "GCC_14.0.0", {"__x"}},
        {"libc.so.6", "GLIBC_2.38", {}}},
       newer +
           "GLIBCXX_3.4.31 (for a, b, c and 2 more), which this system's libstdc++.so.6 lacks, GCC_14.0.0 (for "
           "__x), which its libgcc_s.so.1 lacks, and GLIBC_2.38, which its libc.so.6 lacks" +
           build},
      {{{"libz.so.1", "ZLIB_1.3.2", {"zlibVersion"}}, {"libc.so.6", "GLIBC_2.99", {"f"}}},
       newer + "GLIBC_2.99 (for f), which this system's libc.so.6 lacks" + build},
      {{{"libz.so.1", "ZLIB_1.3.2", {"zlibVersion"}}}, ""},
      {{{"libc.so.6", "GLIBC_PRIVATE", {"_dl_x"}}, {"libgcc_s.so.1", "GCC_PLUGIN", {}}}, ""},
  };
  for (const auto &c : cases) {
    probe::Verdict v;
    v.Why = probe::Reason::UnresolvedSymbol;
    // The single-version fields repeat the first entry, so a row must list at least one version.
    // In the row that starts with ZLIB_1.3.2 they name a library that is not the runtime's, and
    // the hint must still come from the GLIBC entry after it.
    v.SymbolVersion = c.Versions.front().Version;
    v.Dependency = c.Versions.front().Library;
    v.VersionsMissing = c.Versions;
    const auto hint = probe::HintFor(v);
    // Unlike the test before, this compares the whole text, so a change to the hint's wording has
    // to be made here too.
    if (c.Says.empty())
      EXPECT_FALSE(hint) << *hint;
    else
      EXPECT_EQ(hint.value_or(""), c.Says);
  }
}

} // namespace

namespace {

// The inspector's lines, as the probe reads them: what is well formed is
// kept whole, whatever else comes with it.
TEST(ProbeStack, InspectorLinesRoundTripAndGarbageIsSkipped) {
  // The module's path has a space on purpose. Words on a line are split at spaces, so the path
  // comes back whole only if the text fields are encoded, which they are in hex.
  probe::Frame frame;
  frame.Address = 0x7f0012345678;
  frame.Module = "/lib/with space/libfunction.so";
  frame.Offset = 0x1139;
  frame.Symbol = "_Z7libfuncv";
  frame.Demangled = "libfunc()";
  frame.SymbolOffset = 0x19;
  frame.File = "probe_fixture.c";
  frame.Line = 79;
  // The bad lines stand between good ones, so a reader that stopped at the first of them would
  // lose thread 7 and the error. Each is dropped by itself and adds no frame to thread 42. The
  // "thread" with no number at the end must not open a third thread.
  const std::string output = "frame 1 2 3 4 - - - -\n" // before any thread: dropped
                             + probe::EncodeThread(42) + "\n" + probe::EncodeFrame(frame) + "\n" +
                             "frame zz 0 0 0 - - - -\n"                // not a number
                             "frame 1 0 0 0 abc - - -\n"               // odd hex text
                             "frame 1 0 0 0 - - -\n"                   // a field short
                             "frame 11111111111111111 0 0 0 - - - -\n" // past 64 bits
                             + probe::EncodeThread(7) + "\n" + probe::EncodeFrame(probe::Frame{}) + "\n" +
                             probe::EncodeError("no ptrace") + "\nthread\n\n";
  const probe::Inspection seen = probe::DecodeInspection(output);
  // These checks must stop the test when they fail, as the lines after them index into the
  // vectors.
  ASSERT_EQ(seen.Threads.size(), 2u);
  EXPECT_EQ(seen.Threads[0].Id, 42u);
  ASSERT_EQ(seen.Threads[0].Frames.size(), 1u);
  const probe::Frame &back = seen.Threads[0].Frames[0];
  EXPECT_EQ(back.Address, frame.Address);
  EXPECT_EQ(back.Module, frame.Module);
  EXPECT_EQ(back.Offset, frame.Offset);
  EXPECT_EQ(back.Symbol, frame.Symbol);
  EXPECT_EQ(back.Demangled, frame.Demangled);
  EXPECT_EQ(back.SymbolOffset, frame.SymbolOffset);
  EXPECT_EQ(back.File, frame.File);
  EXPECT_EQ(back.Line, frame.Line);
  // A frame with nothing set is still a frame: its empty texts must not make the line look
  // malformed.
  EXPECT_EQ(seen.Threads[1].Frames.size(), 1u);
  EXPECT_EQ(seen.Error, "no ptrace");
}

// What the newer inspector adds to a frame comes back as it went; a line
// of the older inspector's nine words still reads.
TEST(ProbeStack, InlinedRepeatedAndMappingRoundTrip) {
  probe::Frame frame;
  frame.Address = 0x7ffd1000;
  frame.Inlined = true;
  frame.Repeated = 17000;
  frame.Mapping = "[stack]";
  // The newer line ends in three more words: the repeat count, the inlined flag (0 or 1) and the
  // mapping. A line has either all three or none; with two of them it is dropped, and is not read
  // as an older line with something left over.
  const std::string output = probe::EncodeThread(1) + "\n" + probe::EncodeFrame(frame) + "\n" +
                             "frame 1 0 0 0 - - - - 0 0 -\n" // repeated no times
                             "frame 1 0 0 0 - - - - 1 2 -\n" // inlined neither yes nor no
                             "frame 1 0 0 0 - - - - 1 0\n"   // a field short
                             "frame 2 0 0 0 - - - -\n";      // the older line
  const probe::Inspection seen = probe::DecodeInspection(output);
  ASSERT_EQ(seen.Threads.size(), 1u);
  // Two frames remain of the five lines: the encoded one and the older one.
  ASSERT_EQ(seen.Threads[0].Frames.size(), 2u);
  const probe::Frame &back = seen.Threads[0].Frames[0];
  EXPECT_TRUE(back.Inlined);
  EXPECT_EQ(back.Repeated, 17000u);
  EXPECT_EQ(back.Mapping, "[stack]");
  const probe::Frame &older = seen.Threads[0].Frames[1];
  EXPECT_EQ(older.Address, 2u);
  EXPECT_FALSE(older.Inlined);
  // A frame from an older line counts as seen once, not zero times, which fits the rule above that
  // a count of 0 is malformed.
  EXPECT_EQ(older.Repeated, 1u);
}

// A stack overflow: Windows says so; on POSIX a SIGSEGV just below the
// stack pointer, read or written, is one, anything else not.
TEST(ProbeStack, StackOverflowIsTheGuardPageBelowTheStackPointer) {
  struct Row {
    const char *Name;
    std::uint32_t Code;
    std::optional<std::uint64_t> Accessed;
    const char *Access;
    std::uint64_t StackPointer;
    bool Overflow;
  };
  const std::uint64_t sp = 0x7ffd00010000;
  // Code 11 is SIGSEGV and 7 is SIGBUS on Linux; 0xC00000FD is Windows' stack overflow status,
  // which decides by itself with no address or stack pointer. For SIGSEGV the distance below the
  // pointer matters: 0x8000 (32 KiB) still counts and 0x100000 (1 MiB) does not, so the limit lies
  // somewhere between. A stack pointer of 0 means it was not told, and then address 8 proves
  // nothing.
  const Row rows[] = {
      {"a push below the stack pointer", 11, sp - 8, "write", sp, true},
      {"a large frame probed a page down", 11, sp - 0x8000, "write", sp, true},
      {"at the stack pointer itself", 11, sp, "read", sp, true},
      {"a null write", 11, 0, "write", sp, false},
      {"far below the stack", 11, sp - 0x100000, "write", sp, false},
      {"above the stack pointer", 11, sp + 0x1000, "write", sp, false},
      {"a jump into the stack", 11, sp - 8, "execute", sp, false},
      {"no stack pointer told", 11, 8, "write", 0, false},
      {"a signal sent, no address", 11, std::nullopt, "", sp, false},
      {"a bus error", 7, sp - 8, "", sp, false},
      {"Windows' exception", 0xC00000FD, std::nullopt, "", 0, true},
      {"Windows' access violation", 0xC0000005, sp - 8, "write", 0, false},
  };
  for (const Row &row : rows) {
    probe::Fault fault;
    fault.Code = row.Code;
    fault.Accessed = row.Accessed;
    fault.Access = row.Access;
    fault.StackPointer = row.StackPointer;
    EXPECT_EQ(probe::StackOverflowed(fault), row.Overflow) << row.Name;
  }
}

// The worker's frames inside the library's are left out, its own below
// them kept; a stack without the library keeps every frame.
TEST(ProbeStack, TheWorkersOwnFramesInsideTheLibrarysAreLeftOut) {
  // Sets just the module and the symbol; InLibrary is left for MarkLibraryFrames to fill in.
  const auto frame = [](const char *Module, const char *Symbol) {
    probe::Frame f;
    f.Module = Module;
    f.Symbol = Symbol;
    return f;
  };
  // Innermost frame first. TellUncaughtThrow comes before libfunc, so it is the worker's code
  // running inside the library's call; RunWorker and main come after it and are the callers.
  std::vector<probe::Frame> frames = {frame("/lib/libc.so.6", "abort"),
                                      frame("/opt/probe-worker", "TellUncaughtThrow"),
                                      frame("/lib/libstdc++.so.6", "__cxa_throw"),
                                      frame("/x/libfunction.so", "libfunc"),
                                      frame("/opt/probe-worker", "RunWorker"),
                                      frame("/opt/probe-worker", "main")};
  // The marks have to be set first: HideWorkerFrames is not given the library's path, so it can
  // tell the library's frames only by what is recorded in them.
  probe::MarkLibraryFrames(frames, "/x/libfunction.so");
  probe::HideWorkerFrames(frames);
  std::vector<std::string> names;
  for (const probe::Frame &f : frames)
    names.push_back(f.Symbol);
  EXPECT_EQ(names, (std::vector<std::string>{"abort", "__cxa_throw", "libfunc", "RunWorker", "main"}));

  // A worker that carries its own copy of the C++ runtime (a sanitized
  // build): its throw stays, as the host's runtime's would.
  std::vector<probe::Frame> carried = {frame("/lib/libc.so.6", "abort"),
                                       frame("/opt/probe-worker", "TellUncaughtThrow"),
                                       frame("/opt/probe-worker", "_ZSt9terminatev"),
                                       frame("/opt/probe-worker", "__cxa_throw"),
                                       frame("/x/libfunction.so", "libfunc"),
                                       frame("/opt/probe-worker", "RunWorker")};
  probe::MarkLibraryFrames(carried, "/x/libfunction.so");
  probe::HideWorkerFrames(carried);
  names.clear();
  for (const probe::Frame &f : carried)
    names.push_back(f.Symbol);
  EXPECT_EQ(names, (std::vector<std::string>{"abort", "__cxa_throw", "libfunc", "RunWorker"}));

  // Handler is innermost, where TellUncaughtThrow was dropped above, but no frame here belongs to
  // the library, so there is nothing for it to be inside of.
  std::vector<probe::Frame> elsewhere = {frame("/opt/probe-worker", "Handler"), frame("/lib/libc.so.6", "read"),
                                         frame("/opt/probe-worker", "main")};
  probe::MarkLibraryFrames(elsewhere, "/x/libfunction.so");
  probe::HideWorkerFrames(elsewhere);
  EXPECT_EQ(elsewhere.size(), 3u);
}

// A fault travels as the word "fault" and then hex words, with "-" for a value not known.
// DecodeFault takes the part after the keyword, and refuses the whole line if one word is wrong or
// the count is not seven or eight.
TEST(ProbeStack, FaultLines) {
  probe::Fault fault;
  fault.Code = 0xC0000005;
  fault.Thread = 1234;
  fault.Address = 0x7ffe0000111b;
  // Zero is a real address here, that of a null write, and must come back as 0 and not as unknown.
  fault.Accessed = 0;
  fault.Access = "write";
  fault.Context = 0x5000;
  fault.Release = 0x6000;
  const std::string line = probe::EncodeFault(fault);
  ASSERT_EQ(line.rfind("fault ", 0), 0u);
  // Six characters are "fault" and its space.
  const auto back = probe::DecodeFault(line.substr(6));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Code, fault.Code);
  EXPECT_EQ(back->Thread, fault.Thread);
  EXPECT_EQ(back->Address, fault.Address);
  EXPECT_EQ(back->Accessed, fault.Accessed);
  EXPECT_EQ(back->Access, "write");
  EXPECT_EQ(back->Context, fault.Context);
  EXPECT_EQ(back->Release, fault.Release);
  // Seven words, as sent without a stack pointer. The two dashes leave Accessed without a value
  // and Access empty.
  const auto unknown = probe::DecodeFault("b 1 2 - - 0 8");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->Accessed);
  EXPECT_EQ(unknown->Access, "");
  // The stack pointer, an eighth word, where the worker told it.
  fault.StackPointer = 0x7ffd0000;
  const auto withPointer = probe::DecodeFault(probe::EncodeFault(fault).substr(6));
  ASSERT_TRUE(withPointer);
  EXPECT_EQ(withPointer->StackPointer, 0x7ffd0000u);
  // The missing eighth word reads as 0, the same value that StackOverflowed takes as a stack
  // pointer not told.
  EXPECT_EQ(unknown->StackPointer, 0u);
  // In turn: nothing, six words, nine words, an eighth word that is no number, a code of 2^32 that
  // does not fit 32 bits, and a bad word among the first seven.
  for (const char *bad :
       {"", "b 1 2 - - 0", "b 1 2 - - 0 8 9 a", "b 1 2 - - 0 8 x", "100000000 1 2 - - 0 8", "b 1 x - - 0 8"})
    EXPECT_FALSE(probe::DecodeFault(bad)) << bad;
  // The numbers are hex here too: 4d2 is 4*256 + 13*16 + 2 = 1234. All three words are needed.
  const auto pause = probe::DecodePause("4d2 7f00 6000");
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->Thread, 1234u);
  EXPECT_FALSE(probe::DecodePause("4d2 7f00"));
}

// A stripped library's frames take the nearest exported function's name,
// never a variable's, and a return address is looked up before itself.
TEST(ProbeStack, StrippedFramesNamedAfterTheNearestExport) {
  // The variable at 0x1140 is nearer to 0x1150 than libfunc is, so it would win if symbol kinds
  // were ignored. The forwarded export has address 0, which is no place in this image; taken as
  // one, it would name the frame at 0x10ff.
  const std::vector<image::ExportedSymbol> exports{{"libfunc", image::SymbolKind::Function, 0x1100},
                                                   {"table", image::SymbolKind::Data, 0x1140},
                                                   {"other", image::SymbolKind::Function, 0x1180},
                                                   {"forwarded", image::SymbolKind::Function, 0}};
  std::vector<probe::Frame> frames(4);
  frames[0].Offset = 0x1150; // innermost: libfunc, past the variable
  // A call can be the last instruction of a function, and its return address is then the first
  // byte of the next one. Looking up 0x117f finds libfunc, while the offset is still counted from
  // the real address: 0x1180 - 0x1100 = 0x80.
  frames[1].Offset = 0x1180; // a return address at other's start: still in libfunc
  frames[2].Offset = 0x10ff; // before every export
  // No function starts at or below this offset, so the frame keeps an empty symbol and does not
  // borrow the first export's.
  frames[3].Offset = 0x1190;
  // By its offset this frame would be named "other"; a name already found is kept.
  frames[3].Symbol = "from_symtab";
  for (auto &f : frames)
    f.Module = "libfunction.so";
  // The same offset as the first frame but in another module, so only the library mark can keep it
  // from being named libfunc.
  frames.push_back(frames[0]);
  frames.back().Module = "libc.so.6";
  // The frames carry a bare file name and the library a full path, and they must still match. This
  // has to run before NameFromExports, which leaves unmarked frames unnamed.
  probe::MarkLibraryFrames(frames, "/somewhere/libfunction.so");
  EXPECT_FALSE(frames.back().InLibrary);
  probe::NameFromExports(frames, exports);
  EXPECT_EQ(frames[0].Symbol, "libfunc");
  EXPECT_EQ(frames[0].SymbolOffset, 0x50u);
  EXPECT_EQ(frames[1].Symbol, "libfunc");
  EXPECT_EQ(frames[1].SymbolOffset, 0x80u);
  EXPECT_EQ(frames[2].Symbol, "");
  EXPECT_EQ(frames[3].Symbol, "from_symtab");
  EXPECT_EQ(frames[4].Symbol, "");
}

// Frames named from a COFF symbol table: C++ names demangled, a 32-bit
// image's leading underscore dropped (its C++ names carry two), names that
// are no mangled ones kept as they are.
TEST(ProbeStack, SymbolTableNamesAsTheSourceWritesThem) {
  struct Row {
    const char *Name;
    bool Underscored;
    const char *Symbol, *Demangled;
  };
  // Underscored says whether the image adds a leading underscore, so "_crash_inside" loses it in
  // one row and keeps it in the other. "_Zbroken" looks mangled but cannot be demangled, so
  // Demangled stays empty. "_" is kept even when underscores are dropped, as nothing would be left
  // of the name.
  const Row rows[] = {
      {"_ZN6helper5countEv", false, "_ZN6helper5countEv", "helper::count()"},
      {"__ZN6helper5countEv", true, "_ZN6helper5countEv", "helper::count()"},
      {"_Z12crash_insidei", false, "_Z12crash_insidei", "crash_inside(int)"},
      {"_crash_inside", true, "crash_inside", ""},
      {"_crash_inside", false, "_crash_inside", ""},
      {"_Zbroken", false, "_Zbroken", ""},
      {"_", true, "_", ""},
  };
  for (const Row &row : rows) {
    // Both frames lie 0x10 past the one symbol, at 0x1000. The second already has a name, so it
    // shows that the table fills in only what is missing and adds no demangled form to a name from
    // elsewhere.
    std::vector<probe::Frame> frames(2);
    frames[0].Offset = 0x1010;
    frames[1].Offset = 0x1010;
    frames[1].Symbol = "from_dbghelp";
    // Marked by hand, since the frames have no module for MarkLibraryFrames to compare.
    for (auto &f : frames)
      f.InLibrary = true;
    probe::NameFromSymbolTable(frames, {{row.Name, 0x1000}}, row.Underscored);
    EXPECT_EQ(frames[0].Symbol, row.Symbol) << row.Name;
    EXPECT_EQ(frames[0].Demangled, row.Demangled) << row.Name;
    EXPECT_EQ(frames[0].SymbolOffset, 0x10u) << row.Name;
    EXPECT_EQ(frames[1].Symbol, "from_dbghelp");
    EXPECT_EQ(frames[1].Demangled, "");
  }
}

} // namespace
