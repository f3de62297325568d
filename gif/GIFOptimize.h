// The optimisation stage of GIF: an image's tables, frames and extensions streamlined, apart
// from the object tree that offers it as TGIFImage::Streamline.
#pragma once

#include <cstdint>

namespace q {

class TGIFImage;

// Applies the soSortTables, soTidy, soOverlay and soTrim options, and refuses
// soRequantize without soTidy for crCustomPalette. The diffusion kind and bit count that
// TGIFImage::Streamline takes play no part in it.
void StreamlineImage(TGIFImage& Image, uint8_t Options, uint8_t Method);

}  // namespace q
