// The split: tile names, sizes, places and order, and what a failing tile leaves behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Exceptions.h"
#include "tiles/Export.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

// Each colour gives away its place: red is X and green is Y, both modulo 256, so a tile cut 100
// pixels off does not match.
TBitmap Picture(int W, int H) {
    TBitmap B(W, H, pf24bit);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) B.SetPixel(X, Y, RGB(uint8_t(X), uint8_t(Y), uint8_t(X ^ Y)));
    return B;
}

struct TempFolder {
    fs::path Path;
    // Must be built inside a running test, as current_test_info() is null outside one. What an
    // earlier run left under the same name is removed first.
    TempFolder() : Path(fs::temp_directory_path() / ("quadrillette-export-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~TempFolder() { fs::remove_all(Path); }
    std::string Folder() const { return Path.string() + "/"; }
};

}  // namespace

TEST(ExportTest, ChecksComeInOrder) {
    // Answers the message of a refusal, or nullopt when the check passes. Another type of
    // exception is not caught here and fails the test.
    const auto Refusal = [](auto Check) -> std::optional<std::string> {
        try {
            Check();
        } catch (const ERefusal& R) {
            return R.Message();
        }
        return std::nullopt;
    };
    // With both the grid and the picture wrong, the message about the grid wins.
    EXPECT_EQ(Refusal([] { CheckGrid(1, 1, false); }), "Une quadrillette à un seul trou ?");
    EXPECT_EQ(Refusal([] { CheckGrid(1, 1, true); }), "Une quadrillette à un seul trou ?");
    EXPECT_EQ(Refusal([] { CheckGrid(2, 1, false); }), "Pas d'image à mouliner...");
    EXPECT_EQ(Refusal([] { CheckGrid(1, 2, true); }), std::nullopt);
    TExportOptions O;
    O.CustomPrefix = true;
    O.PrefixText = "";
    EXPECT_EQ(Refusal([&] { CheckPrefix(O); }), "Pas d'image à mouliner...");
    O.PrefixText = " ";  // spaces are a prefix
    EXPECT_EQ(Refusal([&] { CheckPrefix(O); }), std::nullopt);
    // The same empty text passes once CustomPrefix is off.
    O.CustomPrefix = false;
    O.PrefixText = "";
    EXPECT_EQ(Refusal([&] { CheckPrefix(O); }), std::nullopt);
}

TEST(ExportTest, NamesFollowPrefixNumberingAndZeroFill) {
    struct Case {
        bool Custom;
        const char* Prefix;
        const char* Picture;
        TNumbering Numbering;
        const char* Writer;
        int Column, Row, Linear;
        const char* Name;
    };
    // Only what follows the last dot of the file name is dropped, and a dot in the folder does not
    // count. Numbers have at least two digits, so 7 gives 07 and 105 stays whole. ColumnRow puts
    // the column first: column 2, row 1 gives 02_01 and ignores the linear 5.
    const Case Cases[] = {
        {false, "", "/p/vue.jpg", TNumbering::Linear, "gif", 1, 0, 1, "vue_01.gif"},
        {false, "", "/p/photo.final.jpg", TNumbering::Linear, "bmp", 0, 0, 7, "photo.final_07.bmp"},
        {false, "", "/p/scan", TNumbering::Linear, "png", 0, 0, 42, "scan_42.png"},
        {false, "", "/p/scan.old.png", TNumbering::Linear, "jpg", 0, 0, 105, "scan.old_105.jpg"},
        {false, "", "/p.d/vue.jpg", TNumbering::ColumnRow, "bmp", 2, 1, 5, "vue_02_01.bmp"},
        {true, "Image", "/p/vue.jpg", TNumbering::ColumnRow, "bmp", 1, 0, 1, "Image_01_00.bmp"},
        {true, " ", "/p/vue.jpg", TNumbering::Linear, "bmp", 0, 0, 0, " _00.bmp"},
    };
    for (const Case& C : Cases) {
        TExportOptions O;
        O.CustomPrefix = C.Custom;
        O.PrefixText = C.Prefix;
        O.PictureFileName = C.Picture;
        O.Numbering = C.Numbering;
        O.Writer = GetTileWriters().Find(C.Writer);
        EXPECT_EQ(TileName(O, C.Column, C.Row, C.Linear), C.Name);
    }
}

TEST(ExportTest, TilesHoldTheirCellsInRowOrderAndDropTheRemainder) {
    TempFolder T;
    // 302 / 3 is 100 with 2 columns left over and 201 / 2 is 100 with 1 row left over, so the
    // tiles are 100 x 100.
    const TBitmap Source = Picture(302, 201);
    TExportOptions O;
    O.Columns = 3;
    O.Rows = 2;
    // No such file is created: the name supplies the tiles' prefix, and the pixels come from
    // Source.
    O.PictureFileName = T.Folder() + "photo.bmp";
    O.OutputFolder = T.Folder();
    std::vector<std::string> Written;
    ExportTiles(
        Source, O,
        [&](const TTileProgress& P) {
            Written.push_back(fs::path(P.FileName).filename().string());
            EXPECT_EQ(P.Total, 6);
        },
        1);
    EXPECT_EQ(Written, (std::vector<std::string>{"photo_00.bmp", "photo_01.bmp", "photo_02.bmp", "photo_03.bmp",
                                                 "photo_04.bmp", "photo_05.bmp"}));
    for (int I = 0; I < 6; ++I) {
        const std::string File = T.Folder() + Written[size_t(I)];
        // 54 bytes of BMP headers and 100 lines of 300 bytes, which need no padding to a multiple
        // of four.
        EXPECT_EQ(fs::file_size(File), 30054u);
        TBitmap Tile;
        Tile.LoadFromFile(File);
        ASSERT_EQ(Tile.Width(), 100);
        ASSERT_EQ(Tile.Height(), 100);
        // Tile 4 is column 1, row 1, and starts at pixel (100, 100) of the source.
        const int C = I % 3, R = I / 3;
        for (int Y = 0; Y < 100; Y += 11)
            for (int X = 0; X < 100; X += 7) ASSERT_EQ(Tile.GetPixel(X, Y), Source.GetPixel(C * 100 + X, R * 100 + Y));
        // The steps of 11 and 7 reach row 99 but only column 98, so the last corner is checked
        // apart.
        EXPECT_EQ(Tile.GetPixel(99, 99), Source.GetPixel(C * 100 + 99, R * 100 + 99));
    }
}

// Tiles of no pixel are no tiles: a grid finer than the picture is refused before any file.
TEST(ExportTest, GridsFinerThanThePictureAreRefusedBeforeWriting) {
    TempFolder T;
    TExportOptions O;
    // On 5 x 30 pixels a tile would be 5 / 10 = 0 wide but still 30 / 11 = 2 high: one empty side
    // is enough to refuse.
    O.Columns = 10;
    O.Rows = 11;
    O.PictureFileName = "pic.bmp";
    O.OutputFolder = T.Folder();
    for (const char* Writer : {"bmp", "png"}) {
        O.Writer = GetTileWriters().Find(Writer);
        try {
            ExportTiles(Picture(5, 30), O, nullptr, 1);
            ADD_FAILURE() << "empty tiles written";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(),
                      "Grille trop fine (10 × 11) pour une image de 5 × 30 pixels : les tuiles seraient vides.");
        }
    }
    EXPECT_TRUE(fs::is_empty(T.Path));
    // One pixel per tile is the finest grid allowed; one row of pixels fewer makes the height 10 /
    // 11 = 0.
    EXPECT_NO_THROW(PlanTiles(O, 10, 11));
    EXPECT_THROW(PlanTiles(O, 10, 10), ERefusal);
}

// With one job the tiles are cut one by one; with four the third and fourth are being encoded
// while the first are written. Either way the export stops at the tile that cannot be written.
TEST(ExportTest, AFailingTileEndsTheExportAndKeepsTheTilesBefore) {
    for (const int Jobs : {1, 4}) {
        SCOPED_TRACE(Jobs);
        // A new folder for each job count, or the tiles of the first run could satisfy the checks
        // of the second.
        TempFolder T;
        fs::create_directory(T.Folder() + "pic_02.bmp");  // a folder where the third tile should go
        TExportOptions O;
        O.Columns = 2;
        O.Rows = 2;
        O.PictureFileName = "pic.bmp";
        O.OutputFolder = T.Folder();
        std::vector<int> Done;
        try {
            ExportTiles(Picture(4, 4), O, [&](const TTileProgress& P) { Done.push_back(P.Done); }, Jobs);
            ADD_FAILURE() << "the failing tile was not reported";
        } catch (const EFCreateError& E) {
            EXPECT_EQ(E.Message(), "Impossible de créer le fichier " + T.Folder() + "pic_02.bmp : est un dossier");
        }
        // Done counts from 1, and the failing tile is not reported.
        EXPECT_EQ(Done, (std::vector<int>{1, 2}));
        // 54 bytes of headers and two lines of 6 bytes, each padded to 8.
        EXPECT_EQ(fs::file_size(T.Folder() + "pic_00.bmp"), 70u);
        EXPECT_EQ(fs::file_size(T.Folder() + "pic_01.bmp"), 70u);
        EXPECT_TRUE(fs::is_directory(T.Folder() + "pic_02.bmp"));
        EXPECT_FALSE(fs::exists(T.Folder() + "pic_03.bmp"));
        // The two tiles and the blocking folder: no temporary file is left either.
        EXPECT_EQ(std::distance(fs::directory_iterator(T.Path), fs::directory_iterator{}), 3);
    }
}

TEST(ExportTest, ACustomPrefixCannotLeaveThePicturesFolder) {
    TempFolder T;
    // Up to the parent, down into a subfolder and an absolute path: all three must get the same
    // refusal.
    for (const char* Prefix : {"../evil", "sub/x", "/tmp/x"}) {
        TExportOptions O;
        O.Columns = 2;
        O.CustomPrefix = true;
        O.PrefixText = Prefix;
        O.OutputFolder = T.Folder();
        try {
            ExportTiles(Picture(4, 4), O, nullptr, 1);
            ADD_FAILURE() << Prefix;
        } catch (const ERefusal& E) {
            EXPECT_EQ(E.Message(), SPrefixLeavesFolder);
        }
    }
    // The refusal comes before the first tile is written.
    EXPECT_EQ(std::distance(fs::directory_iterator(T.Path), fs::directory_iterator{}), 0);
}
