// Density scaling of the program's form: every stored position and size,
// rounded as MulDiv rounds.
#include "scaling.h"
#include "test_support.h"

namespace {

using namespace test_support;
using kit::detail::ScaleValue;

TEST(ScaleValue, RoundsHalvesAwayFromZero) {
  // The scaled value is Value * Ppi / 96. 75 at 144 is 112.5 and gives 113; -3 at 144 is -4.5 and
  // gives -5, so halves move away from zero on both sides.
  struct Case {
    int Value, Ppi, Expected;
  } cases[] = {
      {75, 96, 75}, {75, 144, 113}, {25, 144, 38}, {123, 144, 185}, {75, 120, 94},   {25, 120, 31},
      {1, 48, 1},   {-1, 48, -1},   {-3, 144, -5}, {0, 192, 0},     {182, 120, 228}, {123, 120, 154},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ScaleValue(c.Value, c.Ppi), c.Expected) << c.Value << " at " << c.Ppi;
}

class Scaling : public HeadlessTest {};

// The program switches scaling on itself and its form follows the screen.
TEST_F(Scaling, TheProgramsFormAtEachDensity) {
  // The row for 96 holds the designed sizes, and the others follow from it number by number. At
  // 120 the button's 123, 96, 75, 25 become 153.75, 120, 93.75, 31.25, rounded to 154, 120, 94,
  // 31.
  struct Case {
    int Ppi;
    int Left, Top, ClientWidth, ClientHeight;
    kit::TBounds Button;
  } cases[] = {
      {96, 200, 182, 320, 240, {123, 96, 75, 25}},
      {120, 250, 228, 400, 300, {154, 120, 94, 31}},
      {144, 300, 273, 480, 360, {185, 144, 113, 38}},
      {192, 400, 364, 640, 480, {246, 192, 150, 50}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Ppi);
    // Each row starts the program anew, so the reset comes first and the density is set after it,
    // before the form is created.
    SetUp();
    fake_library::Install(fake_library::Exports{{"libfunc", Entry(ReturnsZero)}});
    kit::headless::SetScreenPpi(c.Ppi);
    kit::headless::WhileRunning([&c] {
      const auto *window = kit::headless::FindWindow("Form1");
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(window->Left, c.Left);
      EXPECT_EQ(window->Top, c.Top);
      EXPECT_EQ(window->ClientWidth, c.ClientWidth);
      EXPECT_EQ(window->ClientHeight, c.ClientHeight);
      EXPECT_EQ(unit1::Form1->Button1->Bounds, c.Button);
    });

    EXPECT_EQ(RunProject1(), 0);
  }
}

TEST_F(Scaling, OffKeepsTheDesignedPixels) {
  // RunProject1 is not called, so nothing switches scaling on: the width stays 320 instead of the
  // 480 expected at 144 above.
  kit::headless::SetScreenPpi(144);
  kit::TToolkit toolkit;
  kit::Application->CreateForm(unit1::Form1);
  const auto *window = kit::headless::FindWindow("Form1");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->ClientWidth, 320);
  EXPECT_EQ(unit1::Form1->Button1->Bounds, (kit::TBounds{123, 96, 75, 25}));
}

} // namespace
