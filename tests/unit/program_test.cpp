// The whole program on the headless backend: start-up order, the window,
// a click, and the end.
#include <string>

#include "test_support.h"

namespace {

using namespace test_support;

class Program : public HeadlessTest {};

TEST_F(Program, StartupMessagesComeBeforeTheWindowThenClicksThenExitZero) {
  // nullopt makes OpenLibrary return 0, which leads to both start-up messages.
  fake_library::Install(std::nullopt);
  // Registered before RunProject1, which returns only after the run. A failed ASSERT leaves just
  // this lambda; the missing click then shows in the message count below.
  kit::headless::WhileRunning([] {
    const auto *window = kit::headless::FindWindow("Form1");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Shown); // its geometry: Scaling.TheProgramsFormAtEachDensity
    kit::headless::Click("Button1");
  });

  EXPECT_EQ(RunProject1(), 0);

  const auto &messages = kit::headless::Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].Text, "lib not found");
  EXPECT_EQ(messages[1].Text, "routine libfunc not found in dll");
  // No window shown yet proves that the message came before the form; the click's message counts
  // one.
  EXPECT_EQ(messages[0].WindowsShown, 0);
  EXPECT_EQ(messages[1].WindowsShown, 0);
  EXPECT_EQ(messages[2].Text, "routine libfunc not found in dll"); // the click
  EXPECT_EQ(messages[2].WindowsShown, 1);
  EXPECT_EQ(messages[0].Owner, "");
  EXPECT_EQ(messages[2].Owner, "Form1");
}

TEST_F(Program, TakesItsTitleFromTheExecutable) {
  fake_library::Install(std::nullopt);
  // Set before the program starts; the title is this name without its extension.
  kit::headless::SetExecutableName("host.exe");
  EXPECT_EQ(RunProject1(), 0);
  for (const auto &m : kit::headless::Messages())
    EXPECT_EQ(m.Title, "host");
}

} // namespace
