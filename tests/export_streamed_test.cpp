// The cut of a picture read row by row: the same files as the cut of the whole picture for every
// writer and grid, and what a picture failing halfway leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "formats/TileWriters.h"
#include "picture_fixture.h"
#include "platform/Exceptions.h"
#include "tiles/ExportStreamed.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

// A bitmap read from the top down a few rows at a time, failing at FailAt when it is set.
class TBitmapRows final : public TRowReader {
public:
    // Bitmap is kept by reference and must outlive the reader. A FailAt of -1 matches no row, as
    // FNext starts at 0.
    TBitmapRows(const TBitmap& Bitmap, int Band, int FailAt = -1) : FBitmap(Bitmap), FBand(Band), FFailAt(FailAt) {}
    int Width() const override { return FBitmap.Width(); }
    int Height() const override { return FBitmap.Height(); }
    int BandHeight() const override { return FBand; }
    size_t HeldBytes() const override { return 0; }
    int NextRow() const override { return FNext; }
    // FNext advances after each row, so a call that throws has already delivered the rows before
    // FailAt. Asking for more rows than remain ends the call before any copy.
    void ReadRows(int Count, const TRowTarget& Target) override {
        ASSERT_LE(FNext + Count, Height());
        for (int I = 0; I < Count; ++I, ++FNext) {
            if (FNext == FFailAt) throw EInvalidGraphic("image abîmée");
            // Three bytes a pixel, so the bitmap must be pf24bit.
            std::memcpy(Target(FNext), FBitmap.ScanLine(FNext), size_t(Width()) * 3);
        }
    }

private:
    const TBitmap& FBitmap;
    int FBand;
    int FFailAt;
    // It never goes back: a reader serves one pass, and each export needs a new one.
    int FNext = 0;
};

using TTiles = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// The options hold plain pointers, so Writer and Sink must outlive them.
TExportOptions Asked(const TTileWriter& Writer, TTileSink& Sink) {
    TExportOptions O;
    O.Writer = &Writer;
    O.WriterOptions.DeflateLevel = 3;
    O.PictureFileName = "photo.png";
    O.Sink = &Sink;
    return O;
}

}  // namespace

TEST(ExportStreamedTest, WritesTheWholeCutsFilesForEveryWriterAndGrid) {
    // Half of 97 rows is 48, so the 3 x 2 grid leaves out the last row.
    const TBitmap Picture = fixture::NoisyGradient(123, 97, 3);
    struct TGrid {
        const char* Name;
        int Columns, Rows, TileWidth, TileHeight;
        TOverlap X, Y;
        bool SkipUniform;
    };
    const TGrid Grids[] = {
        {"3x2", 3, 2, 0, 0, {}, {}, false},
        {"by size, pixels left out", 0, 0, 40, 30, {}, {}, false},
        {"overlapping a third", 4, 3, 0, 0, {33, true}, {33, true}, false},
        {"gaps", 3, 4, 0, 0, {-5, false}, {-7, false}, false},
        {"one row", 5, 1, 0, 0, {}, {}, true},
    };
    for (const TTileWriter& Writer : GetTileWriters().Entries())
        for (const TGrid& G : Grids)
            for (int Jobs : {1, 3}) {
                SCOPED_TRACE(Writer.Name + ", " + G.Name + ", " + std::to_string(Jobs) + " jobs");
                TMemoryTileSink Whole, Streamed;
                TExportOptions O = Asked(Writer, Whole);
                O.Columns = G.Columns;
                O.Rows = G.Rows;
                O.TileWidth = G.TileWidth;
                O.TileHeight = G.TileHeight;
                O.OverlapX = G.X;
                O.OverlapY = G.Y;
                O.SkipUniform = G.SkipUniform;
                ExportTiles(Picture, O, nullptr, 1);
                // Only the sink changes between the two cuts. It has to be set before PlanTiles,
                // because ExportStreamedTiles gets the plan and not O itself.
                O.Sink = &Streamed;
                // Bands of 5 rows do not line up with the tiles: in the 3 x 2 grid, rows 45 to 49
                // hold the end of the first row of tiles, which stops at 47, and the start of the
                // second.
                TBitmapRows Rows(Picture, 5);
                int Done = 0;
                ExportStreamedTiles(Rows, PlanTiles(O, Picture.Width(), Picture.Height()),
                                    [&](const TTileProgress& P) { EXPECT_EQ(P.Done, ++Done); }, Jobs);
                ASSERT_EQ(Streamed.Tiles().size(), Whole.Tiles().size());
                for (size_t I = 0; I < Whole.Tiles().size(); ++I) {
                    EXPECT_EQ(Streamed.Tiles()[I].first, Whole.Tiles()[I].first);
                    EXPECT_TRUE(Streamed.Tiles()[I].second == Whole.Tiles()[I].second) << Whole.Tiles()[I].first;
                }
            }
}

TEST(ExportStreamedTest, SkipsTheSameTilesOfOneColour) {
    TBitmap Picture = fixture::NoisyGradient(60, 40, 2);
    // Tiles 0 and 4 of a 3 x 2 grid of 20 x 20 tiles are of one colour; tile 2 differs in its last pixel only.
    for (int Y = 0; Y < 20; ++Y)
        for (int X = 0; X < 60; ++X)
            if (X < 20 || X >= 40) Picture.SetPixel(X, Y, clRed);
    for (int Y = 20; Y < 40; ++Y)
        for (int X = 20; X < 40; ++X) Picture.SetPixel(X, Y, clBlue);
    // Tile 2 covers columns 40 to 59 and rows 0 to 19. Until row 19 is read it looks uniform, so a
    // decision taken earlier would wrongly skip it.
    Picture.SetPixel(59, 19, clBlack);
    TMemoryTileSink Sink;
    TExportOptions O = Asked(DefaultTileWriter(), Sink);
    O.Columns = 3;
    O.Rows = 2;
    O.SkipUniform = true;
    const TTilePlan Plan = PlanTiles(O, 60, 40);
    TBitmapRows ForList(Picture, 7);
    EXPECT_EQ(StreamedUniformTiles(ForList, Plan.Grid), (std::vector<bool>{true, false, false, false, true, false}));
    std::vector<bool> Skipped;
    TBitmapRows Rows(Picture, 7);
    // Skipped tiles are reported too, hence six entries for four files.
    ExportStreamedTiles(Rows, Plan, [&](const TTileProgress& P) { Skipped.push_back(P.Skipped); }, 2);
    EXPECT_EQ(Skipped, (std::vector<bool>{true, false, false, false, true, false}));
    ASSERT_EQ(Sink.Tiles().size(), 4u);
    // Numbers follow the place in the grid: skipping tile 0 leaves 00 unused.
    EXPECT_EQ(Sink.Tiles()[0].first, "photo_01.bmp");
}

TEST(ExportStreamedTest, AFailureHalfwayKeepsTheTilesAboveAndNoPartOfTheOthers) {
    // Two columns and three rows give tiles of 20 x 30. Tiles 0 and 1 are complete at row 29; row
    // 45 belongs to tiles 2 and 3.
    const TBitmap Picture = fixture::Gradient(40, 90);
    const fs::path Folder = fs::temp_directory_path() / ("quadrillette-streamed-" + std::to_string(::getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    for (const TTileWriter& Writer : GetTileWriters().Entries()) {
        SCOPED_TRACE(Writer.Name);
        TExportOptions O;
        O.Writer = &Writer;
        O.Columns = 2;
        O.Rows = 3;
        O.PictureFileName = "photo.png";
        O.OutputFolder = Folder.string() + "/";
        const TTilePlan Plan = PlanTiles(O, Picture.Width(), Picture.Height());
        TBitmapRows Rows(Picture, 4, 45);  // in the middle of the second row of tiles
        std::vector<std::string> Told;
        try {
            ExportStreamedTiles(Rows, Plan, [&](const TTileProgress& P) { Told.push_back(P.FileName); }, 2);
            ADD_FAILURE() << "a damaged picture was cut";
        } catch (const EInvalidGraphic& E) {
            // The reader's own exception must come out with its type and text, even with two jobs.
            EXPECT_STREQ(E.what(), "image abîmée");
        }
        EXPECT_EQ(Told.size(), 2u);
        std::vector<std::string> Left;
        for (const auto& Entry : fs::directory_iterator(Folder)) Left.push_back(Entry.path().filename().string());
        std::sort(Left.begin(), Left.end());
        // The list is exact, so a partial tile or a temporary file left in the folder fails here
        // too.
        EXPECT_EQ(Left, (std::vector<std::string>{"photo_00" + Writer.Extension, "photo_01" + Writer.Extension}));
        // The next format needs an empty folder, or its list would also hold these tiles.
        for (const std::string& Name : Left) fs::remove(Folder / Name);
    }
    fs::remove_all(Folder);
}

TEST(ExportStreamedTest, HoldsBandsAndOpenTilesNotThePicture) {
    // A size without pixels: 40000 x 28000 x 3 bytes is 3.36 GB. ReadRows can stay empty because
    // only the estimate is asked for and no export runs.
    struct TWide final : TRowReader {
        int Width() const override { return 40000; }
        int Height() const override { return 28000; }
        size_t HeldBytes() const override { return size_t(4) << 20; }
        int NextRow() const override { return 0; }
        void ReadRows(int, const TRowTarget&) override {}
    } Wide;
    TMemoryTileSink Sink;
    TExportOptions O = Asked(*GetTileWriters().Find("gif"), Sink);
    O.TileWidth = O.TileHeight = 4000;
    const TTilePlan Plan = PlanTiles(O, Wide.Width(), Wide.Height());
    const size_t TileRow = size_t(40000) * 4000 * 3;
    // A format written whole holds a row of tiles and what two tiles take to encode.
    EXPECT_GE(StreamedExportBytes(Wide, Plan, 2), TileRow);
    // The margin of 200 MiB leaves room for two tiles of 48 MB being encoded, and still keeps the
    // limit far below the 3.36 GB of the picture.
    EXPECT_LE(StreamedExportBytes(Wide, Plan, 2), TileRow + (size_t(200) << 20));
    O.Writer = GetTileWriters().Find("png");
    const size_t Png = StreamedExportBytes(Wide, PlanTiles(O, Wide.Width(), Wide.Height()), 2);
    // The limit of 64 MiB, far less than one row of tiles, is checked only for a writer that has
    // StartRows.
    if (O.Writer->StartRows) {
        EXPECT_LE(Png, size_t(64) << 20);
    }
}
