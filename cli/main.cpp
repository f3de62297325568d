// quadrillette-cli: the tile cutter without the window. Loads each picture as the window does,
// lays the grid over it and writes the tiles with the shared export, or lists them.
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Progress.h"
#include "platform/Exceptions.h"
#include "platform/PixelBuffer.h"
#include "tiles/Export.h"
#include "tiles/ExportLossless.h"
#include "tiles/Manifest.h"
#include "tiles/WorkingImage.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

constexpr const char* SManifestIsTile = "Impossible de créer le fichier %s : c'est une tuile à écrire";
constexpr const char* SManifestNotWritten = "manifeste %s non écrit : une image n'a pas été découpée";

std::string Plural(int N, const char* Word) { return std::to_string(N) + " " + Word + (N > 1 ? "s" : ""); }

// "24 tuiles de 100 × 100 écrites dans d/ (2 à la fois) ; 40 colonnes et 81 rangées de pixels
// laissées de côté": the last columns and rows that fill no tile are said, not silently dropped.
std::string Closing(const TTileGrid& Grid, const std::string& Folder, int Jobs, bool Written, int Skipped) {
    // The tiles of one colour get no file: the count is of the files written, or to be written.
    const int Total = Grid.Count() - Skipped;
    std::string Line = Plural(Total, "tuile") + " de " + std::to_string(Grid.TileWidth) + " × " +
                       std::to_string(Grid.TileHeight) + " " +
                       (Grid.OverlapX != 0 || Grid.OverlapY != 0
                            ? "(chevauchement de " + std::to_string(Grid.OverlapX) + " × " +
                                  std::to_string(Grid.OverlapY) + ") "
                            : std::string()) +
                       (Written ? std::string("écrite") + (Total > 1 ? "s" : "") : std::string("à écrire")) + " dans " +
                       Folder + " (" + std::to_string(Jobs) + " à la fois)";
    if (Grid.BlockWidth > 1 || Grid.BlockHeight > 1)
        Line += " ; grille calée sur les blocs de " + std::to_string(Grid.BlockWidth) + " × " +
                std::to_string(Grid.BlockHeight) + " pixels de l'image";
    if (Skipped > 0)
        Line += " ; " + Plural(Skipped, "tuile") + " d'une seule couleur " + (Skipped > 1 ? "sautées" : "sautée");
    const int Columns = Grid.LeftOutColumns(), Rows = Grid.LeftOutRows();
    if (Columns == 0 && Rows == 0) return Line;
    Line += " ; ";
    if (Columns > 0) Line += Plural(Columns, "colonne");
    if (Columns > 0 && Rows > 0) Line += " et ";
    if (Rows > 0) Line += Plural(Rows, "rangée");
    Line += " de pixels laissée";
    if (Columns + Rows > 1) Line += "s";
    return Line + " de côté";
}

void ListTiles(const TExportOptions& Options, const TTileGrid& Grid, const std::vector<bool>& Skipped) {
    int Linear = 0;
    for (int R = 0; R < Grid.Rows; ++R)
        for (int C = 0; C < Grid.Columns; ++C) {
            const TRect T = Grid.Tile(C, R);
            std::printf("%s\t%d,%d %d×%d%s\n", TilePath(Options, C, R, Linear).c_str(), T.Left, T.Top, T.Width(),
                        T.Height(), Skipped[size_t(Linear)] ? "\tsautée" : "");
            ++Linear;
        }
}

// A manifest named like one of the picture's tiles would replace that tile once written.
void CheckManifestSparesTiles(const std::string& Manifest, const TExportOptions& Options, const TTileGrid& Grid) {
    if (Manifest.empty()) return;
    std::error_code Error;
    const fs::path Target = fs::weakly_canonical(Manifest, Error);
    const fs::path Folder = fs::weakly_canonical(fs::path(Options.OutputFolder) / "tile", Error).parent_path();
    if (Error || Target.parent_path() != Folder) return;
    for (int I = 0; I < Grid.Count(); ++I)
        if (Target.filename() == TileName(Options, I % Grid.Columns, I / Grid.Columns, I))
            throw EFCreateError(Format(SManifestIsTile, {Manifest}));
}

// Cuts one picture and answers its manifest entry; raises the system's message on failure.
nlohmann::ordered_json Cut(const TArgs& A, const std::string& Picture, TProgressLine* Progress) {
    TExportOptions Asked = PictureOptions(A, Picture);
    // A lossless cut reads the compressed picture and never decodes it, unless tiles of one
    // colour are to be skipped; otherwise the tiles of the top rows are cut while the rest of the
    // picture is still decoding.
    std::optional<TLosslessPicture> Compressed;
    std::optional<TWorkingImageLoad> Working;
    TTileGrid Grid;
    if (A.Lossless) {
        Compressed = ReadLosslessPicture(Picture, A.Orientation);
        Grid = LosslessGrid(Asked, *Compressed);
    } else {
        Working.emplace(Picture, nullptr, TLoadThread::Background, A.Orientation);
        if (A.KeepMetadata) Asked.WriterOptions.Metadata = std::make_shared<const TPictureMetadata>(Working->Metadata());
        Grid = ExportGrid(Asked, Working->Width(), Working->Height());
    }
    if (auto Refusal = CheckTileGrid(Grid)) throw Exception(*Refusal);
    const TExportOptions Options = OnGrid(Asked, Grid);
    // A tile named like a picture of the batch still to be cut, or already cut, would overwrite it.
    std::vector<std::string> Others;
    for (const std::string& P : A.Pictures)
        if (P != Picture) Others.push_back(P);
    CheckFilesSpared(Options, Others, STileIsOtherPicture);
    CheckManifestSparesTiles(A.Manifest, Options, Grid);
    // Which tiles are of one colour and not written, in writing order.
    std::vector<bool> Skipped(size_t(Grid.Count()));
    const TTileProgressEvent OnTile = [&](const TTileProgress& P) {
        Skipped[size_t(P.Done - 1)] = P.Skipped;
        if (Progress) Progress->Show(P);
    };
    // The compressed data is cut in one pass on one thread.
    int Jobs = 1;
    if (A.DryRun) {
        if (Compressed) {
            if (Options.SkipUniform) Skipped = LosslessUniformTiles(*Compressed, Grid);
        } else {
            const TBitmap& Whole = Working->WaitRows(Working->Height());
            if (Options.SkipUniform) Skipped = UniformTiles(Whole, Grid);
            Jobs = ExportJobs(Grid, A.Jobs);
        }
        if (!A.Json) ListTiles(Options, Grid, Skipped);
    } else if (Compressed) {
        ExportLosslessTiles(*Compressed, Options, Grid,
                            Options.SkipUniform ? LosslessUniformTiles(*Compressed, Grid) : std::vector<bool>(), OnTile);
    } else {
        Jobs = ExportTiles(*Working, Asked, Grid, OnTile, A.Jobs);
    }
    const int SkippedCount = int(std::count(Skipped.begin(), Skipped.end(), true));
    if (!A.Quiet && !A.Json)
        std::printf("%s\n", Closing(Grid, Options.OutputFolder, Jobs, !A.DryRun, SkippedCount).c_str());
    return PictureManifest(Options, Grid, Skipped);
}

}  // namespace

int main(int Argc, char** Argv) {
    BlockResizeSignal();
    // The system's reasons for failures come in the user's language; numbers stay as they are.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    KeepFreedMemory();
    const TArgs Args = ParseArgs(Argc, Argv);
    std::unique_ptr<TProgressLine> Progress;
    if (!Args.Quiet && !Args.DryRun && isatty(STDERR_FILENO)) Progress = std::make_unique<TProgressLine>(STDERR_FILENO);
    int Status = 0;
    std::vector<nlohmann::ordered_json> Manifest;
    for (const std::string& Picture : Args.Pictures) {
        std::string Failure;
        try {
            Manifest.push_back(Cut(Args, Picture, Progress.get()));
        } catch (const std::bad_alloc&) {
            Failure = Format(SOutOfMemoryForFile, {Picture});
        } catch (const std::exception& E) {
            Failure = E.what();
        }
        if (Failure.empty()) continue;
        if (Progress) Progress->Clear();
        if (Args.Pictures.size() > 1) std::fprintf(stderr, "quadrillette-cli : %s : %s\n", Picture.c_str(), Failure.c_str());
        else std::fprintf(stderr, "quadrillette-cli : %s\n", Failure.c_str());
        Status = 1;
    }
    // A manifest tells a whole run: after a failure none is written, and an earlier one stays.
    if (Status != 0) {
        if (!Args.Manifest.empty()) std::fprintf(stderr, "quadrillette-cli : %s\n", Format(SManifestNotWritten, {Args.Manifest}).c_str());
        return Status;
    }
    try {
        if (Args.Json) std::fputs(ManifestText(Manifest).c_str(), stdout);
        if (!Args.Manifest.empty()) {
            const std::string Text = ManifestText(Manifest);
            TSafeFileStream File(Args.Manifest);
            File.WriteBuffer(Text.data(), Text.size());
            File.Commit();
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "quadrillette-cli : %s\n", E.what());
        return 1;
    }
    return Status;
}
