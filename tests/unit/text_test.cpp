/*
 * Runs two text helpers over tables of inputs and expected results, with non-fatal checks that
 * print the failing input, so one bad row doesn't hide the others.
 */
#include <gtest/gtest.h>

#include "text.h"

namespace {

using kit::detail::AdjustLineBreaks;
using kit::detail::RemoveExtension;

// CR LF has to be taken as one break: "a\r\nb" comes back unchanged for "\r\n", not with a doubled
// break.
TEST(LineBreaks, EveryKindBecomesTheSystemOne) {
  struct Case {
    const char *Input;
    const char *Windows;
    const char *Posix;
  } cases[] = {
      {"", "", ""},
      {"lib not found", "lib not found", "lib not found"},
      {"a\nb", "a\r\nb", "a\nb"},
      {"a\r\nb", "a\r\nb", "a\nb"},
      {"a\rb", "a\r\nb", "a\nb"},
      {"a\n\nb", "a\r\n\r\nb", "a\n\nb"},
      {"a\n\rb", "a\r\n\r\nb", "a\n\nb"}, // LF CR is two breaks
      {"\r\n", "\r\n", "\n"},
      {"end\r", "end\r\n", "end\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(AdjustLineBreaks(c.Input, "\r\n"), c.Windows) << c.Input;
    EXPECT_EQ(AdjustLineBreaks(c.Input, "\n"), c.Posix) << c.Input;
  }
}

// Only the last dot counts, so "my.host.exe" gives "my.host", and a leading dot starts no
// extension: ".hidden" stays whole.
TEST(ApplicationTitle, IsTheFileNameWithoutItsExtension) {
  struct Case {
    const char *FileName;
    const char *Title;
  } cases[] = {
      {"project1.exe", "project1"}, {"project1", "project1"}, {"my.host.exe", "my.host"},
      {"PROJECT1.EXE", "PROJECT1"}, {".hidden", ".hidden"},   {"trailing.", "trailing"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(RemoveExtension(c.FileName), c.Title) << c.FileName;
}

} // namespace
