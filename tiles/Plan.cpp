// The plan of an export: the grid laid once, the tiles' names, and every refusal before writing.
// Names are compared as written, their folders resolved: a link at a tile's name is that tile.
#include "tiles/Plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace q {

void CheckGrid(int Columns, int Rows, bool PictureLoaded) {
    if (Columns == 1 && Rows == 1) throw ERefusal(SSingleHole);
    if (!PictureLoaded) throw ERefusal(SNothingToCut);
}

void CheckPrefix(const TExportOptions& Options) {
    if (Options.CustomPrefix && Options.PrefixText.empty()) throw ERefusal(SNothingToCut);
}

void CheckPrefixFolder(const TExportOptions& Options) {
    if (Options.CustomPrefix && Options.PrefixText.find('/') != std::string::npos) throw ERefusal(SPrefixLeavesFolder);
}

TTileGrid ExportGrid(const TExportOptions& Options, int Width, int Height) {
    if (Options.BySize())
        return GridBySize(Options.TileWidth, Options.TileHeight, Width, Height, Options.OverlapX, Options.OverlapY);
    return GridByCount(Options.Columns, Options.Rows, Width, Height, Options.OverlapX, Options.OverlapY);
}

TExportOptions OnGrid(const TExportOptions& Options, const TTileGrid& Grid) {
    TExportOptions O = Options;
    O.Columns = Grid.Columns;
    O.Rows = Grid.Rows;
    return O;
}

std::string EntryName(const std::string& Path) {
    namespace fs = std::filesystem;
    std::error_code Error;
    const fs::path Whole = fs::absolute(Path, Error);
    if (Error) return Path;
    const fs::path Folder = fs::weakly_canonical(Whole.parent_path(), Error);
    return Error ? Whole.string() : (Folder / Whole.filename()).string();
}

std::string FolderEntry(const std::string& Folder) {
    // The entry of a name within the folder, without that name.
    const std::string Entry = EntryName(Folder + "x");
    return Entry.substr(0, Entry.size() - 1);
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

namespace {

// Refuses (Message, naming the tile) a tile named like one of Files, by its name (a link sitting
// at a tile's name) or as the same file (a hard link).
void CheckFilesSpared(const TTilePlan& Plan, const std::vector<std::string>& Files, const char* Message) {
    // Only a file in the tiles' folder can be one of them by name; any can be by what it is.
    const std::string TileFolder = FolderEntry(Plan.Options.OutputFolder);
    std::set<std::string> SparedNames;
    std::vector<struct stat> SparedFiles;
    for (const std::string& File : Files) {
        if (File.empty()) continue;
        const std::string Entry = EntryName(File);
        if (Entry.compare(0, TileFolder.size(), TileFolder) == 0) SparedNames.insert(Entry.substr(TileFolder.size()));
        struct stat S;
        if (::stat(File.c_str(), &S) == 0) SparedFiles.push_back(S);
    }
    if (SparedNames.empty() && SparedFiles.empty()) return;
    for (int I = 0; I < Plan.Count(); ++I) {
        const std::string Path = Plan.Path(I);
        if (SparedNames.count(Plan.Name(I))) throw ERefusal(Format(Message, {Path}));
        struct stat Tile;
        if (::lstat(Path.c_str(), &Tile) != 0) continue;
        for (const struct stat& S : SparedFiles)
            if (Tile.st_dev == S.st_dev && Tile.st_ino == S.st_ino) throw ERefusal(Format(Message, {Path}));
    }
}

}  // namespace

TTilePlan PlanTiles(const TExportOptions& Options, int Width, int Height, const std::vector<std::string>& OtherPictures,
                    int BlockWidth, int BlockHeight) {
    CheckPrefix(Options);
    CheckPrefixFolder(Options);
    TTilePlan Plan;
    Plan.Grid = ExportGrid(Options, Width, Height);
    if (BlockWidth > 1 || BlockHeight > 1)
        Plan.Grid = SnapGrid(Plan.Grid, BlockWidth, BlockHeight, Options.BySize());
    if (auto Refusal = CheckTileGrid(Plan.Grid)) throw ERefusal(*Refusal);
    Plan.Options = OnGrid(Options, Plan.Grid);
    CheckFilesSpared(Plan, {Options.PictureFileName}, STileIsPicture);
    CheckFilesSpared(Plan, OtherPictures, STileIsOtherPicture);
    return Plan;
}

std::string LeftOutSuffix(const TTileGrid& Grid) {
    const int Columns = Grid.LeftOutColumns(), Rows = Grid.LeftOutRows();
    const std::string ColumnsLeft = Format(TranslatePlural("%s column", "%s columns", Columns), {std::to_string(Columns)});
    const std::string RowsLeft = Format(TranslatePlural("%s row", "%s rows", Rows), {std::to_string(Rows)});
    if (Columns > 0 && Rows > 0) return Format(Translate("; %s and %s of pixels left out"), {ColumnsLeft, RowsLeft});
    if (Columns > 0) return Format(TranslatePlural("; %s of pixels left out", "; %s of pixels left out", Columns), {ColumnsLeft});
    if (Rows > 0) return Format(TranslatePlural("; %s of pixels left out", "; %s of pixels left out", Rows), {RowsLeft});
    return {};
}

}  // namespace q
