// The grid laid over a picture, by count or by tile size, and the names and folders the tiles
// get from it: the same geometry for the cut, the dry run and the closing line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "tiles/Export.h"
#include "tiles/Grid.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

// Cells of CellWidth x CellHeight from the top left corner, each of a colour of its own that
// tells its column and row; what is left over is white.
TBitmap Cells(int W, int H, int CellWidth, int CellHeight) {
    TBitmap B(W, H, pf24bit);
    TCanvas& Canvas = B.Canvas();
    Canvas.Brush.Color = clWhite;
    Canvas.FillRect(Rect(0, 0, W, H));
    for (int Row = 0; Row < H / CellHeight; ++Row)
        for (int Column = 0; Column < W / CellWidth; ++Column) {
            Canvas.Brush.Color = RGB(uint8_t(Column), uint8_t(Row), 0);
            Canvas.FillRect(Bounds(Column * CellWidth, Row * CellHeight, CellWidth, CellHeight));
        }
    return B;
}

// Whether every pixel of Tile is Color.
bool Uniform(const TBitmap& Tile, TColor Color) {
    for (int Y = 0; Y < Tile.Height(); ++Y)
        for (int X = 0; X < Tile.Width(); ++X)
            if (Tile.GetPixel(X, Y) != Color) return false;
    return true;
}

struct TCutTile {
    std::string Name;
    int Width, Height;
    TColor Color;  // clNone when the tile straddles cells
};

// Exports through memory on two threads; each tile recorded as its name, its size and the one
// colour it holds.
std::vector<TCutTile> Cut(const TBitmap& Source, const TExportOptions& Asked) {
    TMemoryTileSink Sink;
    TExportOptions O = Asked;
    O.Sink = &Sink;
    std::mutex Lock;
    std::map<int, TCutTile> Seen;
    TReadyRows Rows(Source);
    ExportTilesWith(Rows, PlanTiles(O, Source.Width(), Source.Height()), [&](const TBitmap& Tile, int Index, TStream&) {
        const TColor First = Tile.GetPixel(0, 0);
        std::lock_guard<std::mutex> Hold(Lock);
        Seen[Index] = {"", Tile.Width(), Tile.Height(), Uniform(Tile, First) ? First : clNone};
    }, nullptr, 2);
    std::vector<TCutTile> Tiles;
    for (auto& [Index, Tile] : Seen) {
        Tile.Name = Sink.Tiles()[size_t(Index)].first;
        Tiles.push_back(Tile);
    }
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
    // Snapped to the picture's blocks, tiles smaller than a block are named as asked, by size or
    // as the count makes them, not as the empty tiles snapping leaves.
    EXPECT_EQ(CheckTileGrid(SnapGrid(GridBySize(7, 7, 640, 480), 16, 16, true)),
              "Tuiles de 7 × 7 pixels plus petites que les blocs de 16 × 16 pixels de l'image : la découpe sans perte "
              "ne coupe que des blocs entiers.");
    EXPECT_EQ(CheckTileGrid(SnapGrid(GridByCount(100, 100, 1000, 700), 16, 8, false)),
              "Tuiles de 10 × 7 pixels plus petites que les blocs de 16 × 8 pixels de l'image : la découpe sans perte "
              "ne coupe que des blocs entiers.");
}

// The tile size, not the picture's size divided by the count, places every tile: 640 / 6 would
// give tiles of 106 pixels.
TEST(TileGridTest, AnExportByTileSizeCutsThoseTilesInTheUsualNamesAndOrder) {
    TExportOptions O;
    O.TileWidth = 100;
    O.TileHeight = 60;
    O.PictureFileName = "/p/carte.png";
    const std::vector<TCutTile> Tiles = Cut(Cells(640, 130, 100, 60), O);
    ASSERT_EQ(Tiles.size(), 12u);
    for (int I = 0; I < 12; ++I) {
        const TCutTile& T = Tiles[size_t(I)];
        EXPECT_EQ(T.Name, "carte_" + ZeroFill(I) + ".bmp");
        EXPECT_EQ((std::vector<int>{T.Width, T.Height}), (std::vector<int>{100, 60})) << I;
        EXPECT_EQ(T.Color, RGB(uint8_t(I % 6), uint8_t(I / 6), 0)) << I;
    }
    O.TileWidth = 700;
    EXPECT_THROW(Cut(Cells(640, 130, 100, 60), O), Exception);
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
        ExportTiles(Cells(4, 2, 2, 2), O);
        EXPECT_TRUE(fs::is_regular_file(Root / (std::string(Prefix) + "_01.bmp"))) << Prefix;
    }
    O.PrefixText = "t";
    O.OutputFolder = (Root / "a" / "b").string() + "/";
    EXPECT_THROW(ExportTiles(Cells(4, 2, 2, 2), O), EFCreateError);
    EXPECT_FALSE(fs::exists(Root / "a"));
    O.CreateFolder = true;
    ExportTiles(Cells(4, 2, 2, 2), O);
    EXPECT_TRUE(fs::is_regular_file(Root / "a" / "b" / "t_01.bmp"));
    fs::remove_all(Root);
}

// Gutters keep the tiles equal and within the picture: C tiles with C − 1 gutters fit the width
// by count, as many as fit by size, and percent is of the tile's side, rounded.
TEST(TileGridTest, GuttersShareOrLeaveOutPixelsBetweenEqualTiles) {
    struct Case {
        TTileGrid Grid;
        int Columns, Rows, TileWidth, TileHeight, StepX, StepY, LeftOutColumns, LeftOutRows;
    };
    const TOverlap Ten{10, false}, Gap{-10, false}, Five{5, true}, MinusFive{-5, true};
    const Case Cases[] = {
        {GridByCount(3, 2, 640, 481, Ten, Ten), 3, 2, 220, 245, 210, 235, 0, 1},
        {GridByCount(3, 2, 640, 481, Gap, Gap), 3, 2, 206, 235, 216, 245, 2, 1},
        {GridByCount(3, 2, 640, 481, Five, Five), 3, 2, 220, 246, 209, 234, 2, 1},
        {GridByCount(3, 2, 640, 481, MinusFive, Ten), 3, 2, 206, 245, 216, 235, 2, 1},
        {GridBySize(100, 100, 640, 481, Ten, Gap), 7, 4, 100, 100, 90, 110, 0, 51},
        {GridBySize(100, 50, 640, 481, Five, MinusFive), 6, 9, 100, 50, 95, 53, 65, 7},
        // 5 % of 230 pixels is 11.5: a half goes away from zero, to 12 shared or left out.
        {GridBySize(230, 230, 640, 481, Five, MinusFive), 2, 2, 230, 230, 218, 242, 192, 9},
    };
    for (const Case& C : Cases) {
        const TTileGrid& G = C.Grid;
        EXPECT_EQ((std::vector<int>{G.Columns, G.Rows, G.TileWidth, G.TileHeight, G.StepX(), G.StepY(),
                                    G.LeftOutColumns(), G.LeftOutRows()}),
                  (std::vector<int>{C.Columns, C.Rows, C.TileWidth, C.TileHeight, C.StepX, C.StepY, C.LeftOutColumns,
                                    C.LeftOutRows}));
        EXPECT_EQ(G.Tile(G.Columns - 1, G.Rows - 1).Right, 640 - C.LeftOutColumns);
        EXPECT_EQ(CheckTileGrid(G), std::nullopt);
    }
    EXPECT_EQ(CheckTileGrid(GridByCount(3, 2, 100, 100, TOverlap{200, false}, {})),
              "Chevauchement de 200 × 0 pixels pour des tuiles de 166 × 50 : il doit rester plus petit que la tuile.");
    EXPECT_EQ(CheckTileGrid(GridBySize(10, 10, 100, 100, {}, TOverlap{10, false})),
              "Chevauchement de 0 × 10 pixels pour des tuiles de 10 × 10 : il doit rester plus petit que la tuile.");
    EXPECT_EQ(CheckTileGrid(GridByCount(3, 2, 100, 100, TOverlap{-60, false}, {})),
              "Des écarts de 60 × 0 pixels entre 3 × 2 tuiles ne laissent aucun pixel aux tuiles dans une image de 100 × 100.");
    // Too many tiles because of the gutter, not of the tile: the gutter and the step it leaves.
    EXPECT_EQ(CheckTileGrid(GridBySize(1000, 1000, 4000, 4000, TOverlap{999, false}, TOverlap{999, false})),
              "Chevauchement de 999 × 999 pixels pour des tuiles de 1000 × 1000 : des pas de 1 × 1 pixels d'une tuile "
              "à la suivante en feraient 3001 × 3001 dans l'image de 4000 × 4000 pixels, plus de 1000 colonnes ou "
              "rangées.");
}

// The options a grid is written back into lay that same grid again, whatever was asked: a
// picture that does not divide evenly must not get the extra tiles a tile size would fit.
TEST(TileGridTest, OptionsOnAGridLayTheSameGridAgain) {
    struct Case {
        const char* Name;
        int Columns, Rows, TileWidth, TileHeight;
        TOverlap X, Y;
    };
    const Case Cases[] = {
        {"100 x 100 on 1920 x 1080", 100, 100, 0, 0, {}, {}},
        {"count with pixel gutters", 7, 5, 0, 0, {10, false}, {-3, false}},
        {"count with percent gutters", 7, 5, 0, 0, {5, true}, {-5, true}},
        {"by size", 0, 0, 100, 70, {}, {}},
        {"by size with gutters", 0, 0, 100, 70, {5, true}, {-8, false}},
    };
    for (const Case& C : Cases) {
        TExportOptions Asked;
        Asked.Columns = C.Columns;
        Asked.Rows = C.Rows;
        Asked.TileWidth = C.TileWidth;
        Asked.TileHeight = C.TileHeight;
        Asked.OverlapX = C.X;
        Asked.OverlapY = C.Y;
        const TTileGrid G = ExportGrid(Asked, 1920, 1080);
        const TTileGrid Again = ExportGrid(OnGrid(Asked, G), 1920, 1080);
        EXPECT_EQ((std::vector<int>{Again.Columns, Again.Rows, Again.TileWidth, Again.TileHeight, Again.StepX(),
                                    Again.StepY()}),
                  (std::vector<int>{G.Columns, G.Rows, G.TileWidth, G.TileHeight, G.StepX(), G.StepY()}))
            << C.Name;
    }
}

// Snapped to blocks, every tile begins on a block and ends on one; a gutter goes to the nearest
// whole block, so a gap stays a gap: the same count by count, as many as then fit by size.
TEST(TileGridTest, SnappedGridsBeginAndEndTilesOnBlocks) {
    struct Case {
        TTileGrid Grid;
        int Columns, Rows, TileWidth, TileHeight, StepX, StepY;
    };
    const Case Cases[] = {
        {SnapGrid(GridByCount(3, 2, 640, 481, TOverlap{10, false}, {}), 16, 8, false), 3, 2, 224, 240, 208, 240},
        {SnapGrid(GridByCount(3, 2, 640, 481, TOverlap{-10, false}, TOverlap{7, false}), 16, 16, false),
         3, 2, 192, 240, 208, 240},
        {SnapGrid(GridBySize(100, 100, 640, 481, TOverlap{-10, false}, {}), 16, 16, true), 5, 5, 96, 96, 112, 96},
        {SnapGrid(GridBySize(100, 100, 640, 481, TOverlap{5, true}, TOverlap{8, false}), 8, 16, true), 7, 5, 96, 96, 88, 80},
    };
    for (const Case& C : Cases) {
        const TTileGrid& G = C.Grid;
        EXPECT_EQ((std::vector<int>{G.Columns, G.Rows, G.TileWidth, G.TileHeight, G.StepX(), G.StepY()}),
                  (std::vector<int>{C.Columns, C.Rows, C.TileWidth, C.TileHeight, C.StepX, C.StepY}));
        EXPECT_LE(G.Tile(G.Columns - 1, G.Rows - 1).Right, 640);
        EXPECT_LE(G.Tile(G.Columns - 1, G.Rows - 1).Bottom, 481);
    }
}

// Each tile holds exactly its rectangle of the picture, neighbours sharing or skipping pixels.
TEST(TileGridTest, AnExportWithGuttersCutsEachTileAtItsRectangle) {
    TBitmap Source(97, 61, pf24bit);
    for (int Y = 0; Y < 61; ++Y)
        for (int X = 0; X < 97; ++X) Source.SetPixel(X, Y, RGB(uint8_t(X), uint8_t(Y), 7));
    for (const TOverlap O : {TOverlap{6, false}, TOverlap{-5, false}, TOverlap{20, true}}) {
        TMemoryTileSink Sink;
        TExportOptions Options;
        Options.Columns = 4;
        Options.Rows = 3;
        Options.OverlapX = Options.OverlapY = O;
        Options.Sink = &Sink;
        const TTileGrid G = ExportGrid(Options, 97, 61);
        std::mutex Lock;
        int Wrong = 0;
        TReadyRows Rows(Source);
        ExportTilesWith(Rows, PlanTiles(Options, Source.Width(), Source.Height()), [&](const TBitmap& Tile, int Index, TStream&) {
            const TRect R = G.Tile(Index % 4, Index / 4);
            for (int Y = 0; Y < Tile.Height(); ++Y)
                for (int X = 0; X < Tile.Width(); ++X)
                    if (Tile.GetPixel(X, Y) != Source.GetPixel(R.Left + X, R.Top + Y)) {
                        std::lock_guard<std::mutex> Hold(Lock);
                        ++Wrong;
                    }
        }, nullptr, 2);
        EXPECT_EQ(Wrong, 0) << O.Amount;
        EXPECT_EQ(Sink.Tiles().size(), 12u);
    }
}

// A tile differing from its first pixel anywhere, down to its last pixel, is written; the others
// are skipped, on one thread or several, and the written ones keep their numbers.
TEST(TileGridTest, TilesOfOneColourAreSkippedAndTheOthersKeepTheirNumbers) {
    TBitmap Source = Cells(40, 30, 10, 10);
    Source.SetPixel(9, 0, clWhite);    // tile 0: the end of its first row
    Source.SetPixel(29, 9, clBlack);   // tile 2: its last pixel
    Source.SetPixel(10, 29, clBlack);  // tile 9: the start of its last row
    Source.SetPixel(35, 25, RGB(3, 2, 1));  // tile 11: one channel off its cell's colour
    for (const int Jobs : {1, 3}) {
        TMemoryTileSink Sink;
        TExportOptions O;
        O.Columns = 4;
        O.Rows = 3;
        O.SkipUniform = true;
        O.Sink = &Sink;
        O.PictureFileName = "u.png";
        std::vector<int> Reported;
        ExportTiles(Source, O, [&](const TTileProgress& P) { if (P.Skipped) Reported.push_back(P.Done - 1); }, Jobs);
        std::vector<std::string> Names;
        for (const auto& [Name, Bytes] : Sink.Tiles()) Names.push_back(Name);
        EXPECT_EQ(Names, (std::vector<std::string>{"u_00.bmp", "u_02.bmp", "u_09.bmp", "u_11.bmp"})) << Jobs;
        EXPECT_EQ(Reported, (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 10})) << Jobs;
    }
}
