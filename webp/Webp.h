// WebP tiles through libwebp: lossy at the chosen quality, lossless at the top quality.
// Only written, never read: tiles are cut from the formats the program opens.
#pragma once

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace q {

Q_EXCEPTION_CLASS(EWebP, EInvalidGraphic)

inline constexpr const char* SWebPError = "Erreur WebP #%d";
inline constexpr const char* SWebPTileTooLarge =
    "Tuile trop grande pour WebP (%d × %d pixels ; au plus 16383 pixels de côté)";

// The quality at which tiles are written lossless, every pixel kept.
inline constexpr int WebpLosslessQuality = 100;

// Writes Tile as a WebP file at Quality (0 to 100, lossless at WebpLosslessQuality); a tile of
// width or height 0 writes nothing. Raises EWebP for a tile over WebP's side limit or a refusal
// of the encoder, std::bad_alloc when it runs out of memory.
void SaveWebpTile(const TBitmap& Tile, int Quality, TStream& Stream);

}  // namespace q
