// The grid's two ways of being asked for, by count and by tile size, and what makes it unusable.
// Both give the same tiles, names and order; only the tile size is found differently.
#include "tiles/Grid.h"

#include "platform/Exceptions.h"

namespace q {

TTileGrid GridByCount(int Columns, int Rows, int Width, int Height) {
    return TTileGrid{Columns, Rows, Width / Columns, Height / Rows, Width, Height};
}

TTileGrid GridBySize(int TileWidth, int TileHeight, int Width, int Height) {
    return TTileGrid{Width / TileWidth, Height / TileHeight, TileWidth, TileHeight, Width, Height};
}

std::optional<std::string> CheckTileGrid(const TTileGrid& G) {
    const auto Text = [](int N) { return std::to_string(N); };
    if (G.TileWidth <= 0 || G.TileHeight <= 0)
        return Format(SGridTooFine, {Text(G.Columns), Text(G.Rows), Text(G.PictureWidth), Text(G.PictureHeight)});
    if (G.Columns <= 0 || G.Rows <= 0)
        return Format(STilesLargerThanPicture, {Text(G.TileWidth), Text(G.TileHeight), Text(G.PictureWidth),
                                                Text(G.PictureHeight)});
    if (G.Columns > MostTilesBySize || G.Rows > MostTilesBySize)
        return Format(STilesTooSmall, {Text(G.TileWidth), Text(G.TileHeight), Text(G.PictureWidth),
                                       Text(G.PictureHeight), Text(MostTilesBySize)});
    return std::nullopt;
}

}  // namespace q
