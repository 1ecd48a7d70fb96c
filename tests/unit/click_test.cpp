// The click: one call, one message with the result in decimal.
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace test_support;

// Fixture for the click tests. RunAndClick drives one whole run, and its callers only look at the
// messages that came after start-up.
class Click : public HeadlessTest {
protected:
  // Starts the form with the given export and clicks Button1 Clicks times
  // while it runs; returns the messages shown during the run.
  std::vector<kit::headless::MessageRecord> RunAndClick(std::optional<fake_library::Exports> Library, int Clicks) {
    // The library is installed first, so any lookup that Initialization or a click makes is
    // answered from this export table.
    fake_library::Install(std::move(Library));
    kit::TToolkit toolkit;
    unit1::Initialization();
    // Messages logged by Initialization are counted here and left out of the result, so two clicks
    // without an entry point give two messages.
    const auto startup = kit::headless::Messages().size();
    kit::Application->CreateForm(unit1::Form1);
    kit::headless::WhileRunning([Clicks] {
      for (int i = 0; i < Clicks; ++i)
        kit::headless::Click("Button1");
    });
    kit::Application->Run();
    const auto &all = kit::headless::Messages();
    return {all.begin() + static_cast<std::ptrdiff_t>(startup), all.end()};
  }
};

TEST_F(Click, ShowsTheResultInDecimal) {
  struct Case {
    std::int32_t(KIT_STDCALL *Function)();
    const char *Text;
  } cases[] = {
      {ReturnsZero, "libfunc returned 0"},
      {ReturnsMinusOne, "libfunc returned -1"},
      {ReturnsMin, "libfunc returned -2147483648"},
      {ReturnsMax, "libfunc returned 2147483647"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    // gtest calls SetUp once per TEST_F, so each row repeats it to clear Form1, LibFunc and the
    // headless state left by the row before.
    SetUp();
    const auto messages = RunAndClick(fake_library::Exports{{"libfunc", Entry(c.Function)}}, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, c.Text);
    EXPECT_EQ(messages[0].Title, "project1");
    EXPECT_EQ(messages[0].Owner, "Form1") << "the main window would stay usable under the message";
  }
}

TEST_F(Click, EachClickCallsOnceAndShowsOnce) {
  // Counter returns its number after incrementing from 0, so the texts 1, 2, 3 show both the order
  // and that no call was lost or doubled.
  const auto messages = RunAndClick(fake_library::Exports{{"libfunc", Entry(Counter)}}, 3);
  EXPECT_EQ(counterCalls, 3);
  std::vector<std::string> texts;
  for (const auto &m : messages)
    texts.push_back(m.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"libfunc returned 1", "libfunc returned 2", "libfunc returned 3"}));
}

TEST_F(Click, WithoutAnEntryPointCallsNothingAndNamesTheMissingExport) {
  // With nullopt OpenLibrary returns 0; with an empty table it returns a handle but FindSymbol
  // returns null. Both must end in the same message.
  for (auto library : {std::optional<fake_library::Exports>{}, std::optional(fake_library::Exports{})}) {
    SetUp();
    const auto messages = RunAndClick(library, 2);
    ASSERT_EQ(messages.size(), 2u);
    for (const auto &m : messages)
      EXPECT_EQ(m.Text, "routine libfunc not found in dll");
  }
}

TEST_F(Click, FillsTheTestRecordAndItsCopyBeforeTheCall) {
  // Static, because a lambda that converts to a plain function pointer cannot capture.
  static unit1::TTestRecord seen;
  static std::int32_t(KIT_STDCALL * peek)() = [] {
    seen = unit1::Form1->RM;
    return 0;
  };
  RunAndClick(fake_library::Exports{{"libfunc", Entry(peek)}}, 1);
  // seen is RM as it stood inside the call; MR is read after the run has ended.
  for (const auto &r : {seen, unit1::MR}) {
    EXPECT_EQ(r.I64, 64);
    EXPECT_EQ(r.I32, 32);
    EXPECT_EQ(r.I16, 16);
    EXPECT_EQ(r.I8, 8);
    EXPECT_FLOAT_EQ(r.F, 3.14f);
    EXPECT_DOUBLE_EQ(r.D, 3.14159);
  }
  static_assert(sizeof(unit1::TTestRecord::I64) == 8 && sizeof(unit1::TTestRecord::I32) == 4 &&
                sizeof(unit1::TTestRecord::I16) == 2 && sizeof(unit1::TTestRecord::I8) == 1 &&
                sizeof(unit1::TTestRecord::F) == 4 && sizeof(unit1::TTestRecord::D) == 8);
}

} // namespace
