// The grid of equal tiles laid over a picture: how many, how large, where each lies and how many
// columns and rows of pixels are left over. The cut, the dry run and the preview all read it here.
#pragma once

#include <optional>
#include <string>

#include "formats/TileWriters.h"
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

// A grid with more columns or rows than the picture has pixels would give empty tiles.
inline constexpr const char* SGridTooFine =
    "Grille trop fine (%d × %d) pour une image de %d × %d pixels : les tuiles seraient vides.";
inline constexpr const char* STilesLargerThanPicture =
    "Tuiles de %s × %s plus grandes que l'image de %s × %s pixels : aucune tuile entière.";
inline constexpr const char* STilesTooSmall =
    "Tuiles de %s × %s trop petites pour l'image de %s × %s pixels : plus de %s colonnes ou rangées.";
inline constexpr const char* SGapsTooWide =
    "Des écarts de %s × %s pixels entre %s × %s tuiles ne laissent aucun pixel aux tuiles dans une image de %s × %s.";
inline constexpr const char* SOverlapTooLarge =
    "Chevauchement de %s × %s pixels pour des tuiles de %s × %s : il doit rester plus petit que la tuile.";
// Gutters that leave steps of a few pixels between tiles make too many of them.
inline constexpr const char* SStepsTooShort =
    "Chevauchement de %s × %s pixels pour des tuiles de %s × %s : des pas de %s × %s pixels d'une tuile à la "
    "suivante en feraient %s × %s dans l'image de %s × %s pixels, plus de %s colonnes ou rangées.";
// Snapped to the picture's blocks, a tile smaller than a block has nothing left.
inline constexpr const char* STilesUnderBlock =
    "Tuiles de %s × %s pixels plus petites que les blocs de %s × %s pixels de l'image : la découpe sans perte ne "
    "coupe que des blocs entiers.";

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
