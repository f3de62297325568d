// The export on several threads against the one-thread loop: the same bytes in every format,
// the same progress order, and the same files and error when a tile fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Exceptions.h"
#include "tiles/Export.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

// Noise over gradients, so the quantizer, the ditherer and the filters all have work.
TBitmap Photo(int W, int H, TPixelFormat Format = pf24bit) {
    TBitmap B(W, H, pf24bit);
    uint32_t Seed = 12345;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            Seed = Seed * 1103515245u + 12345u;
            const int N = int(Seed >> 27);
            B.SetPixel(X, Y, RGB(uint8_t(X * 3 + N), uint8_t(Y * 5 - N), uint8_t((X + Y) * 2 + (N & 7))));
        }
    if (Format != pf24bit) B.SetPixelFormat(Format);
    return B;
}

// The folder's files and their bytes.
std::map<std::string, std::string> Snapshot(const fs::path& Folder) {
    std::map<std::string, std::string> Files;
    for (const auto& E : fs::directory_iterator(Folder)) {
        if (E.is_directory()) {
            Files[E.path().filename().string()] = "<dossier>";
            continue;
        }
        std::ifstream In(E.path(), std::ios::binary);
        Files[E.path().filename().string()] = std::string(std::istreambuf_iterator<char>(In), {});
    }
    return Files;
}

struct TRun {
    std::map<std::string, std::string> Files;
    std::vector<std::string> Progress;
    std::string Error;  // "" when the export succeeded
};

class ExportThreadsTest : public ::testing::Test {
protected:
    // One folder, emptied for each run, so that the paths in the messages agree.
    fs::path Folder() {
        fs::remove_all(Path);
        fs::create_directories(Path);
        return Path;
    }
    void TearDown() override { fs::remove_all(Path); }

    // Runs the export with Jobs threads into a fresh folder prepared by Prepare.
    TRun Run(const TBitmap& Picture, TExportOptions O, int Jobs, const TTileEncoder& Encode = nullptr,
             const std::function<void(const fs::path&)>& Prepare = nullptr, int ThrowInProgressAt = -1,
             TWorkingRows* Arriving = nullptr) {
        const fs::path P = Folder();
        if (Prepare) Prepare(P);
        O.OutputFolder = P.string() + "/";
        O.PictureFileName = "pic.png";
        TRun R;
        auto OnTile = [&](const TTileProgress& T) {
            R.Progress.push_back(fs::path(T.FileName).filename().string() + " " + std::to_string(T.Done) + "/" +
                                 std::to_string(T.Total));
            if (T.Done - 1 == ThrowInProgressAt) throw Exception("arrêt demandé");
        };
        try {
            TReadyRows Whole(Picture);
            TWorkingRows& Rows = Arriving ? *Arriving : Whole;
            const TTilePlan Plan = PlanTiles(O, Rows.Width(), Rows.Height());
            if (Encode) ExportTilesWith(Rows, Plan, Encode, OnTile, Jobs);
            else ExportTiles(Rows, Plan, OnTile, Jobs);
        } catch (const Exception& E) {
            R.Error = E.Message();
        }
        R.Files = Snapshot(P);
        return R;
    }

    const fs::path Path = fs::temp_directory_path() / ("quadrillette-parallel-" + std::to_string(::getpid()));
};

// The rows of Source arriving a band at a time from another thread, as those of a picture still
// decoding do; with FailAt set the load stops there with an error. Rows not yet arrived are white.
class TArrivingRows final : public TWorkingRows {
public:
    TArrivingRows(const TBitmap& Source, int Band, int FailAt)
        : FSource(Source), FBitmap(Source.Width(), Source.Height(), pf24bit), FBand(Band), FFailAt(FailAt) {
        FLoader = std::thread([this] { Load(); });
    }
    ~TArrivingRows() override { FLoader.join(); }
    int Width() const override { return FBitmap.Width(); }
    int Height() const override { return FBitmap.Height(); }
    const TBitmap& WaitRows(int Rows) override {
        std::unique_lock<std::mutex> Lock(FLock);
        FChanged.wait(Lock, [&] { return FFailed || FReady >= Rows; });
        if (FFailed) throw EInvalidGraphic("chargement interrompu");
        return FBitmap;
    }

private:
    void Load() {
        for (int Y = 0; Y < FBitmap.Height(); Y += FBand) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const int End = std::min(Y + FBand, FBitmap.Height());
            if (FFailAt >= 0 && End > FFailAt) break;
            for (int R = Y; R < End; ++R)
                std::memcpy(FBitmap.ScanLine(R), FSource.ScanLine(R), size_t(FBitmap.Width()) * 3);
            std::lock_guard<std::mutex> Lock(FLock);
            FReady = End;
            FChanged.notify_all();
        }
        std::lock_guard<std::mutex> Lock(FLock);
        FFailed = FFailAt >= 0;
        FChanged.notify_all();
    }

    const TBitmap& FSource;
    TBitmap FBitmap;
    const int FBand, FFailAt;
    std::mutex FLock;
    std::condition_variable FChanged;
    int FReady = 0;
    bool FFailed = false;
    std::thread FLoader;
};

TExportOptions Grid(int Columns, int Rows, const std::string& Writer) {
    TExportOptions O;
    O.Columns = Columns;
    O.Rows = Rows;
    O.Writer = GetTileWriters().Find(Writer);
    return O;
}

}  // namespace

TEST_F(ExportThreadsTest, EveryFormatWritesTheSameBytesAsOneThread) {
    struct Case {
        const char* Writer;
        int W, H, Columns, Rows;
        TPixelFormat Working;
        size_t Files;  // fewer than the tiles when one fails
    };
    const Case Cases[] = {
        {"bmp", 97, 61, 4, 3, pf24bit, 12},  {"jpg", 130, 90, 5, 3, pf24bit, 15},
        {"png", 121, 77, 3, 4, pf24bit, 12}, {"gif", 150, 100, 3, 3, pf24bit, 9},
        {"bmp", 40, 30, 3, 2, pf8bit, 6},    {"gif", 60, 60, 7, 1, pf32bit, 7},
        {"jpg", 7, 5, 10, 10, pf24bit, 0},  // tiles would be empty: refused, nothing written
        {"png", 7, 5, 10, 10, pf24bit, 0},

    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Writer) + " " + std::to_string(C.W) + "x" + std::to_string(C.H));
        const TBitmap Picture = Photo(C.W, C.H, C.Working);
        const TExportOptions O = Grid(C.Columns, C.Rows, C.Writer);
        const TRun One = Run(Picture, O, 1);
        EXPECT_EQ(One.Error.empty(), C.Files == size_t(C.Columns * C.Rows)) << One.Error;
        ASSERT_EQ(One.Files.size(), C.Files);
        for (int Jobs : {2, 3, 8, 256}) {
            const TRun Many = Run(Picture, O, Jobs);
            EXPECT_EQ(Many.Error, One.Error);
            EXPECT_EQ(Many.Progress, One.Progress) << Jobs;
            EXPECT_TRUE(Many.Files == One.Files) << Jobs << " jobs wrote other bytes";
        }
    }
}

// A writer that fails on chosen tiles after writing a few bytes; the failing tile may take its
// time so that later tiles are done first on other threads.
TTileEncoder FailingEncoder(std::vector<int> Failing, int SlowTile) {
    return [Failing, SlowTile](const TBitmap& Tile, int Index, TStream& Stream) {
        if (Index == SlowTile) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        GetTileWriters().Find("bmp")->Write(Tile, TTileWriterOptions(), Stream);
        if (std::find(Failing.begin(), Failing.end(), Index) != Failing.end()) {
            Stream.Seek(10, soBeginning);
            Stream.WriteBuffer("!", 1);
            throw EInvalidGraphic("tuile " + std::to_string(Index) + " manquée");
        }
    };
}

TEST_F(ExportThreadsTest, AFailureLeavesTheSameFilesAndErrorAsOneThread) {
    struct Case {
        const char* Name;
        std::vector<int> Failing;
        int SlowTile;
        int BlockedFile;  // a folder stands where this tile's file should go
        int ThrowInProgressAt;
        std::string Error;
        size_t Files;
    };
    const TBitmap Picture = Photo(64, 48);
    const std::string Blocked = "Impossible de créer le fichier ";
    const Case Cases[] = {
        // A tile that fails leaves no file of its own.
        {"encode fails, a later one first", {5, 7}, 5, -1, -1, "tuile 5 manquée", 5},
        {"file of tile 3 cannot be made, tile 4 fails", {4}, -1, 3, -1, Blocked, 4},
        {"tile 3 fails before the file of tile 4", {3}, 3, 4, -1, "tuile 3 manquée", 4},
        {"first tile fails", {0}, -1, -1, -1, "tuile 0 manquée", 0},
        {"last tile fails", {15}, -1, -1, -1, "tuile 15 manquée", 15},
        {"the progress call stops it", {}, -1, -1, 2, "arrêt demandé", 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Prepare = [&](const fs::path& P) {
            if (C.BlockedFile >= 0) fs::create_directory(P / ("pic_" + ZeroFill(C.BlockedFile) + ".bmp"));
        };
        const TExportOptions O = Grid(4, 4, "bmp");
        const TRun One = Run(Picture, O, 1, FailingEncoder(C.Failing, C.SlowTile), Prepare, C.ThrowInProgressAt);
        EXPECT_EQ(One.Error.substr(0, C.Error.size()), C.Error);
        EXPECT_EQ(One.Files.size(), C.Files);
        for (int Jobs : {2, 4}) {
            const TRun Many = Run(Picture, O, Jobs, FailingEncoder(C.Failing, C.SlowTile), Prepare, C.ThrowInProgressAt);
            EXPECT_EQ(Many.Error, One.Error) << Jobs;
            EXPECT_EQ(Many.Progress, One.Progress) << Jobs;
            EXPECT_TRUE(Many.Files == One.Files) << Jobs << " jobs left other files";
        }
    }
}

// Tiles cut while the picture's rows are still arriving are those of the whole picture; a load
// that stops part way writes no file, even for tiles whose rows were all there, and raises its
// own error.
TEST_F(ExportThreadsTest, TilesWaitForTheirRowsAndAFailingLoadWritesNothing) {
    const TBitmap Picture = Photo(90, 64);
    for (const char* Format : {"bmp", "gif"}) {
        SCOPED_TRACE(Format);
        const TExportOptions O = Grid(3, 4, Format);
        const TRun Whole = Run(Picture, O, 1);
        ASSERT_EQ(Whole.Files.size(), 12u);
        for (int Jobs : {1, 2, 3}) {
            TArrivingRows Arriving(Picture, 5, -1);
            const TRun Streamed = Run(Picture, O, Jobs, nullptr, nullptr, -1, &Arriving);
            EXPECT_EQ(Streamed.Error, "") << Jobs;
            EXPECT_EQ(Streamed.Progress, Whole.Progress) << Jobs;
            EXPECT_TRUE(Streamed.Files == Whole.Files) << Jobs << " jobs cut rows not yet there";

            TArrivingRows Failing(Picture, 5, 40);
            const TRun Stopped = Run(Picture, O, Jobs, nullptr, nullptr, -1, &Failing);
            EXPECT_EQ(Stopped.Error, "chargement interrompu") << Jobs;
            EXPECT_TRUE(Stopped.Files.empty()) << Jobs;
            EXPECT_TRUE(Stopped.Progress.empty()) << Jobs;
        }
    }
}
