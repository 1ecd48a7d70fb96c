// Density scaling of stored positions and sizes.
#pragma once

namespace kit {
class TForm;
}

namespace kit::detail {

// The density that stored window descriptions are designed at.
inline constexpr int DesignPpi = 96;

// Value * ToPpi / FromPpi, rounded to nearest with halves away from zero
// (as the Windows MulDiv rounds).
int ScaleValue(int Value, int ToPpi, int FromPpi = DesignPpi);

// Scales the form's and its controls' positions and sizes from DesignPpi to Ppi.
void ScaleForm(TForm &Form, int Ppi);

} // namespace kit::detail
