// The manifest read back as a program would: the grid, the tiles in writing order with their
// rectangles, and names that are not UTF-8.
#include <gtest/gtest.h>

#include "tiles/Manifest.h"

using namespace q;

TEST(ManifestTest, TilesComeInWritingOrderWithTheGridsRectanglesAndSkippedOnesMarked) {
    TExportOptions O;
    O.PictureFileName = "d/vue.jpg";
    O.OutputFolder = "t/";
    O.Numbering = TNumbering::ColumnRow;
    const TTileGrid G = GridByCount(3, 2, 100, 51, TOverlap{-5, false}, TOverlap{4, false});
    const auto M = nlohmann::ordered_json::parse(ManifestText({PictureManifest(OnGrid(O, G), G, {0, 0, 1, 0, 0, 0})}));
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
    const std::string Text = ManifestText({PictureManifest(OnGrid(O, G), G, {0, 0})});
    EXPECT_NE(Text.find("caf\xef\xbf\xbd_01.bmp"), std::string::npos);
}
