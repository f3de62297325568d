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

// A grid with more columns or rows than the picture has pixels would give empty tiles.
inline constexpr const char* SGridTooFine =
    "Grille trop fine (%d × %d) pour une image de %d × %d pixels : les tuiles seraient vides.";
inline constexpr const char* STilesLargerThanPicture =
    "Tuiles de %s × %s plus grandes que l'image de %s × %s pixels : aucune tuile entière.";
inline constexpr const char* STilesTooSmall =
    "Tuiles de %s × %s trop petites pour l'image de %s × %s pixels : plus de %s colonnes ou rangées.";

struct TTileGrid {
    int Columns = 0;
    int Rows = 0;
    int TileWidth = 0;
    int TileHeight = 0;
    int PictureWidth = 0;
    int PictureHeight = 0;

    int Count() const { return Columns * Rows; }
    // Tiles are laid from the top left corner, without gaps.
    TRect Tile(int Column, int Row) const { return Bounds(Column * TileWidth, Row * TileHeight, TileWidth, TileHeight); }
    // The last columns and rows of pixels that do not fill a whole tile are not cut.
    int LeftOutColumns() const { return PictureWidth - Columns * TileWidth; }
    int LeftOutRows() const { return PictureHeight - Rows * TileHeight; }
};

// Columns x Rows tiles as large as fit in Width x Height (of size 0 when the grid is finer).
TTileGrid GridByCount(int Columns, int Rows, int Width, int Height);
// As many whole tiles of TileWidth x TileHeight as fit in Width x Height (possibly none).
TTileGrid GridBySize(int TileWidth, int TileHeight, int Width, int Height);
// A grid with an empty tile, no tile, or more than MostTilesBySize tiles a side by size.
std::optional<std::string> CheckTileGrid(const TTileGrid& Grid);

}  // namespace q
