// Density scaling of stored positions and sizes.
#pragma once

#include "internal.h"

namespace kit::detail {

// Value * ToPpi / FromPpi, rounded to nearest with halves away from zero
// (as the Windows MulDiv rounds).
int ScaleValue(int Value, int ToPpi, int FromPpi = DesignPpi);

// Scales the form's and its controls' positions and sizes from DesignPpi to Ppi.
void ScaleForm(TForm &Form, int Ppi);

} // namespace kit::detail
