// The manifest read back as a program would: the grid, the tiles in writing order with their
// rectangles, and names that are not UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tiles/Manifest.h"

using namespace q;

namespace {

struct TEntry {
    TExportOptions Options;
    TTileGrid Grid;
    std::vector<bool> Skipped;
};

std::string Document(const std::vector<TEntry>& Pictures) {
    TMemoryStream Stream;
    TManifestWriter Writer(Stream);
    for (const TEntry& P : Pictures) Writer.Add(TTilePlan{OnGrid(P.Options, P.Grid), P.Grid}, P.Skipped);
    Writer.Finish();
    return std::string(Stream.Bytes().begin(), Stream.Bytes().end());
}

}  // namespace

TEST(ManifestTest, TilesComeInWritingOrderWithTheGridsRectanglesAndSkippedOnesMarked) {
    TExportOptions O;
    O.PictureFileName = "d/vue.jpg";
    O.OutputFolder = "t/";
    O.Numbering = TNumbering::ColumnRow;
    const TTileGrid G = GridByCount(3, 2, 100, 51, TOverlap{-5, false}, TOverlap{4, false});
    const auto M = nlohmann::ordered_json::parse(Document({{O, G, {0, 0, 1, 0, 0, 0}}}));
    const auto& P = M.at("pictures").at(0);
    EXPECT_EQ(P.at("picture"), "d/vue.jpg");
    EXPECT_EQ(P.at("grid").at("overlap_x"), -5);
    EXPECT_EQ(P.at("left_out").at("columns"), G.LeftOutColumns());
    ASSERT_EQ(P.at("tiles").size(), 6u);
    for (int I = 0; I < 6; ++I) {
        const auto& T = P.at("tiles").at(size_t(I));
        const TRect R = G.Tile(I % 3, I / 3);
        EXPECT_EQ(T.at("file"), "vue_" + ZeroFill(I % 3) + "_" + ZeroFill(I / 3) + ".bmp");
        EXPECT_EQ((std::vector<int>{T.at("column"), T.at("row"), T.at("x"), T.at("y"), T.at("width"), T.at("height")}),
                  (std::vector<int>{I % 3, I / 3, R.Left, R.Top, R.Width(), R.Height()}));
        EXPECT_EQ(T.contains("skipped"), I == 2);
    }
}

// File names are bytes: one that is not UTF-8 must not stop the manifest from being written.
TEST(ManifestTest, NamesThatAreNotUtf8AreWrittenWithReplacementCharacters) {
    TExportOptions O;
    O.PictureFileName = "caf\xe9.png";
    const TTileGrid G = GridByCount(2, 1, 10, 10);
    const std::string Text = Document({{O, G, {0, 0}}});
    EXPECT_NE(Text.find("caf\xef\xbf\xbd_01.bmp"), std::string::npos);
}

// The document is written a tile at a time, yet reads as the library lays out a whole document
// indented by two: programs and people that read the files of before read these alike.
TEST(ManifestTest, WrittenPieceByPieceItIsLaidOutAsAWholeDocument) {
    TExportOptions A, B;
    A.PictureFileName = "a.png";
    B.PictureFileName = "b.jpg";
    B.OutputFolder = "tuiles/";
    const TTileGrid GA = GridByCount(2, 2, 30, 20), GB = SnapGrid(GridBySize(8, 8, 40, 17), 8, 8, true);
    const std::string Text = Document({{A, GA, {0, 1, 0, 0}}, {B, GB, std::vector<bool>(size_t(GB.Count()))}});
    const auto Parsed = nlohmann::ordered_json::parse(Text);
    EXPECT_EQ(Text, Parsed.dump(2) + "\n");
    EXPECT_EQ(Parsed.at("pictures").size(), 2u);
    EXPECT_EQ(Parsed.at("pictures").at(1).at("grid").at("block_width"), 8);
}
