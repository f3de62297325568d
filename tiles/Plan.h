// What an export will write, laid once over the picture: the options, the grid, every tile's name
// and rectangle, the pixels left out, and every refusal of what was asked before anything is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/TileWriters.h"
#include "platform/Exceptions.h"
#include "tiles/Grid.h"

namespace q {

enum class TNumbering { Linear, ColumnRow };

inline constexpr TText SSingleHole{N_("A grid with a single hole?")};
inline constexpr TText SNothingToCut{N_("No picture to cut...")};
// A picture without pixels cannot be cut; it is refused when loaded.
inline constexpr TText SEmptyPicture{N_("This picture is empty (zero width or height): nothing to cut.")};
inline constexpr TText STileIsPicture{N_("Cannot create the file %s: it is the picture being cut")};
inline constexpr TText STileIsOtherPicture{N_("Cannot create the file %s: it is another picture to cut")};
inline constexpr TText SPrefixLeavesFolder{N_("The prefix cannot contain “/”: the tiles would leave their folder.")};

// Every refusal of what was asked, found before anything is written: the message says what and why.
Q_EXCEPTION_CLASS(ERefusal, Exception)

class TTileSink;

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

    // Whether the grid is laid by tile size, as many tiles as fit, rather than by count.
    bool BySize() const { return TileWidth > 0 && TileHeight > 0; }
};

// The checks that come before the options: the 1 x 1 grid first, then a missing picture.
void CheckGrid(int Columns, int Rows, bool PictureLoaded);
// The checks of the options alone: a custom prefix with an empty text, or holding "/", which would
// lead the tiles out of their folder.
void CheckPrefix(const TExportOptions& Options);
void CheckPrefixFolder(const TExportOptions& Options);
// The grid the options lay over a picture of Width x Height: by tile size when one is set.
TTileGrid ExportGrid(const TExportOptions& Options, int Width, int Height);
// The options with Grid's columns and rows, which the tiles' names count. The tile size and the
// gutters stay as asked, so that ExportGrid lays the same grid again: written back in pixels, a
// tile size would lay as many tiles as fit (more than asked by count where the picture does not
// divide evenly) and gutters in percent would round differently.
TExportOptions OnGrid(const TExportOptions& Options, const TTileGrid& Grid);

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

// Path with its folder made absolute and resolved, its last name kept as it is: two paths name
// the same entry of a folder when these agree, whatever the entry is (a link is not followed).
std::string EntryName(const std::string& Path);
// Folder (ending with "/") made absolute and resolved the same way, still ending with "/": an
// entry is in it when its EntryName begins with this.
std::string FolderEntry(const std::string& Folder);

// The tiles of one export, in writing order: what the cut, the dry run, the manifest, the closing
// line and the window all read.
struct TTilePlan {
    TExportOptions Options;  // on Grid: its columns and rows count the names
    TTileGrid Grid;

    int Count() const { return Grid.Count(); }
    int Column(int Index) const { return Index % Grid.Columns; }
    int Row(int Index) const { return Index / Grid.Columns; }
    TRect Tile(int Index) const { return Grid.Tile(Column(Index), Row(Index)); }
    std::string Name(int Index) const { return TileName(Options, Column(Index), Row(Index), Index); }
    std::string Path(int Index) const { return TilePath(Options, Column(Index), Row(Index), Index); }
};

// What a line saying Grid adds when pixels fill no tile: "; 2 columns and 1 row of pixels left
// out", empty when every pixel lies in a tile.
std::string LeftOutSuffix(const TTileGrid& Grid);

// Lays the grid Options ask for over a picture of Width x Height, snapped to blocks of BlockWidth x
// BlockHeight when larger than 1 (the lossless cut), and refuses it (ERefusal) for an empty or
// "/" prefix, a grid with an empty tile, no tile, too many tiles or neighbours sharing a whole
// tile, or a tile named like the picture (Options.PictureFileName, when set) or one of
// OtherPictures: by its name (a link sitting at a tile's name) or as the same file (a hard link).
TTilePlan PlanTiles(const TExportOptions& Options, int Width, int Height,
                    const std::vector<std::string>& OtherPictures = {}, int BlockWidth = 1, int BlockHeight = 1);

}  // namespace q
