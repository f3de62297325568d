// The split: checks, tile names and the one-thread loop that copies each cell into one reusable
// tile bitmap and hands it to the chosen writer.
#include "tiles/Export.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <thread>

#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "tiles/ExportParallel.h"

namespace q {

TStream& TFileTileSink::Begin(const std::string& Path) {
    FFile.reset();
    FFile = std::make_unique<TSafeFileStream>(Path);
    return *FFile;
}

void TFileTileSink::Commit() {
    FFile->Commit();
    FFile.reset();
}

TStream& TMemoryTileSink::Begin(const std::string& Path) {
    FPath = Path;
    FCurrent.Clear();
    return FCurrent;
}

void TMemoryTileSink::Commit() { FTiles.emplace_back(FPath, FCurrent.Release()); }

std::optional<std::string> CheckGrid(int Columns, int Rows, bool PictureLoaded) {
    if (Columns == 1 && Rows == 1) return SSingleHole;
    if (!PictureLoaded) return SNothingToCut;
    return std::nullopt;
}

std::optional<std::string> CheckPrefix(const TExportOptions& Options) {
    if (Options.CustomPrefix && Options.PrefixText.empty()) return SNothingToCut;
    return std::nullopt;
}

std::optional<std::string> CheckTileSize(int Columns, int Rows, int Width, int Height) {
    if (Width / Columns > 0 && Height / Rows > 0) return std::nullopt;
    return Format(SGridTooFine, {std::to_string(Columns), std::to_string(Rows), std::to_string(Width),
                                 std::to_string(Height)});
}

void CheckPictureSpared(const TExportOptions& Options) {
    struct stat Picture;
    if (Options.PictureFileName.empty() || ::stat(Options.PictureFileName.c_str(), &Picture) != 0) return;
    int Linear = 0;
    for (int R = 0; R < Options.Rows; ++R)
        for (int C = 0; C < Options.Columns; ++C) {
            const std::string Path = TilePath(Options, C, R, Linear++);
            struct stat Tile;
            if (::lstat(Path.c_str(), &Tile) == 0 && Tile.st_dev == Picture.st_dev && Tile.st_ino == Picture.st_ino)
                throw EFCreateError(Format(STileIsPicture, {Path}));
        }
}

std::string ZeroFill(int Number) {
    std::string S = std::to_string(Number);
    while (S.size() < 2) S.insert(S.begin(), '0');
    return S;
}

std::string PicturePrefix(const std::string& PictureFileName) {
    const size_t Sep = PictureFileName.find_last_of('/');
    std::string Name = Sep == std::string::npos ? PictureFileName : PictureFileName.substr(Sep + 1);
    const size_t Dot = Name.find_last_of('.');
    return Dot == std::string::npos ? Name : Name.substr(0, Dot);
}

std::string TileName(const TExportOptions& Options, int Column, int Row, int LinearIndex) {
    std::string Name = Options.CustomPrefix ? Options.PrefixText : PicturePrefix(Options.PictureFileName);
    Name += '_';
    if (Options.Numbering == TNumbering::Linear) {
        Name += ZeroFill(LinearIndex);
    } else {
        Name += ZeroFill(Column);
        Name += '_';
        Name += ZeroFill(Row);
    }
    Name += Options.Writer->Extension;
    return Name;
}

std::string TilePath(const TExportOptions& Options, int Column, int Row, int LinearIndex) {
    const std::string Path = Options.OutputFolder + TileName(Options, Column, Row, LinearIndex);
    // A typed prefix must not lead the tiles out of the picture's folder.
    const std::string& P = Options.PrefixText;
    if (Options.CustomPrefix && (P.find('/') != std::string::npos || P == "." || P == ".."))
        throw EFCreateError(Format(SFCreateError, {Path}));
    return Path;
}

void CutTile(const TBitmap& WorkingBitmap, int Column, int Row, TBitmap& Tile) {
    const TRect Whole = Rect(0, 0, WorkingBitmap.Width(), WorkingBitmap.Height());
    StretchBlt(Tile, Whole, WorkingBitmap, Bounds(Column * Tile.Width(), Row * Tile.Height(), Whole.Width(), Whole.Height()),
               cmSrcCopy);
}

int DefaultExportJobs() { return std::max(1, int(std::thread::hardware_concurrency())); }

namespace {

TTileEncoder WriterEncoder(const TExportOptions& Options) {
    return [&Writer = *Options.Writer, WriterOptions = Options.WriterOptions](const TBitmap& Tile, int,
                                                                               TStream& Stream) {
        Writer.Write(Tile, WriterOptions, Stream);
    };
}

}  // namespace

void ExportTiles(const TBitmap& WorkingBitmap, const TExportOptions& Options, const TTileProgressEvent& OnTile,
                 int Jobs) {
    TReadyRows Working(WorkingBitmap);
    ExportTilesWith(Working, Options, WriterEncoder(Options), OnTile, Jobs);
}

void ExportTiles(TWorkingRows& Working, const TExportOptions& Options, const TTileProgressEvent& OnTile, int Jobs) {
    ExportTilesWith(Working, Options, WriterEncoder(Options), OnTile, Jobs);
}

void ExportTilesWith(const TBitmap& WorkingBitmap, const TExportOptions& Options, const TTileEncoder& Encode,
                     const TTileProgressEvent& OnTile, int Jobs) {
    TReadyRows Working(WorkingBitmap);
    ExportTilesWith(Working, Options, Encode, OnTile, Jobs);
}

namespace {

// Each worker holds a tile bitmap and its encoded bytes: large tiles take fewer workers, so that
// cutting a huge picture in a few tiles does not hold several of them at once.
constexpr size_t ParallelTileBudget = size_t(256) << 20;
// Workers only compute, so more of them than a few per core would only wait, each with its stack
// and the allocator's arena: asked for more, this many serve.
constexpr int WorkersPerCore = 4;

void ExportTilesOneByOne(const TBitmap& WorkingBitmap, const TExportOptions& Options, const TTileEncoder& Encode,
                         const TTileProgressEvent& OnTile, TTileSink& Sink) {
    const int Total = Options.Columns * Options.Rows;
    TBitmap Tile(WorkingBitmap.Width() / Options.Columns, WorkingBitmap.Height() / Options.Rows, pf24bit);
    int Linear = 0;
    for (int R = 0; R < Options.Rows; ++R) {
        for (int C = 0; C < Options.Columns; ++C) {
            CutTile(WorkingBitmap, C, R, Tile);
            const std::string Path = TilePath(Options, C, R, Linear);
            Encode(Tile, Linear, Sink.Begin(Path));
            Sink.Commit();
            ++Linear;
            if (OnTile) OnTile(TTileProgress{Linear, Total, Path});
        }
    }
}

}  // namespace

void ExportTilesWith(TWorkingRows& Working, const TExportOptions& Options, const TTileEncoder& Encode,
                     const TTileProgressEvent& OnTile, int Jobs) {
    if (auto Refusal = CheckTileSize(Options.Columns, Options.Rows, Working.Width(), Working.Height()))
        throw Exception(*Refusal);
    CheckPictureSpared(Options);
    const int TileWidth = Working.Width() / Options.Columns;
    const int TileHeight = Working.Height() / Options.Rows;
    try {
        const int Total = Options.Columns * Options.Rows;
        const size_t TileBytes = RowStride(TileWidth, 24) * size_t(TileHeight);
        if (Jobs <= 0) Jobs = DefaultExportJobs();
        Jobs = std::min({Jobs, Total, WorkersPerCore * DefaultExportJobs(),
                         int(std::max<size_t>(1, ParallelTileBudget / (2 * TileBytes)))});
        TFileTileSink Files;
        TTileSink& Sink = Options.Sink ? *Options.Sink : Files;
        if (Jobs > 1 && ExportTilesInParallel(Working, Options, Encode, OnTile, Jobs, Sink)) return;
        ExportTilesOneByOne(Working.WaitRows(Working.Height()), Options, Encode, OnTile, Sink);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(Format(SOutOfMemoryForPicture, {Options.PictureFileName,
                                                           std::to_string(Working.Width()),
                                                           std::to_string(Working.Height())}));
    }
}

}  // namespace q
