/*
 * Converts stored form geometry to another density, with one rounding rule for every value.
 * ScaleForm overwrites the form's own numbers, so a second call would scale them again.
 */
#include "scaling.h"

#include <cstdint>
#include <cstdlib>

#include <kit/forms.h>

namespace kit::detail {

int ScaleValue(int Value, int ToPpi, int FromPpi) {
  const std::int64_t product = std::int64_t{Value} * ToPpi;
  const std::int64_t divisor = FromPpi;
  // Half the divisor is added to the magnitude, so halves move away from zero: -3 from 96 to 144
  // gives (432 + 48) / 96 = 5, then -5.
  const std::int64_t magnitude = (std::llabs(product) + std::llabs(divisor) / 2) / std::llabs(divisor);
  const bool negative = (product < 0) != (divisor < 0);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

namespace {
void ScaleBounds(TBounds &Bounds, int Ppi) {
  Bounds.Left = ScaleValue(Bounds.Left, Ppi);
  Bounds.Top = ScaleValue(Bounds.Top, Ppi);
  Bounds.Width = ScaleValue(Bounds.Width, Ppi);
  Bounds.Height = ScaleValue(Bounds.Height, Ppi);
}
} // namespace

void ScaleForm(TForm &Form, int Ppi) {
  if (Ppi == DesignPpi)
    return;
  ScaleBounds(Form.Bounds, Ppi);
  // A client size that is not set stays unset.
  if (Form.ClientWidth)
    Form.ClientWidth = ScaleValue(*Form.ClientWidth, Ppi);
  if (Form.ClientHeight)
    Form.ClientHeight = ScaleValue(*Form.ClientHeight, Ppi);
  for (const auto &component : Form.Components())
    if (auto *control = dynamic_cast<TControl *>(component.get()))
      ScaleBounds(control->Bounds, Ppi);
}

} // namespace kit::detail
