// WebP tiles through libwebp: lossy at the chosen quality, lossless at the top quality.
// Only written, never read: tiles are cut from the formats the program opens.
#pragma once

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace q {

Q_EXCEPTION_CLASS(EWebP, EInvalidGraphic)

inline constexpr TText SWebPError{N_("WebP error #%d")};
inline constexpr TText SWebPTileTooLarge{N_("Tile too large for WebP (%d × %d pixels; at most 16383 pixels a side)")};

// The quality at which tiles are written lossless, every pixel kept.
inline constexpr int WebpLosslessQuality = 100;

// Writes Tile as a WebP file at Quality (0 to 100, lossless at WebpLosslessQuality); a tile of
// width or height 0 writes nothing. Raises EWebP for a tile over WebP's side limit or a refusal
// of the encoder, std::bad_alloc when it runs out of memory.
void SaveWebpTile(const TBitmap& Tile, int Quality, TStream& Stream);

}  // namespace q
