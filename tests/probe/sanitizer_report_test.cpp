// The sanitizers' reports read into findings: real reports gcc's runtimes
// wrote on this system (sanitizer_reports/, in the frame format the probe
// asks for), each read to its kind, address, size and stacks; and what the
// library may write into a report instead.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "verdict/sanitizer.h"

namespace probe {
namespace {

// Reads a whole stored report into memory. The stream is not checked: a missing or unreadable file
// gives an empty string, which shows up only later, when a caller's count of errors or leaks comes
// out wrong.
std::string Report(const std::string &Name) {
  std::ifstream in(std::string(PROBE_SOURCE_DIR) + "/tests/probe/sanitizer_reports/" + Name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The frame of the fixture's own code in a stack, as "function file:line".
std::string Innermost(const std::vector<Frame> &Frames) {
  // Frames are tried in stack order and the first match wins, so frames from other source files
  // ahead of the fixture's are skipped. An empty stack and one with no fixture frame both give
  // "none".
  for (const Frame &frame : Frames)
    if (frame.File.find("fx.c") != std::string::npos)
      return frame.Symbol + " " + frame.File + ":" + std::to_string(frame.Line);
  return "none";
}

// One report file and what must be read from it. An empty optional is an expectation too: the
// reader must leave that field unset, not fill in zero. The double free, for instance, has an
// address but no access size.
struct ReportCase {
  const char *File;
  const char *Kind; // the one error's; empty: a leak
  std::optional<std::string> Address;
  std::optional<std::uint64_t> Size;
  // Each is compared with what Innermost returns, so "none" means the report gives no such stack
  // in the fixture.
  const char *Where, *Allocated, *Freed;
};

TEST(SanitizerReport, EachRealReportReadsToItsKindAndStacks) {
  const ReportCase cases[] = {
      {"overflow.txt", "heap-buffer-overflow", "0x602000000040", 1, "libfunc /tmp/san/fx.c:9",
       "libfunc /tmp/san/fx.c:8", "none"},
      {"uaf.txt", "heap-use-after-free", "0x602000000030", 4, "libfunc /tmp/san/fx.c:17", "libfunc /tmp/san/fx.c:15",
       "libfunc /tmp/san/fx.c:16"},
      {"double.txt", "double-free", "0x602000000030", std::nullopt, "libfunc /tmp/san/fx.c:23",
       "libfunc /tmp/san/fx.c:21", "libfunc /tmp/san/fx.c:22"},
      {"signed.txt", "signed-integer-overflow", std::nullopt, std::nullopt, "libfunc /tmp/san/fx.c:29", "none", "none"},
      {"race.txt", "data-race", "0x7fa74e2e2050", 4, "bump /tmp/san/fx.c:41", "none", "none"},
  };
  for (const ReportCase &c : cases) {
    SCOPED_TRACE(c.File);
    SanitizerReport report;
    ReadSanitizerReport(Report(c.File), report);
    // Must stop the test here: front() on an empty vector is undefined. A failure also leaves the
    // remaining cases unrun.
    ASSERT_EQ(report.Errors.size(), 1u);
    EXPECT_TRUE(report.Leaks.empty());
    const SanitizerError &error = report.Errors.front();
    EXPECT_EQ(error.Kind, c.Kind);
    EXPECT_EQ(error.Address, c.Address);
    EXPECT_EQ(error.Size, c.Size);
    EXPECT_EQ(Innermost(error.Stack), c.Where);
    EXPECT_EQ(Innermost(error.Allocated), c.Allocated);
    EXPECT_EQ(Innermost(error.Freed), c.Freed);
    // Only the presence of the text is checked, so its wording may change.
    EXPECT_FALSE(error.What.empty());
  }
}

// Both files must give the same single leak: 3 blocks of 1048576 bytes, 3145728 in all. Over 3
// calls that is one block, or 1048576 bytes, a call.
TEST(SanitizerReport, LeaksReadWithBytesBlocksAndTheirShareOfEachCall) {
  for (const char *file : {"leak.txt", "leakl.txt"}) {
    SCOPED_TRACE(file);
    SanitizerReport report;
    ReadSanitizerReport(Report(file), report);
    EXPECT_TRUE(report.Errors.empty());
    ASSERT_EQ(report.Leaks.size(), 1u);
    EXPECT_EQ(report.Leaks[0].Bytes, 3145728u);
    EXPECT_EQ(report.Leaks[0].Blocks, 3u);
    EXPECT_EQ(report.Leaks[0].Kind, "definite");
    EXPECT_EQ(Innermost(report.Leaks[0].Stack), "libfunc /tmp/san/fx.c:34");
    LeaksPerCall(report, 3);
    EXPECT_EQ(report.Leaks[0].PerCall, 1048576u);
    // Blocks that are no multiple of the calls leak no share of each.
    LeaksPerCall(report, 2);
    // 3 blocks do not divide by 2 calls, though 3145728 bytes would. The share from the division
    // by 3 stays: a call that finds no share does not clear an earlier one.
    EXPECT_EQ(report.Leaks[0].PerCall, 1048576u);
    report.Leaks[0].PerCall.reset();
    LeaksPerCall(report, 2);
    // With the old value reset first, the same call shows that no share is set either.
    EXPECT_FALSE(report.Leaks[0].PerCall);
  }
}

// Joins three reports into one text, so each header must begin a new finding. Errors keep the
// order of the log, while the leak goes to its own list.
TEST(SanitizerReport, SeveralReportsInOneLogAreEachRead) {
  SanitizerReport report;
  ReadSanitizerReport(Report("signed.txt") + Report("overflow.txt") + Report("leak.txt"), report);
  ASSERT_EQ(report.Errors.size(), 2u);
  EXPECT_EQ(report.Errors[0].Kind, "signed-integer-overflow");
  EXPECT_EQ(report.Errors[1].Kind, "heap-buffer-overflow");
  EXPECT_EQ(report.Leaks.size(), 1u);
}

TEST(SanitizerReport, WhatTheLibraryWritesInsteadIsNoFinding) {
  struct {
    const char *Name;
    std::string Text;
    // Frames is looked at only when an error was read. A header alone counts as an error even if
    // its frame is cut short and dropped; a frame with all its fields is kept even when its
    // numbers do not parse, such as one too large for 64 bits.
    std::size_t Errors, Frames;
  } cases[] = {
      {"nothing", "", 0, 0},
      {"a frame with no report", "#0|0x1|lib.so|0x1|3|a.c|f\n", 0, 0},
      {"a frame cut short", "==1==ERROR: AddressSanitizer: heap-buffer-overflow on address x\n#0|0x1|lib.so\n", 1, 0},
      {"numbers that do not read",
       "==1==ERROR: AddressSanitizer: heap-buffer-overflow on address 0xzz at pc x\nWRITE of size q at 0x\n"
       "#0|nope|l|nope|99999999999999999999|a.c|f\n",
       1, 1},
      {"a header without its words", "==1==ERROR: \n==2==ERROR: AddressSanitizer\n", 0, 0},
      {"a leak's header outside a leak report", "Direct leak of 10 byte(s) in 1 object(s) allocated from:\n", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    SanitizerReport report;
    ReadSanitizerReport(c.Text, report);
    EXPECT_EQ(report.Errors.size(), c.Errors);
    EXPECT_TRUE(report.Leaks.empty());
    if (!report.Errors.empty()) {
      EXPECT_EQ(report.Errors[0].Stack.size(), c.Frames);
      // Holds for each case that yields an error, since none of them has a readable address or
      // size.
      EXPECT_FALSE(report.Errors[0].Address);
      EXPECT_FALSE(report.Errors[0].Size);
    }
  }
}

TEST(SanitizerReport, ARuntimeIsToldByItsFileOrItsSymbols) {
  struct {
    const char *Name;
    std::vector<std::string> Needed, Undefined, Exports;
    std::optional<Sanitizer> Which;
    // True only where the library itself exports the runtime's symbol; needing the runtime's file
    // or leaving its symbols undefined gives false.
    bool Static;
  } cases[] = {
      {"none", {"libc.so.6"}, {"malloc"}, {}, std::nullopt, false},
      {"gcc's asan", {"libasan.so.8", "libc.so.6"}, {}, {}, Sanitizer::Asan, false},
      {"asan and ubsan: asan first", {"libubsan.so.1", "libasan.so.8"}, {}, {}, Sanitizer::Asan, false},
      {"tsan", {"libtsan.so.2"}, {}, {}, Sanitizer::Tsan, false},
      {"lsan", {"liblsan.so.0"}, {}, {}, Sanitizer::Lsan, false},
      {"ubsan", {"libubsan.so.1"}, {}, {}, Sanitizer::Ubsan, false},
      {"clang's, linked without its runtime", {"libc.so.6"}, {"__asan_report_load4"}, {}, Sanitizer::Asan, false},
      {"ubsan's handlers only", {}, {"__ubsan_handle_add_overflow"}, {}, Sanitizer::Ubsan, false},
      {"a runtime of its own", {}, {}, {"__tsan_init"}, Sanitizer::Tsan, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Image library;
    library.Needed = c.Needed;
    library.Undefined = c.Undefined;
    for (const std::string &name : c.Exports) {
      // Only the name is filled in, so the match has to rest on it.
      image::ExportedSymbol symbol;
      symbol.Name = name;
      library.Exports.push_back(symbol);
    }
    const std::optional<SanitizerRuntime> runtime = SanitizerOf(library);
    // Stops on a mismatch, so within the branch below c.Which is known to hold a value before it
    // is dereferenced.
    ASSERT_EQ(runtime.has_value(), c.Which.has_value());
    if (runtime) {
      EXPECT_EQ(runtime->Which, *c.Which);
      EXPECT_EQ(runtime->Static, c.Static);
    }
  }
}

} // namespace
} // namespace probe
