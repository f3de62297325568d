// The grid of equal tiles laid over a picture: how many, how large, where each lies and how many
// columns and rows of pixels are left over. The cut, the dry run and the preview all read it here.
#pragma once

#include <optional>
#include <string>

#include "formats/TileWriters.h"
#include "platform/Text.h"
#include "platform/Types.h"

namespace q {

// Columns and rows asked for by count: the window's arrows and the command line's --grid.
inline constexpr TTileSetting GridCountRange{1, 100, 1};
// As many tiles of a chosen size as fit, up to this many a side: tiny tiles of a large picture
// would make millions of files.
inline constexpr int MostTilesBySize = 1000;
// A gutter in percent of the tile's side: neighbours cannot share a whole tile, and a gap of a
// whole tile or more is a grid of fewer tiles.
inline constexpr TTileSetting OverlapPercentRange{-99, 99, 0};
// A gutter in pixels, sharing or leaving out up to a whole side of the longest picture.
inline constexpr TTileSetting OverlapPixelsRange{-(1 << 28), 1 << 28, 0};
// A tile side asked for in pixels may be as long as the longest picture.
inline constexpr TTileSetting TileSideRange{1, 1 << 28, 0};

// A grid with more columns or rows than the picture has pixels would give empty tiles.
inline constexpr TText SGridTooFine{N_(
    "Grid too fine (%d × %d) for a picture of %d × %d pixels: the tiles would be empty.")};
inline constexpr TText STilesLargerThanPicture{N_("Tiles of %s × %s larger than the picture of %s × %s pixels: no whole tile.")};
inline constexpr TText STilesTooSmall{N_(
    "Tiles of %s × %s too small for the picture of %s × %s pixels: more than %s columns or "
    "rows.")};
inline constexpr TText SGapsTooWide{N_(
    "Gaps of %s × %s pixels between %s × %s tiles leave no pixel to the tiles in a picture of "
    "%s × %s.")};
inline constexpr TText SOverlapTooLarge{N_(
    "Overlap of %s × %s pixels for tiles of %s × %s: it must stay smaller than the tile.")};
// Gutters that leave steps of a few pixels between tiles make too many of them.
inline constexpr TText SStepsTooShort{N_(
    "Overlap of %s × %s pixels for tiles of %s × %s: steps of %s × %s pixels from one tile to "
    "the next would make %s × %s of them in the picture of %s × %s pixels, more than %s "
    "columns or rows.")};
// Snapped to the picture's blocks, a tile smaller than a block has nothing left.
inline constexpr TText STilesUnderBlock{N_(
    "Tiles of %s × %s pixels smaller than the picture's blocks of %s × %s pixels: the lossless "
    "cut only cuts whole blocks.")};

// The gutter between neighbouring tiles along one side: positive, they share that many pixels;
// negative, that many are left out between them. In pixels, or in percent of the tile's side.
struct TOverlap {
    int Amount = 0;
    bool Percent = false;
};

struct TTileGrid {
    int Columns = 0;
    int Rows = 0;
    int TileWidth = 0;
    int TileHeight = 0;
    int PictureWidth = 0;
    int PictureHeight = 0;
    int OverlapX = 0;  // pixels shared by neighbouring columns; negative: a gap
    int OverlapY = 0;
    // Tiles and steps are whole multiples of this block (SnapGrid); 1 × 1 when not snapped.
    int BlockWidth = 1;
    int BlockHeight = 1;
    // The tile size before SnapGrid cut it down to whole blocks, so that a refusal names what was
    // asked for; the tile's own size when not snapped.
    int UnsnappedTileWidth = 0;
    int UnsnappedTileHeight = 0;

    int Count() const { return Columns * Rows; }
    int StepX() const { return TileWidth - OverlapX; }
    int StepY() const { return TileHeight - OverlapY; }
    // Tiles are laid from the top left corner, one step apart.
    TRect Tile(int Column, int Row) const { return Bounds(Column * StepX(), Row * StepY(), TileWidth, TileHeight); }
    // The last columns and rows of pixels that do not fill a whole tile are not cut; the gaps
    // between tiles are not counted here.
    int LeftOutColumns() const { return Columns > 0 ? PictureWidth - Tile(Columns - 1, 0).Right : PictureWidth; }
    int LeftOutRows() const { return Rows > 0 ? PictureHeight - Tile(0, Rows - 1).Bottom : PictureHeight; }
};

// Columns x Rows tiles as large as fit in Width x Height with the gutters between them (of size 0
// or less when the grid is finer, or the gaps take the whole picture).
TTileGrid GridByCount(int Columns, int Rows, int Width, int Height, TOverlap X = {}, TOverlap Y = {});
// As many whole tiles of TileWidth x TileHeight as fit in Width x Height with the gutters
// between them (possibly none).
TTileGrid GridBySize(int TileWidth, int TileHeight, int Width, int Height, TOverlap X = {}, TOverlap Y = {});
// The grid with its tiles and steps cut down to multiples of BlockWidth x BlockHeight, so that
// every tile begins and ends on a block of the picture: as many tiles as before by count, as
// many as then fit by size.
TTileGrid SnapGrid(const TTileGrid& Grid, int BlockWidth, int BlockHeight, bool BySize);
// A grid with an empty tile, no tile, more than MostTilesBySize tiles a side by size, or
// neighbours sharing a whole tile, told with what was asked: a tile left empty by snapping names
// the tile and the block, too many tiles for a gutter names the gutter and the step it leaves.
std::optional<std::string> CheckTileGrid(const TTileGrid& Grid);

}  // namespace q
