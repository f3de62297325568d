// The ways a true-colour picture is brought down to a GIF palette, as the quantizer takes them
// and the image keeps them as its settings.
#pragma once

#include <cstdint>

namespace q {

enum TColorReduction : uint8_t {
    crNone, crSystem20, crHalftone256, crWindowsGray4, crBlackWhite, crGray256, crWebSafe216, crOctree,
    crOctreeSystem20, crCustomPalette
};
enum TDitherMode : uint8_t {
    dkNone, dkFloydSteinberg, dkStucki, dkSierra, dkJarvisJudiceNinke, dkStevensonArce, dkBurkes
};

}  // namespace q
