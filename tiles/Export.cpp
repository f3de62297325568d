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

TStream& TFileTileSink::Begin(const std::string& Path) {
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

std::optional<std::string> CheckPrefixFolder(const TExportOptions& Options) {
    if (Options.CustomPrefix && Options.PrefixText.find('/') != std::string::npos) return SPrefixLeavesFolder;
    return std::nullopt;
}

std::optional<std::string> CheckTileSize(int Columns, int Rows, int Width, int Height) {
    return CheckTileGrid(GridByCount(Columns, Rows, Width, Height));
}

TTileGrid ExportGrid(const TExportOptions& Options, int Width, int Height) {
    if (Options.TileWidth > 0 && Options.TileHeight > 0)
        return GridBySize(Options.TileWidth, Options.TileHeight, Width, Height, Options.OverlapX, Options.OverlapY);
    return GridByCount(Options.Columns, Options.Rows, Width, Height, Options.OverlapX, Options.OverlapY);
}

TExportOptions OnGrid(const TExportOptions& Options, const TTileGrid& Grid) {
    TExportOptions O = Options;
    O.Columns = Grid.Columns;
    O.Rows = Grid.Rows;
    return O;
}

void CheckPictureSpared(const TExportOptions& Options) {
    CheckFilesSpared(Options, {Options.PictureFileName}, STileIsPicture);
}

std::string EntryName(const std::string& Path) {
    namespace fs = std::filesystem;
    std::error_code Error;
    const fs::path Whole = fs::absolute(Path, Error);
    if (Error) return Path;
    const fs::path Folder = fs::weakly_canonical(Whole.parent_path(), Error);
    return Error ? Whole.string() : (Folder / Whole.filename()).string();
}

void CheckFilesSpared(const TExportOptions& Options, const std::vector<std::string>& Files, const char* Message) {
    // A file is spared by its name (a link given as a picture sits at that name, and a tile would
    // replace it) and by what it is (a hard link elsewhere to the same file).
    const std::string TileEntry = EntryName(Options.OutputFolder + "x");
    const std::string TileFolder = TileEntry.substr(0, TileEntry.size() - 1);
    std::set<std::string> SparedNames;
    std::vector<struct stat> SparedFiles;
    for (const std::string& File : Files) {
        if (File.empty()) continue;
        const std::string Entry = EntryName(File);
        if (Entry.compare(0, TileFolder.size(), TileFolder) == 0) SparedNames.insert(Entry.substr(TileFolder.size()));
        struct stat S;
        if (::stat(File.c_str(), &S) == 0) SparedFiles.push_back(S);
    }
    int Linear = 0;
    for (int R = 0; R < Options.Rows; ++R)
        for (int C = 0; C < Options.Columns; ++C) {
            const std::string Path = TilePath(Options, C, R, Linear);
            if (SparedNames.count(TileName(Options, C, R, Linear++))) throw EFCreateError(Format(Message, {Path}));
            struct stat Tile;
            if (::lstat(Path.c_str(), &Tile) != 0) continue;
            for (const struct stat& S : SparedFiles)
                if (Tile.st_dev == S.st_dev && Tile.st_ino == S.st_ino) throw EFCreateError(Format(Message, {Path}));
        }
}

std::string ZeroFill(int Number, int Digits) {
    std::string S = std::to_string(Number);
    if (S.size() < size_t(Digits)) S.insert(S.begin(), size_t(Digits) - S.size(), '0');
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
    const bool Linear = Options.Numbering == TNumbering::Linear;
    int Digits = Options.Digits;
    // Names sort in tile order when every number is as wide as the largest.
    if (Digits == TExportOptions::AutoDigits)
        Digits = int(std::to_string(Linear ? Options.Columns * Options.Rows - 1
                                           : std::max(Options.Columns, Options.Rows) - 1).size());
    if (Linear) {
        Name += ZeroFill(LinearIndex, Digits);
    } else {
        Name += ZeroFill(Column, Digits);
        Name += '_';
        Name += ZeroFill(Row, Digits);
    }
    Name += Options.Writer->Extension;
    return Name;
}

bool IsTileName(const TExportOptions& Options, const std::string& Name, bool CountKnown) {
    const std::string Start = (Options.CustomPrefix ? Options.PrefixText : PicturePrefix(Options.PictureFileName)) + '_';
    const std::string& End = Options.Writer->Extension;
    if (Name.size() <= Start.size() + End.size() || Name.compare(0, Start.size(), Start) != 0 ||
        Name.compare(Name.size() - End.size(), End.size(), End) != 0)
        return false;
    const std::string Middle = Name.substr(Start.size(), Name.size() - Start.size() - End.size());
    const bool Linear = Options.Numbering == TNumbering::Linear;
    const size_t Sep = Linear ? std::string::npos : Middle.find('_');
    if (!Linear && Sep == std::string::npos) return false;
    const std::string First = Middle.substr(0, Sep), Second = Linear ? "0" : Middle.substr(Sep + 1);
    for (const std::string* D : {&First, &Second})
        if (D->empty() || D->size() > 9 || D->find_first_not_of("0123456789") != std::string::npos) return false;
    const int A = std::stoi(First), B = std::stoi(Second);
    if (CountKnown) {
        const int Columns = std::max(1, Options.Columns);
        if (Linear ? A >= Options.Columns * Options.Rows : A >= Options.Columns || B >= Options.Rows) return false;
        return Name == (Linear ? TileName(Options, A % Columns, A / Columns, A) : TileName(Options, A, B, B * Columns + A));
    }
    // By tile size: any count up to the most tiles a side, the numbers as wide as they are written.
    const int Most = MostTilesBySize;
    const int Width = Options.Digits == TExportOptions::AutoDigits ? int(First.size()) : Options.Digits;
    if (Linear ? A >= Most * Most : A >= Most || B >= Most) return false;
    return First == ZeroFill(A, Width) && (Linear || Second == ZeroFill(B, Width));
}

std::string TilePath(const TExportOptions& Options, int Column, int Row, int LinearIndex) {
    const std::string Path = Options.OutputFolder + TileName(Options, Column, Row, LinearIndex);
    // A typed prefix must not lead the tiles out of the picture's folder; "." or ".." only begins a
    // file name there.
    if (Options.CustomPrefix && Options.PrefixText.find('/') != std::string::npos)
        throw EFCreateError(Format(SFCreateError, {Path}));
    return Path;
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

}  // namespace

int ExportTiles(const TBitmap& WorkingBitmap, const TExportOptions& Options, const TTileProgressEvent& OnTile,
                int Jobs) {
    TReadyRows Working(WorkingBitmap);
    return ExportTilesWith(Working, Options, WriterEncoder(Options), OnTile, Jobs);
}

int ExportTiles(TWorkingRows& Working, const TExportOptions& Options, const TTileProgressEvent& OnTile, int Jobs) {
    return ExportTilesWith(Working, Options, WriterEncoder(Options), OnTile, Jobs);
}

int ExportTilesWith(const TBitmap& WorkingBitmap, const TExportOptions& Options, const TTileEncoder& Encode,
                    const TTileProgressEvent& OnTile, int Jobs) {
    TReadyRows Working(WorkingBitmap);
    return ExportTilesWith(Working, Options, Encode, OnTile, Jobs);
}

namespace {

void ExportTilesOneByOne(const TBitmap& WorkingBitmap, const TExportOptions& Options, const TTileGrid& Grid,
                         const TTileEncoder& Encode, const TTileProgressEvent& OnTile, TTileSink& Sink) {
    const int Total = Grid.Count();
    TBitmap Tile(Grid.TileWidth, Grid.TileHeight, pf24bit);
    int Linear = 0;
    for (int R = 0; R < Grid.Rows; ++R) {
        for (int C = 0; C < Grid.Columns; ++C) {
            const TRect Cell = Grid.Tile(C, R);
            const std::string Path = TilePath(Options, C, R, Linear);
            const bool Skipped = Options.SkipUniform && OneColour(WorkingBitmap, Cell);
            if (!Skipped) {
                CutTile(WorkingBitmap, Cell, Tile);
                Encode(Tile, Linear, Sink.Begin(Path));
                Sink.Commit();
            }
            ++Linear;
            if (OnTile) OnTile(TTileProgress{Linear, Total, Path, Skipped});
        }
    }
}

int ExportTilesOnGrid(TWorkingRows& Working, const TExportOptions& Asked, const TTileGrid& Grid,
                      const TTileEncoder& Encode, const TTileProgressEvent& OnTile, int Jobs) {
    if (auto Refusal = CheckTileGrid(Grid)) throw Exception(*Refusal);
    const TExportOptions Options = OnGrid(Asked, Grid);
    CheckPictureSpared(Options);
    try {
        Jobs = ExportJobs(Grid, Jobs);
        TFileTileSink Files(Options.CreateFolder ? Options.OutputFolder : std::string());
        TTileSink& Sink = Options.Sink ? *Options.Sink : Files;
        if (Jobs > 1)
            if (const int Served = ExportTilesInParallel(Working, Options, Grid, Encode, OnTile, Jobs, Sink))
                return Served;
        ExportTilesOneByOne(Working.WaitRows(Working.Height()), Options, Grid, Encode, OnTile, Sink);
        return 1;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(Format(SOutOfMemoryForPicture, {Options.PictureFileName,
                                                           std::to_string(Working.Width()),
                                                           std::to_string(Working.Height())}));
    }
}

}  // namespace

int ExportTilesWith(TWorkingRows& Working, const TExportOptions& Asked, const TTileEncoder& Encode,
                    const TTileProgressEvent& OnTile, int Jobs) {
    return ExportTilesOnGrid(Working, Asked, ExportGrid(Asked, Working.Width(), Working.Height()), Encode, OnTile,
                             Jobs);
}

int ExportTiles(TWorkingRows& Working, const TExportOptions& Asked, const TTileGrid& Grid,
                const TTileProgressEvent& OnTile, int Jobs) {
    return ExportTilesOnGrid(Working, Asked, Grid, WriterEncoder(Asked), OnTile, Jobs);
}

}  // namespace q
