// The library binding at start-up: what is loaded, what is shown, in order.
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace test_support;

// Both texts are compared whole, so any change in wording or spacing on the program side fails the
// cases below.
constexpr char LoadFailure[] = "lib not found";
constexpr char MissingExport[] = "routine libfunc not found in dll";

class Binding : public HeadlessTest {};

TEST_F(Binding, StartupMessagesAndBindingFollowWhatTheLibraryExports) {
  struct Case {
    const char *Name;
    // With nullopt the load itself fails, and both messages are expected, load failure first. An
    // export map without the exact key "libfunc" still loads, so only the lookup message is
    // expected.
    std::optional<fake_library::Exports> Library;
    std::vector<std::string> Messages;
    bool Loaded;
    bool Resolved;
  } cases[] = {
      {"export found", fake_library::Exports{{"libfunc", Entry(ReturnsZero)}}, {}, true, true},
      {"export missing", fake_library::Exports{{"other", Entry(ReturnsZero)}}, {MissingExport}, true, false},
      {"export differs in case",
       fake_library::Exports{{"LibFunc", Entry(ReturnsZero)}, {"LIBFUNC", Entry(ReturnsZero)}},
       {MissingExport},
       true,
       false},
      {"library not loaded", std::nullopt, {LoadFailure, MissingExport}, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // GoogleTest runs SetUp once per test, not once per loop pass, so it is called by hand here to
    // give each case a fresh start before its library is installed.
    SetUp();
    fake_library::Install(c.Library);
    kit::TToolkit toolkit;

    unit1::Initialization();

    EXPECT_EQ(kit::headless::MessageTexts(), c.Messages);
    EXPECT_EQ(unit1::QolvyLib != 0, c.Loaded);
    EXPECT_EQ(unit1::LibFunc != nullptr, c.Resolved);
    for (const auto &message : kit::headless::Messages()) {
      EXPECT_EQ(message.Title, "project1");
      // The messages must come up before any window is shown.
      EXPECT_EQ(message.WindowsShown, 0);
    }
  }
}

TEST_F(Binding, LoadsTheFixedPathThenLooksUpTheExportEvenWhenTheLoadFailed) {
  fake_library::Install(std::nullopt);
  kit::TToolkit toolkit;

  unit1::Initialization();

#if defined(_WIN32)
  const std::string path = "..\\dummylib\\libfunction.dll";
#else
  const std::string path = "../dummylib/libfunction.so";
#endif
  // The whole call list is compared, so an extra call, a swapped order or a lookup skipped after
  // the failed open would fail.
  const std::vector<fake_library::Call> expected = {{"open", path}, {"find", "libfunc"}};
  EXPECT_EQ(fake_library::Calls(), expected);
}

TEST_F(Binding, MissingExportMessageIsThePiecesJoined) {
  kit::TToolkit toolkit;
  unit1::MyError("libfunc");
  unit1::MyError("");
  unit1::MyError("x y");
  // The name is inserted unchanged, so an empty one leaves two adjacent spaces.
  const std::vector<std::string> expected = {"routine libfunc not found in dll", "routine  not found in dll",
                                             "routine x y not found in dll"};
  EXPECT_EQ(kit::headless::MessageTexts(), expected);
}

TEST_F(Binding, ResolvedEntryPointIsTheLibrarysOwn) {
  fake_library::Install(fake_library::Exports{{"libfunc", Entry(ReturnsMax)}});
  kit::TToolkit toolkit;
  unit1::Initialization();
  // Comparing addresses is stricter than the non-null check in the table above, which any wrong
  // pointer would pass.
  EXPECT_EQ(reinterpret_cast<void *>(unit1::LibFunc), Entry(ReturnsMax));
}

} // namespace
