// Cutting the working image into a grid of equal tiles and writing each tile with the chosen writer.
// Shared by the window and the command line: the checks, the names and the writing loop.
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
#include "tiles/Grid.h"

namespace q {

enum class TNumbering { Linear, ColumnRow };

inline constexpr const char* SSingleHole = "Une quadrillette à un seul trou ?";
inline constexpr const char* SNothingToCut = "Pas d'image à mouliner...";
// A picture without pixels cannot be cut; it is refused when loaded.
inline constexpr const char* SEmptyPicture = "Cette image est vide (largeur ou hauteur nulle) : rien à découper.";
inline constexpr const char* STileIsPicture = "Impossible de créer le fichier %s : c'est l'image à découper";
inline constexpr const char* STileIsOtherPicture = "Impossible de créer le fichier %s : c'est une autre image à découper";
inline constexpr const char* SPrefixLeavesFolder = "Le préfixe ne peut pas contenir « / » : les tuiles quitteraient leur dossier.";
inline constexpr const char* SFolderCreateError = "Impossible de créer le dossier %s : %s";
inline constexpr const char* SOutOfMemoryForPicture = "Mémoire insuffisante pour l'image %s de %d × %d pixels";
inline constexpr const char* SOutOfMemoryForFile = "Mémoire insuffisante pour l'image %s";

// Where the tiles go. Each tile is begun, written and committed in turn; a tile begun and not
// committed leaves nothing.
class TTileSink {
public:
    virtual ~TTileSink() = default;
    // The stream of the tile named Path; raises when it cannot be created.
    virtual TStream& Begin(const std::string& Path) = 0;
    // Puts the tile begun last in place.
    virtual void Commit() = 0;
};

// Tiles as files, each written whole or not at all.
class TFileTileSink final : public TTileSink {
public:
    // Folder, when given, is created with its parents before the first tile, not before: a
    // picture that fails to load leaves no folder behind. The first tile's folder is locked
    // against other runs from then on (SFolderBusy when one holds it).
    explicit TFileTileSink(std::string Folder = {}) : FFolder(std::move(Folder)) {}
    TStream& Begin(const std::string& Path) override;
    void Commit() override;

private:
    std::string FFolder;
    std::unique_ptr<TFolderLock> FLock;
    std::unique_ptr<TSafeFileStream> FFile;
};

// Tiles kept in memory, by name in writing order: for tests, fuzzing and benchmarks.
class TMemoryTileSink final : public TTileSink {
public:
    TStream& Begin(const std::string& Path) override;
    void Commit() override;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Tiles() const { return FTiles; }

private:
    std::string FPath;
    TMemoryStream FCurrent;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> FTiles;
};

struct TExportOptions {
    // Numbers have at least this many digits; AutoDigits gives every number the largest one's.
    static constexpr TTileSetting DigitsRange{1, 9, 2};
    static constexpr int AutoDigits = 0;

    int Columns = 1;
    int Rows = 1;
    int TileWidth = 0;               // with TileHeight, when set: as many tiles of that size as fit
    int TileHeight = 0;
    TOverlap OverlapX;               // the gutter between neighbouring tiles, across and down
    TOverlap OverlapY;
    bool SkipUniform = false;        // true: a tile of one colour is not written; the others keep their numbers
    int Digits = DigitsRange.Default;
    bool CustomPrefix = false;       // true: PrefixText; false: the picture's name
    std::string PrefixText = "Image";
    TNumbering Numbering = TNumbering::Linear;
    const TTileWriter* Writer = &DefaultTileWriter();  // an entry of GetTileWriters()
    TTileWriterOptions WriterOptions;
    std::string PictureFileName;     // the file last chosen: gives the prefix when it is not custom
    std::string OutputFolder;        // ends with "/"
    bool CreateFolder = false;       // true: OutputFolder and its parents are made when missing
    TTileSink* Sink = nullptr;       // files in OutputFolder when none is given
};

// The checks that come before the options: the 1 x 1 grid first, then a missing picture.
std::optional<std::string> CheckGrid(int Columns, int Rows, bool PictureLoaded);
// The check after the options: a custom prefix with an empty text.
std::optional<std::string> CheckPrefix(const TExportOptions& Options);
// A custom prefix holding "/", which would lead the tiles out of their folder.
std::optional<std::string> CheckPrefixFolder(const TExportOptions& Options);
// A grid finer than the picture of Width x Height, whose tiles would hold no pixel.
std::optional<std::string> CheckTileSize(int Columns, int Rows, int Width, int Height);
// The grid the options lay over a picture of Width x Height: by tile size when one is set.
TTileGrid ExportGrid(const TExportOptions& Options, int Width, int Height);
// The options with Grid's columns and rows, which the tiles' names count. The tile size and the
// gutters stay as asked, so that ExportGrid lays the same grid again: written back in pixels, a
// tile size would lay as many tiles as fit (more than asked by count where the picture does not
// divide evenly) and gutters in percent would round differently.
TExportOptions OnGrid(const TExportOptions& Options, const TTileGrid& Grid);
// How many tiles an export of Grid prepares at once when asked for Jobs (0: one per core).
int ExportJobs(const TTileGrid& Grid, int Jobs);
// Raises STileIsPicture when a tile name is the picture file itself, under any path or hard link;
// a link named like a tile is replaced, not followed, so it is no danger.
void CheckPictureSpared(const TExportOptions& Options);
// Raises Message (naming the tile) when a tile name is one of Files, by its name (a link sitting
// at a tile's name) or as the same file (a hard link); Options are on their grid.
void CheckFilesSpared(const TExportOptions& Options, const std::vector<std::string>& Files, const char* Message);

// Path with its folder made absolute and resolved, its last name kept as it is: two paths name
// the same entry of a folder when these agree, whatever the entry is (a link is not followed).
std::string EntryName(const std::string& Path);

// Whether every pixel of Cell, within a 24-bit bitmap, has the same colour: such a tile is not
// written with TExportOptions::SkipUniform.
bool OneColour(const TBitmap& Bitmap, const TRect& Cell);

// Which tiles of Grid over Picture are of one colour, in writing order.
std::vector<bool> UniformTiles(const TBitmap& Picture, const TTileGrid& Grid);

// With 2 digits: "7" -> "07", "42" -> "42", "105" -> "105".
std::string ZeroFill(int Number, int Digits = TExportOptions::DigitsRange.Default);
// The picture's name without folder and without everything from its last ".".
std::string PicturePrefix(const std::string& PictureFileName);
// File name (without folder) of tile (Column, Row), LinearIndex being its place in writing order.
std::string TileName(const TExportOptions& Options, int Column, int Row, int LinearIndex);
// Whether Name is the name of one of the tiles laid with Options: exactly when their columns and
// rows are known, or of any grid of up to MostTilesBySize tiles a side when they are not (by tile
// size, before the picture is read).
bool IsTileName(const TExportOptions& Options, const std::string& Name, bool CountKnown);
// Full path of a tile; raises EFCreateError for a custom prefix that would leave the folder.
std::string TilePath(const TExportOptions& Options, int Column, int Row, int LinearIndex);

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

// Writes every tile, row by row and left to right, into Options.OutputFolder. A grid finer than
// the picture, or a tile name that is the picture, is refused before any file is written. Each
// file is written whole or not at all. The first failing tile ends the export with its error;
// the tiles before it stay. With more than one job the
// tiles are cut and encoded on that many threads while the calling thread writes the files in
// order, so the files, their order, the progress calls and any failure are those of one job.
// Jobs 0 takes DefaultExportJobs(). Returns how many tiles were prepared at once.
int ExportTiles(const TBitmap& WorkingBitmap, const TExportOptions& Options,
                const TTileProgressEvent& OnTile = nullptr, int Jobs = 0);
// The same export from rows that may still be arriving: no file is written before every row is
// final, so a picture that fails to load writes nothing and raises its own error.
int ExportTiles(TWorkingRows& Working, const TExportOptions& Options, const TTileProgressEvent& OnTile = nullptr,
                int Jobs = 0);
// The same export on a grid the caller has laid over this picture with ExportGrid (and may have
// reported, listed or described), so that the tiles cut are those of that very grid.
int ExportTiles(TWorkingRows& Working, const TExportOptions& Options, const TTileGrid& Grid,
                const TTileProgressEvent& OnTile = nullptr, int Jobs = 0);
// The same export with any tile encoder (ExportTiles gives the options' writer and its options).
int ExportTilesWith(const TBitmap& WorkingBitmap, const TExportOptions& Options, const TTileEncoder& Encode,
                    const TTileProgressEvent& OnTile, int Jobs);
int ExportTilesWith(TWorkingRows& Working, const TExportOptions& Options, const TTileEncoder& Encode,
                    const TTileProgressEvent& OnTile, int Jobs);

}  // namespace q
