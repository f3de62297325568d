// The grid laid over a picture, by count or by tile size, and the names and folders the tiles
// get from it: the same geometry for the cut, the dry run and the closing line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/Exceptions.h"
#include "tiles/Export.h"
#include "tiles/Grid.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

// Each pixel tells its place, so a tile's first pixel tells where it was cut.
TBitmap Picture(int W, int H) {
    TBitmap B(W, H, pf24bit);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) B.SetPixel(X, Y, RGB(uint8_t(X), uint8_t(Y), uint8_t(X >> 8)));
    return B;
}

struct TCutTile {
    std::string Name;
    TRect Place;  // the tile's size, at the place its first pixel came from
};

// Exports through memory on two threads, each tile recorded as its name, its first pixel's place
// and its size.
std::vector<TCutTile> Cut(const TBitmap& Source, const TExportOptions& Asked) {
    TMemoryTileSink Sink;
    TExportOptions O = Asked;
    O.Sink = &Sink;
    std::mutex Lock;
    std::map<int, TRect> Places;
    ExportTilesWith(Source, O, [&](const TBitmap& Tile, int Index, TStream&) {
        const TColor First = Tile.GetPixel(0, 0);
        const int X = GetRValue(First) + 256 * GetBValue(First), Y = GetGValue(First);
        std::lock_guard<std::mutex> Hold(Lock);
        Places[Index] = Bounds(X, Y, Tile.Width(), Tile.Height());
    }, nullptr, 2);
    std::vector<TCutTile> Tiles;
    for (const auto& [Index, Place] : Places) Tiles.push_back({Sink.Tiles()[size_t(Index)].first, Place});
    return Tiles;
}

}  // namespace

TEST(TileGridTest, ByCountAndBySizeLayTilesFromTheCornerAndSayWhatIsLeftOut) {
    struct Case {
        TTileGrid Grid;
        int Columns, Rows, TileWidth, TileHeight, LeftOutColumns, LeftOutRows;
    };
    const Case Cases[] = {
        {GridBySize(100, 100, 640, 481), 6, 4, 100, 100, 40, 81},
        {GridBySize(32, 16, 64, 48), 2, 3, 32, 16, 0, 0},
        {GridBySize(7, 5, 640, 481), 91, 96, 7, 5, 3, 1},
        {GridByCount(3, 2, 640, 481), 3, 2, 213, 240, 1, 1},
        {GridByCount(3, 2, 302, 201), 3, 2, 100, 100, 2, 1},
    };
    for (const Case& C : Cases) {
        const TTileGrid& G = C.Grid;
        EXPECT_EQ((std::vector<int>{G.Columns, G.Rows, G.TileWidth, G.TileHeight, G.LeftOutColumns(), G.LeftOutRows()}),
                  (std::vector<int>{C.Columns, C.Rows, C.TileWidth, C.TileHeight, C.LeftOutColumns, C.LeftOutRows}));
        EXPECT_EQ(G.Tile(G.Columns - 1, G.Rows - 1),
                  Bounds((G.Columns - 1) * C.TileWidth, (G.Rows - 1) * C.TileHeight, C.TileWidth, C.TileHeight));
        EXPECT_EQ(CheckTileGrid(G), std::nullopt);
    }
}

TEST(TileGridTest, GridsWithoutAWholeTileOrWithTooManyAreRefused) {
    EXPECT_EQ(CheckTileGrid(GridByCount(5, 2, 4, 100)),
              "Grille trop fine (5 × 2) pour une image de 4 × 100 pixels : les tuiles seraient vides.");
    EXPECT_EQ(CheckTileGrid(GridBySize(101, 10, 100, 100)),
              "Tuiles de 101 × 10 plus grandes que l'image de 100 × 100 pixels : aucune tuile entière.");
    EXPECT_EQ(CheckTileGrid(GridBySize(1, 1, 1000, 1000)), std::nullopt);
    EXPECT_EQ(CheckTileGrid(GridBySize(1, 2, 1001, 2000)),
              "Tuiles de 1 × 2 trop petites pour l'image de 1001 × 2000 pixels : plus de 1000 colonnes ou rangées.");
    EXPECT_NE(CheckTileGrid(GridBySize(2, 1, 2000, 1001)), std::nullopt);
}

// The tile size, not the picture's size divided by the count, places every tile: 640 / 6 would
// give tiles of 106 pixels.
TEST(TileGridTest, AnExportByTileSizeCutsThoseTilesInTheUsualNamesAndOrder) {
    TExportOptions O;
    O.TileWidth = 100;
    O.TileHeight = 60;
    O.PictureFileName = "/p/carte.png";
    const std::vector<TCutTile> Tiles = Cut(Picture(640, 130), O);
    ASSERT_EQ(Tiles.size(), 12u);
    for (int I = 0; I < 12; ++I) {
        EXPECT_EQ(Tiles[size_t(I)].Name, "carte_" + ZeroFill(I) + ".bmp");
        EXPECT_EQ(Tiles[size_t(I)].Place, Bounds(I % 6 * 100, I / 6 * 60, 100, 60)) << I;
    }
    O.TileWidth = 700;
    EXPECT_THROW(Cut(Picture(640, 130), O), Exception);
}

TEST(TileGridTest, NumbersHaveTheChosenLeastWidthOrTheLargestNumbersWidth) {
    struct Case {
        int Digits, Columns, Rows;
        TNumbering Numbering;
        int Column, Row, Linear;
        const char* Name;
    };
    const int Auto = TExportOptions::AutoDigits;
    const Case Cases[] = {
        {2, 11, 10, TNumbering::Linear, 0, 0, 0, "b_00.bmp"},
        {2, 11, 10, TNumbering::Linear, 10, 9, 109, "b_109.bmp"},
        {3, 11, 10, TNumbering::Linear, 0, 0, 0, "b_000.bmp"},
        {3, 11, 10, TNumbering::ColumnRow, 10, 9, 109, "b_010_009.bmp"},
        {1, 3, 2, TNumbering::Linear, 0, 0, 5, "b_5.bmp"},
        {Auto, 11, 10, TNumbering::Linear, 0, 0, 7, "b_007.bmp"},
        {Auto, 10, 10, TNumbering::Linear, 0, 0, 7, "b_07.bmp"},
        {Auto, 3, 2, TNumbering::Linear, 0, 0, 5, "b_5.bmp"},
        {Auto, 11, 10, TNumbering::ColumnRow, 3, 9, 102, "b_03_09.bmp"},
        {Auto, 1000, 2, TNumbering::ColumnRow, 3, 1, 1003, "b_003_001.bmp"},
    };
    for (const Case& C : Cases) {
        TExportOptions O;
        O.Digits = C.Digits;
        O.Columns = C.Columns;
        O.Rows = C.Rows;
        O.Numbering = C.Numbering;
        O.PictureFileName = "b.jpg";
        EXPECT_EQ(TileName(O, C.Column, C.Row, C.Linear), C.Name);
    }
}

TEST(TileGridTest, DotPrefixesBeginNamesInTheFolderAndAMissingFolderIsMadeOnlyWhenAsked) {
    const fs::path Root = fs::temp_directory_path() / ("quadrillette-grid-" + std::to_string(::getpid()));
    fs::remove_all(Root);
    fs::create_directories(Root);
    TExportOptions O;
    O.Columns = 2;
    O.CustomPrefix = true;
    for (const char* Prefix : {".", ".."}) {
        O.PrefixText = Prefix;
        O.OutputFolder = Root.string() + "/";
        ExportTiles(Picture(4, 2), O);
        EXPECT_TRUE(fs::is_regular_file(Root / (std::string(Prefix) + "_01.bmp"))) << Prefix;
    }
    O.PrefixText = "t";
    O.OutputFolder = (Root / "a" / "b").string() + "/";
    EXPECT_THROW(ExportTiles(Picture(4, 2), O), EFCreateError);
    EXPECT_FALSE(fs::exists(Root / "a"));
    O.CreateFolder = true;
    ExportTiles(Picture(4, 2), O);
    EXPECT_TRUE(fs::is_regular_file(Root / "a" / "b" / "t_01.bmp"));
    fs::remove_all(Root);
}
