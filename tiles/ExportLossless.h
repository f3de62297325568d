// Lossless JPEG tiles: each tile is cut from the picture's compressed blocks without decoding and
// encoding again, so it keeps the picture's quality exactly and costs a fraction of the normal cut.
#pragma once

#include <string>
#include <vector>

#include "platform/Text.h"
#include "tiles/Export.h"
#include "tiles/WorkingImage.h"

namespace q {

inline constexpr TText SNotJpegForLossless{N_(
    "%s is not a JPEG picture: --lossless only cuts JPEG pictures without decoding them.")};
inline constexpr TText SLosslessError{N_("%s: %s")};
inline constexpr TText SLosslessMustTurn{N_(
    "The picture %s must be turned (EXIF orientation %s): the lossless cut keeps the pixels as "
    "stored; add --no-auto-orient.")};

// A JPEG file's bytes with what the cut needs from its header.
struct TLosslessPicture {
    std::string FileName;
    std::vector<uint8_t> Bytes;
    int Width = 0;
    int Height = 0;
    // The block (MCU) a tile must begin on: 8 pixels a side times the colour sampling.
    int BlockWidth = 8;
    int BlockHeight = 8;
    // What every later reading of the picture keeps to (the cut's, the test for tiles of one colour).
    TDecodeLimits Limits;
};

// Whether the file begins as a JPEG picture does; a file that cannot be read does not.
bool IsJpegFile(const std::string& FileName);
// Reads the file and its header; raises when it is not a JPEG that can be cut without decoding,
// or is over the pixel limit of Limits, which the picture keeps for its later readings. Blocks
// are cut as stored, never turned: told to apply the EXIF orientation, it refuses a picture that
// is not stored upright rather than cut it on its side. libjpeg's refusals, here and below, carry
// the file's name; running out of memory raises EOutOfMemory with the picture's name and size.
TLosslessPicture ReadLosslessPicture(const std::string& FileName, TLoadOrientation Orientation,
                                     const TDecodeLimits& Limits = TDecodeLimits());
// Which tiles of Grid are of one colour in the picture decoded as the normal cut decodes it (a
// CMYK picture as its colours, a damaged one as far as it reads), in writing order. Notice, when
// given, is set to what the damage the decode went on past did to the picture (empty for none).
std::vector<bool> LosslessUniformTiles(const TLosslessPicture& Picture, const TTileGrid& Grid,
                                       std::string* Notice = nullptr);
// Writes every tile of Plan (laid on the picture's blocks) through the one ordered writer, each
// cut from the compressed data; tiles marked in Skipped (empty: none) are not written. The
// picture's blocks are read once, whole, before the first tile, and each tile is written from its
// own: overlapping tiles take no more memory than apart. The picture's markers (EXIF, ICC...) are
// not copied into the tiles. Notice, when given, is set as for LosslessUniformTiles: the blocks
// a file cut short lacks are grey in the tiles.
void ExportLosslessTiles(const TLosslessPicture& Picture, const TTilePlan& Plan, const std::vector<bool>& Skipped,
                         const TTileProgressEvent& OnTile = nullptr, std::string* Notice = nullptr);

}  // namespace q
