// The whole program on the headless backend: start-up order, the window,
// clicks, and the end.
#include <string>
#include <vector>

#include "test_support.h"

int RunProject1(); // the program's entry, renamed for the tests

namespace {

using namespace test_support;

class Program : public HeadlessTest {};

TEST_F(Program, StartupMessagesComeBeforeTheWindowThenClicksThenExitZero) {
  fake_library::Install(std::nullopt);
  kit::headless::WhileRunning([] {
    const auto *window = kit::headless::FindWindow("Form1");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Shown);
    EXPECT_EQ(window->Left, 200);
    EXPECT_EQ(window->Top, 182);
    EXPECT_EQ(window->ClientWidth, 320);
    EXPECT_EQ(window->ClientHeight, 240);
    kit::headless::Click("Button1");
  });

  EXPECT_EQ(RunProject1(), 0);

  const auto &messages = kit::headless::Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].Text, "lib not found");
  EXPECT_EQ(messages[1].Text, "routine libfunc not found in dll");
  EXPECT_EQ(messages[0].WindowsShown, 0);
  EXPECT_EQ(messages[1].WindowsShown, 0);
  EXPECT_EQ(messages[2].Text, "routine libfunc not found in dll"); // the click
  EXPECT_EQ(messages[2].WindowsShown, 1);
  EXPECT_TRUE(messages[2].OwnerDisabled);
}

TEST_F(Program, ScalesToTheScreenAndCallsTheLibraryOnEachClick) {
  fake_library::Install(fake_library::Exports{{"libfunc", Entry(Counter)}});
  kit::headless::SetScreenPpi(144);
  kit::headless::WhileRunning([] {
    const auto *window = kit::headless::FindWindow("Form1");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ClientWidth, 480);
    EXPECT_EQ(unit1::Form1->Button1->Bounds, (kit::TBounds{185, 144, 113, 38}));
    for (int i = 0; i < 3; ++i)
      kit::headless::Click("Button1");
  });

  EXPECT_EQ(RunProject1(), 0);

  EXPECT_EQ(kit::headless::MessageTexts(),
            (std::vector<std::string>{"libfunc returned 1", "libfunc returned 2", "libfunc returned 3"}));
}

TEST_F(Program, TakesItsTitleFromTheExecutable) {
  fake_library::Install(std::nullopt);
  kit::headless::SetExecutableName("host.exe");
  EXPECT_EQ(RunProject1(), 0);
  for (const auto &m : kit::headless::Messages())
    EXPECT_EQ(m.Title, "host");
}

} // namespace
