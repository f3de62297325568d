// Writing the tiles of a plan: one loop writes the files in order, from a source that prepares
// them (the working image on one thread or several, or a JPEG's compressed data).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/TileWriters.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"
#include "platform/TempFiles.h"
#include "platform/Text.h"
#include "tiles/Plan.h"

namespace q {

inline constexpr TText SFolderCreateError{N_("Cannot create the folder %s: %s")};
inline constexpr TText SOutOfMemoryForPicture{N_("Out of memory for the picture %s of %d × %d pixels")};
inline constexpr TText SOutOfMemoryForFile{N_("Out of memory for the picture %s")};

// One tile's file being written: dropped without a commit, it leaves nothing.
class TTileOutput {
public:
    virtual ~TTileOutput() = default;
    virtual TStream& Stream() = 0;
    // Puts the tile in place.
    virtual void Commit() = 0;
};

// Where the tiles go. Several tiles may be open at once (a picture read row by row fills a row
// of tiles together); each is committed in writing order.
class TTileSink {
public:
    virtual ~TTileSink() = default;
    // The file of the tile named Path; raises when it cannot be created.
    virtual std::unique_ptr<TTileOutput> Begin(const std::string& Path) = 0;
};

// Tiles as files, each written whole or not at all.
class TFileTileSink final : public TTileSink {
public:
    // Folder, when given, is created with its parents before the first tile, not before: a
    // picture that fails to load leaves no folder behind. The first tile's folder is locked
    // against other runs from then on (SFolderBusy when one holds it).
    explicit TFileTileSink(std::string Folder = {}) : FFolder(std::move(Folder)) {}
    std::unique_ptr<TTileOutput> Begin(const std::string& Path) override;

private:
    std::string FFolder;
    std::unique_ptr<TFolderLock> FLock;
};

// Tiles kept in memory, by name in writing order: for tests, fuzzing and benchmarks.
class TMemoryTileSink final : public TTileSink {
public:
    std::unique_ptr<TTileOutput> Begin(const std::string& Path) override;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Tiles() const { return FTiles; }

private:
    std::vector<std::pair<std::string, std::vector<uint8_t>>> FTiles;
};

// How many tiles an export of Grid prepares at once when asked for Jobs (0: one per core).
int ExportJobs(const TTileGrid& Grid, int Jobs);
// Whether every pixel of Cell, within a 24-bit bitmap, has the same colour: such a tile is not
// written with TExportOptions::SkipUniform.
bool OneColour(const TBitmap& Bitmap, const TRect& Cell);

// Which tiles of Grid over Picture are of one colour, in writing order.
std::vector<bool> UniformTiles(const TBitmap& Picture, const TTileGrid& Grid);

struct TTileProgress {
    int Done;      // tiles written or skipped so far
    int Total;
    const std::string& FileName;  // the tile just written, or skipped
    bool Skipped = false;         // of one colour, not written (TExportOptions::SkipUniform)
};
using TTileProgressEvent = std::function<void(const TTileProgress&)>;

// Writes one tile into Stream; Index is the tile's place in writing order.
using TTileEncoder = std::function<void(const TBitmap& Tile, int Index, TStream& Stream)>;

// The number of threads an export uses when given 0 jobs: one per core.
int DefaultExportJobs();

// The working image as an export reads it: its size at once, its rows once they are final, so
// that tiles can be cut from the top of a picture still being decoded.
class TWorkingRows {
public:
    virtual ~TWorkingRows() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Waits until the top Rows rows are final and hands over the bitmap holding them; raises the
    // error that stopped the picture from loading. Asked for every row, it answers once the
    // picture has loaded without error.
    virtual const TBitmap& WaitRows(int Rows) = 0;
};

// A bitmap already whole.
class TReadyRows final : public TWorkingRows {
public:
    explicit TReadyRows(const TBitmap& Bitmap) : FBitmap(Bitmap) {}
    int Width() const override { return FBitmap.Width(); }
    int Height() const override { return FBitmap.Height(); }
    const TBitmap& WaitRows(int) override { return FBitmap; }

private:
    const TBitmap& FBitmap;
};

// Hands the tiles of a plan to the writer, which takes them in writing order.
class TTileSource {
public:
    virtual ~TTileSource() = default;
    // Waits for tile Index and gives its file, written, for the writer to commit; null when the
    // tile has no file (of one colour, skipped). Raises what stopped the tile being cut or
    // encoded: the tile's file, if begun, is then dropped. A source may begin the files of later
    // tiles through Sink before they are asked for.
    virtual std::unique_ptr<TTileOutput> Take(int Index, const std::string& Path, TTileSink& Sink) = 0;
};

// A source that prepares one tile at a time and writes it once asked: a failed cut comes before
// the tile's file is created, a failed encoding after, as when a tile is encoded straight into
// its file.
class TPreparedTileSource : public TTileSource {
public:
    std::unique_ptr<TTileOutput> Take(int Index, const std::string& Path, TTileSink& Sink) final;

protected:
    // Waits for tile Index; answers whether it has a file, or raises what stopped it being cut.
    virtual bool Prepare(int Index) = 0;
    // Writes tile Index, prepared, into its file's Stream, or raises what stopped its encoding.
    virtual void Write(int Index, TStream& Stream) = 0;
};

// The one loop that writes a plan's tiles: row by row and left to right into the plan's folder
// (or its sink), each file whole or not at all, the progress told after each tile. The first
// failing tile ends it with its error; the tiles before it stay.
void WriteTiles(const TTilePlan& Plan, TTileSource& Source, const TTileProgressEvent& OnTile);

// Writes every tile of Plan cut from the working image. No file is written before every row is
// final, so a picture that fails to load writes nothing and raises its own error. With more than
// one job the tiles are cut and encoded on that many threads, so the files, their order, the
// progress calls and any failure are those of one job. Jobs 0 takes DefaultExportJobs(). Returns
// how many tiles were prepared at once.
int ExportTiles(TWorkingRows& Working, const TTilePlan& Plan, const TTileProgressEvent& OnTile = nullptr, int Jobs = 0);
// The same export with any tile encoder (ExportTiles gives the options' writer and its options).
int ExportTilesWith(TWorkingRows& Working, const TTilePlan& Plan, const TTileEncoder& Encode,
                    const TTileProgressEvent& OnTile, int Jobs);
// Plans Options over a whole bitmap and writes its tiles: for tests, fuzzing and benchmarks.
int ExportTiles(const TBitmap& Picture, const TExportOptions& Options, const TTileProgressEvent& OnTile = nullptr,
                int Jobs = 0);

}  // namespace q
