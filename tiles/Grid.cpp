// The grid's two ways of being asked for, by count and by tile size, and what makes it unusable.
// Both give the same tiles, names and order; only the tile size is found differently.
#include "tiles/Grid.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/Exceptions.h"

namespace q {

namespace {

// One side of the grid: how many tiles, how long each, how much neighbours share.
struct TAxis {
    int Count, Tile, Overlap;
};

// Percent of a tile's side, to the nearest pixel, halves away from zero as people round.
int PercentOf(int Tile, int Percent) {
    const int64_t N = int64_t(Tile) * Percent;
    return int(N >= 0 ? (N + 50) / 100 : -((50 - N) / 100));
}

// The multiple of Block nearest to Value, halves away from zero.
int NearestMultiple(int Value, int Block) {
    const int64_t Magnitude = (std::abs(int64_t(Value)) + Block / 2) / Block * Block;
    return int(Value < 0 ? -Magnitude : Magnitude);
}

int64_t FloorDiv(int64_t A, int64_t B) { return A / B - (A % B != 0 && (A < 0) != (B < 0)); }

int64_t Span(int Count, int Tile, int Overlap) { return int64_t(Count) * Tile - int64_t(Count - 1) * Overlap; }

// Count tiles and their gutters fill Length: the tile is the longest that fits, so only a few
// pixels are left at the end.
TAxis AxisByCount(int Count, int Length, TOverlap O) {
    if (!O.Percent) {
        const int64_t Tile = FloorDiv(Length + int64_t(Count - 1) * O.Amount, Count);
        return {Count, int(std::max<int64_t>(Tile, 0)), O.Amount};
    }
    // A tile of T with gutters of T·p/100 spans T·(100·C − (C−1)·p)/100; rounding the gutter to
    // whole pixels may need a pixel or two off the tile.
    int Tile = int(int64_t(Length) * 100 / (100 * int64_t(Count) - int64_t(Count - 1) * O.Amount));
    while (Tile > 0 && Span(Count, Tile, PercentOf(Tile, O.Amount)) > Length) --Tile;
    return {Count, Tile, PercentOf(Tile, O.Amount)};
}

int CountThatFits(int Tile, int Step, int Length) {
    return Tile > 0 && Step > 0 && Length >= Tile ? (Length - Tile) / Step + 1 : 0;
}

TAxis AxisBySize(int Tile, int Length, TOverlap O) {
    const int Overlap = O.Percent ? PercentOf(Tile, O.Amount) : O.Amount;
    return {CountThatFits(Tile, Tile - Overlap, Length), Tile, Overlap};
}

TTileGrid Grid(TAxis X, TAxis Y, int Width, int Height) {
    TTileGrid G{X.Count, Y.Count, X.Tile, Y.Tile, Width, Height, X.Overlap, Y.Overlap};
    G.UnsnappedTileWidth = X.Tile;
    G.UnsnappedTileHeight = Y.Tile;
    return G;
}

}  // namespace

TTileGrid GridByCount(int Columns, int Rows, int Width, int Height, TOverlap X, TOverlap Y) {
    return Grid(AxisByCount(Columns, Width, X), AxisByCount(Rows, Height, Y), Width, Height);
}

TTileGrid GridBySize(int TileWidth, int TileHeight, int Width, int Height, TOverlap X, TOverlap Y) {
    return Grid(AxisBySize(TileWidth, Width, X), AxisBySize(TileHeight, Height, Y), Width, Height);
}

TTileGrid SnapGrid(const TTileGrid& G, int BlockWidth, int BlockHeight, bool BySize) {
    // The gutter goes to the nearest whole block, so that a gap stays a gap; by count the tile is
    // then the longest in whole blocks that fits with its gutters.
    const auto Snap = [BySize](int Count, int Tile, int Overlap, int Block, int Length) {
        const int SnappedOverlap = NearestMultiple(Overlap, Block);
        const int64_t Longest = BySize ? Tile : FloorDiv(Length + int64_t(Count - 1) * SnappedOverlap, Count);
        const int SnappedTile = int(std::max<int64_t>(Longest, 0)) / Block * Block;
        return TAxis{BySize ? CountThatFits(SnappedTile, SnappedTile - SnappedOverlap, Length) : Count, SnappedTile,
                     SnappedOverlap};
    };
    TTileGrid Snapped = Grid(Snap(G.Columns, G.TileWidth, G.OverlapX, BlockWidth, G.PictureWidth),
                             Snap(G.Rows, G.TileHeight, G.OverlapY, BlockHeight, G.PictureHeight), G.PictureWidth,
                             G.PictureHeight);
    Snapped.BlockWidth = BlockWidth;
    Snapped.BlockHeight = BlockHeight;
    Snapped.UnsnappedTileWidth = G.UnsnappedTileWidth;
    Snapped.UnsnappedTileHeight = G.UnsnappedTileHeight;
    return Snapped;
}

std::optional<std::string> CheckTileGrid(const TTileGrid& G) {
    const auto Text = [](int N) { return std::to_string(N); };
    const bool FitBeforeSnapping = G.UnsnappedTileWidth > 0 && G.UnsnappedTileHeight > 0;
    if ((G.TileWidth <= 0 || G.TileHeight <= 0) && FitBeforeSnapping &&
        (G.UnsnappedTileWidth < G.BlockWidth || G.UnsnappedTileHeight < G.BlockHeight))
        return Format(STilesUnderBlock, {Text(G.UnsnappedTileWidth), Text(G.UnsnappedTileHeight), Text(G.BlockWidth),
                                         Text(G.BlockHeight)});
    if (G.TileWidth <= 0 || G.TileHeight <= 0) {
        if (G.OverlapX < 0 || G.OverlapY < 0)
            return Format(SGapsTooWide, {Text(-G.OverlapX), Text(-G.OverlapY), Text(G.Columns), Text(G.Rows),
                                         Text(G.PictureWidth), Text(G.PictureHeight)});
        return Format(SGridTooFine, {Text(G.Columns), Text(G.Rows), Text(G.PictureWidth), Text(G.PictureHeight)});
    }
    if (G.OverlapX >= G.TileWidth || G.OverlapY >= G.TileHeight)
        return Format(SOverlapTooLarge, {Text(G.OverlapX), Text(G.OverlapY), Text(G.TileWidth), Text(G.TileHeight)});
    if (G.Columns <= 0 || G.Rows <= 0)
        return Format(STilesLargerThanPicture, {Text(G.TileWidth), Text(G.TileHeight), Text(G.PictureWidth),
                                                Text(G.PictureHeight)});
    const bool TooManyAcross = G.Columns > MostTilesBySize, TooManyDown = G.Rows > MostTilesBySize;
    if ((TooManyAcross && G.OverlapX > 0) || (TooManyDown && G.OverlapY > 0))
        return Format(SStepsTooShort, {Text(G.OverlapX), Text(G.OverlapY), Text(G.TileWidth), Text(G.TileHeight),
                                       Text(G.StepX()), Text(G.StepY()), Text(G.Columns), Text(G.Rows),
                                       Text(G.PictureWidth), Text(G.PictureHeight), Text(MostTilesBySize)});
    if (TooManyAcross || TooManyDown)
        return Format(STilesTooSmall, {Text(G.TileWidth), Text(G.TileHeight), Text(G.PictureWidth),
                                       Text(G.PictureHeight), Text(MostTilesBySize)});
    return std::nullopt;
}

}  // namespace q
