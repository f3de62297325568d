// Palettes the platform keeps ready: the 20 static colours of its default palette and the
// 256-entry halftone palette it offers for 8-bit screens.
#pragma once

#include "platform/Types.h"

namespace q {

// The stock default palette: 20 entries, the first ten and the last ten of the system colours.
const TLogPalette& StockDefaultPalette();
// The halftone palette: the first ten static colours, a 6 x 6 x 6 cube in steps of 51 (red
// slowest), 20 grey steps, then the last ten static colours.
const TLogPalette& HalftonePalette();

}  // namespace q
