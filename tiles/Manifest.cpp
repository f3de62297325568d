// The manifest's one shape, for the file written after a cut and for a dry run's listing: what
// the tiles' names and rectangles are is read from the same grid the cut reads.
#include "tiles/Manifest.h"

namespace q {

nlohmann::ordered_json PictureManifest(const TExportOptions& Options, const TTileGrid& Grid, const std::vector<bool>& Skipped) {
    nlohmann::ordered_json Tiles = nlohmann::ordered_json::array();
    int Linear = 0;
    for (int R = 0; R < Grid.Rows; ++R)
        for (int C = 0; C < Grid.Columns; ++C) {
            const TRect T = Grid.Tile(C, R);
            nlohmann::ordered_json Tile = {{"file", TileName(Options, C, R, Linear)}, {"column", C}, {"row", R},
                                   {"x", T.Left}, {"y", T.Top}, {"width", T.Width()}, {"height", T.Height()}};
            if (Skipped[size_t(Linear)]) Tile["skipped"] = true;
            Tiles.push_back(std::move(Tile));
            ++Linear;
        }
    nlohmann::ordered_json Layout = {{"columns", Grid.Columns}, {"rows", Grid.Rows}, {"tile_width", Grid.TileWidth},
                                     {"tile_height", Grid.TileHeight}, {"overlap_x", Grid.OverlapX},
                                     {"overlap_y", Grid.OverlapY}};
    if (Grid.BlockWidth > 1 || Grid.BlockHeight > 1) {
        Layout["block_width"] = Grid.BlockWidth;
        Layout["block_height"] = Grid.BlockHeight;
    }
    return {
        {"picture", Options.PictureFileName},
        {"width", Grid.PictureWidth},
        {"height", Grid.PictureHeight},
        {"folder", Options.OutputFolder},
        {"grid", std::move(Layout)},
        {"left_out", {{"columns", Grid.LeftOutColumns()}, {"rows", Grid.LeftOutRows()}}},
        {"tiles", std::move(Tiles)},
    };
}

std::string ManifestText(const std::vector<nlohmann::ordered_json>& Pictures) {
    const nlohmann::ordered_json Document = {{"pictures", Pictures}};
    return Document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace q
