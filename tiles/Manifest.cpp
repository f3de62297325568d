// The manifest's one shape, for the file written after a cut and for a dry run's listing: what
// the tiles' names and rectangles are is read from the same grid the cut reads.
#include "tiles/Manifest.h"

#include <nlohmann/json.hpp>

namespace q {

namespace {

using TJson = nlohmann::ordered_json;

// Value laid out as in a document indented by two spaces, at the depth of Indent.
std::string Indented(const TJson& Value, const std::string& Indent) {
    const std::string Text = Value.dump(2, ' ', false, TJson::error_handler_t::replace);
    std::string Out;
    Out.reserve(Text.size() + Indent.size() * 8);
    for (char C : Text) {
        Out += C;
        if (C == '\n') Out += Indent;
    }
    return Out;
}

}  // namespace

void TManifestWriter::Put(const std::string& Text) { FStream.WriteBuffer(Text.data(), Text.size()); }

void TManifestWriter::Add(const TTilePlan& Plan, const std::vector<bool>& Skipped) {
    const TExportOptions& Options = Plan.Options;
    const TTileGrid& Grid = Plan.Grid;
    TJson Layout = {{"columns", Grid.Columns}, {"rows", Grid.Rows}, {"tile_width", Grid.TileWidth},
                    {"tile_height", Grid.TileHeight}, {"overlap_x", Grid.OverlapX}, {"overlap_y", Grid.OverlapY}};
    if (Grid.BlockWidth > 1 || Grid.BlockHeight > 1) {
        Layout["block_width"] = Grid.BlockWidth;
        Layout["block_height"] = Grid.BlockHeight;
    }
    const TJson Head = {
        {"picture", Options.PictureFileName},
        {"width", Grid.PictureWidth},
        {"height", Grid.PictureHeight},
        {"folder", Options.OutputFolder},
        {"grid", std::move(Layout)},
        {"left_out", {{"columns", Grid.LeftOutColumns()}, {"rows", Grid.LeftOutRows()}}},
    };
    // The picture's keys, then its tiles one by one, before the picture's closing brace.
    std::string Text = Indented(Head, "    ");
    Text.erase(Text.size() - 6);  // "\n    }"
    Put((FPictures++ == 0 ? "{\n  \"pictures\": [\n    " : ",\n    ") + Text + ",\n      \"tiles\": [");
    std::string Tiles;
    for (int I = 0; I < Plan.Count(); ++I) {
        const TRect T = Plan.Tile(I);
        TJson Tile = {{"file", Plan.Name(I)}, {"column", Plan.Column(I)}, {"row", Plan.Row(I)},
                      {"x", T.Left}, {"y", T.Top}, {"width", T.Width()}, {"height", T.Height()}};
        if (Skipped[size_t(I)]) Tile["skipped"] = true;
        Tiles += (I == 0 ? "\n        " : ",\n        ") + Indented(Tile, "        ");
        if (Tiles.size() >= 1 << 16) Put(std::exchange(Tiles, {}));
    }
    Put(Tiles + (Plan.Count() > 0 ? "\n      ]\n    }" : "]\n    }"));
}

void TManifestWriter::Finish() { Put(FPictures > 0 ? "\n  ]\n}\n" : "{\n  \"pictures\": []\n}\n"); }

}  // namespace q
