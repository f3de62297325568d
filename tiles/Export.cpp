// The split: checks, tile names and the one-thread loop that copies each cell into one reusable
// tile bitmap and hands it to the chosen writer.
#include "tiles/Export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <thread>

#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "tiles/ExportParallel.h"

namespace q {

namespace {

class TFileTileOutput final : public TTileOutput {
public:
    explicit TFileTileOutput(const std::string& Path) : FFile(Path) {}
    TStream& Stream() override { return FFile; }
    void Commit() override { FFile.Commit(); }

private:
    TSafeFileStream FFile;
};

class TMemoryTileOutput final : public TTileOutput {
public:
    TMemoryTileOutput(std::string Path, std::vector<std::pair<std::string, std::vector<uint8_t>>>& Tiles)
        : FPath(std::move(Path)), FTiles(Tiles) {}
    TStream& Stream() override { return FBytes; }
    void Commit() override { FTiles.emplace_back(FPath, FBytes.Release()); }

private:
    std::string FPath;
    TMemoryStream FBytes;
    std::vector<std::pair<std::string, std::vector<uint8_t>>>& FTiles;
};

}  // namespace

std::unique_ptr<TTileOutput> TFileTileSink::Begin(const std::string& Path) {
    if (!FLock) {
        if (!FFolder.empty()) {
            std::error_code Error;
            std::filesystem::create_directories(FFolder, Error);
            if (Error) throw EFCreateError(Format(SFolderCreateError, {FFolder, SystemReason(Error.value())}));
        }
        // The tiles' folder is held for the whole export, so that the tiles of two runs never
        // mix; what dead runs left there goes first.
        const size_t Sep = Path.find_last_of('/');
        const std::string Folder = Sep == std::string::npos ? std::string() : Path.substr(0, Sep + 1);
        FLock = std::make_unique<TFolderLock>(Folder);
        RemoveLeftovers(Folder);
    }
    return std::make_unique<TFileTileOutput>(Path);
}

std::unique_ptr<TTileOutput> TMemoryTileSink::Begin(const std::string& Path) {
    return std::make_unique<TMemoryTileOutput>(Path, FTiles);
}

std::unique_ptr<TTileOutput> TPreparedTileSource::Take(int Index, const std::string& Path, TTileSink& Sink) {
    if (!Prepare(Index)) return nullptr;
    std::unique_ptr<TTileOutput> Output = Sink.Begin(Path);
    Write(Index, Output->Stream());
    return Output;
}

void CutTile(const TBitmap& WorkingBitmap, const TRect& Cell, TBitmap& Tile) {
    const TRect Whole = Rect(0, 0, WorkingBitmap.Width(), WorkingBitmap.Height());
    StretchBlt(Tile, Whole, WorkingBitmap, Bounds(Cell.Left, Cell.Top, Whole.Width(), Whole.Height()), cmSrcCopy);
}

bool OneColour(const TBitmap& Bitmap, const TRect& Cell) {
    const size_t RowBytes = size_t(Cell.Width()) * 3;
    const uint8_t* First = Bitmap.ScanLine(Cell.Top) + size_t(Cell.Left) * 3;
    for (size_t I = 3; I < RowBytes; I += 3)
        if (std::memcmp(First + I, First, 3) != 0) return false;
    for (int Y = Cell.Top + 1; Y < Cell.Bottom; ++Y)
        if (std::memcmp(Bitmap.ScanLine(Y) + size_t(Cell.Left) * 3, First, RowBytes) != 0) return false;
    return true;
}

std::vector<bool> UniformTiles(const TBitmap& Picture, const TTileGrid& Grid) {
    std::vector<bool> Uniform(size_t(Grid.Count()));
    for (int I = 0; I < Grid.Count(); ++I) Uniform[size_t(I)] = OneColour(Picture, Grid.Tile(I % Grid.Columns, I / Grid.Columns));
    return Uniform;
}

int DefaultExportJobs() { return std::max(1, int(std::thread::hardware_concurrency())); }

namespace {

// Each worker holds a tile bitmap and its encoded bytes: large tiles take fewer workers, so that
// cutting a huge picture in a few tiles does not hold several of them at once.
constexpr size_t ParallelTileBudget = size_t(256) << 20;
// Workers only compute, so more of them than a few per core would only wait, each with its stack
// and the allocator's arena: asked for more, this many serve.
constexpr int WorkersPerCore = 4;

}  // namespace

int ExportJobs(const TTileGrid& Grid, int Jobs) {
    const size_t TileBytes = RowStride(Grid.TileWidth, 24) * size_t(Grid.TileHeight);
    if (Jobs <= 0) Jobs = DefaultExportJobs();
    return std::max(1, std::min({Jobs, Grid.Count(), WorkersPerCore * DefaultExportJobs(),
                                 int(std::max<size_t>(1, ParallelTileBudget / std::max<size_t>(1, 2 * TileBytes)))}));
}

namespace {

TTileEncoder WriterEncoder(const TExportOptions& Options) {
    return [&Writer = *Options.Writer, WriterOptions = Options.WriterOptions](const TBitmap& Tile, int,
                                                                               TStream& Stream) {
        Writer.Write(Tile, WriterOptions, Stream);
    };
}

// The tiles cut and encoded one after another on the writer's own thread, each when asked for.
class TOneByOneSource final : public TPreparedTileSource {
public:
    TOneByOneSource(TWorkingRows& Working, const TTilePlan& Plan, const TTileEncoder& Encode)
        : FPicture(Working.WaitRows(Working.Height())), FPlan(Plan), FEncode(Encode),
          FTile(Plan.Grid.TileWidth, Plan.Grid.TileHeight, pf24bit) {}

protected:
    bool Prepare(int Index) override {
        const TRect Cell = FPlan.Tile(Index);
        if (FPlan.Options.SkipUniform && OneColour(FPicture, Cell)) return false;
        CutTile(FPicture, Cell, FTile);
        return true;
    }

    // Straight into the file: a large tile is never held encoded.
    void Write(int Index, TStream& Stream) override { FEncode(FTile, Index, Stream); }

private:
    const TBitmap& FPicture;
    const TTilePlan& FPlan;
    const TTileEncoder& FEncode;
    TBitmap FTile;
};

}  // namespace

void WriteTiles(const TTilePlan& Plan, TTileSource& Source, const TTileProgressEvent& OnTile) {
    const TExportOptions& Options = Plan.Options;
    TFileTileSink Files(Options.CreateFolder ? Options.OutputFolder : std::string());
    TTileSink& Sink = Options.Sink ? *Options.Sink : Files;
    const int Total = Plan.Count();
    for (int Index = 0; Index < Total; ++Index) {
        const std::string Path = Plan.Path(Index);
        std::unique_ptr<TTileOutput> Output = Source.Take(Index, Path, Sink);
        if (Output) Output->Commit();
        if (OnTile) OnTile(TTileProgress{Index + 1, Total, Path, !Output});
    }
}

int ExportTilesWith(TWorkingRows& Working, const TTilePlan& Plan, const TTileEncoder& Encode,
                    const TTileProgressEvent& OnTile, int Jobs) {
    try {
        Jobs = ExportJobs(Plan.Grid, Jobs);
        int Workers = 0;
        if (Jobs > 1)
            if (std::unique_ptr<TTileSource> Pool = StartTilePool(Working, Plan, Encode, Jobs, Workers)) {
                WriteTiles(Plan, *Pool, OnTile);
                return Workers;
            }
        TOneByOneSource Source(Working, Plan, Encode);
        WriteTiles(Plan, Source, OnTile);
        return 1;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(Format(SOutOfMemoryForPicture, {Plan.Options.PictureFileName,
                                                           std::to_string(Working.Width()),
                                                           std::to_string(Working.Height())}));
    }
}

int ExportTiles(TWorkingRows& Working, const TTilePlan& Plan, const TTileProgressEvent& OnTile, int Jobs) {
    return ExportTilesWith(Working, Plan, WriterEncoder(Plan.Options), OnTile, Jobs);
}

int ExportTiles(const TBitmap& Picture, const TExportOptions& Options, const TTileProgressEvent& OnTile, int Jobs) {
    TReadyRows Working(Picture);
    return ExportTiles(Working, PlanTiles(Options, Picture.Width(), Picture.Height()), OnTile, Jobs);
}

}  // namespace q
