// quadrillette-cli: the tile cutter without the window. Loads a picture as the window does,
// draws it into a white 24-bit working image and writes the tiles with the shared export.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "formats/TileWriters.h"
#include "platform/Exceptions.h"
#include "platform/PixelBuffer.h"
#include "tiles/Export.h"
#include "tiles/WorkingImage.h"

using namespace q;

namespace {

constexpr TTileSetting Quality = TTileWriterOptions::JpegQualityRange;

// The registered writers' names, the last one joined by Last.
std::string WriterNames(const std::string& Separator, const std::string& Last, bool MarkDefault) {
    const auto& Writers = GetTileWriters().Entries();
    std::string Names;
    for (size_t I = 0; I < Writers.size(); ++I) {
        if (I > 0) Names += I + 1 == Writers.size() ? Last : Separator;
        Names += Writers[I].Name;
        if (MarkDefault && &Writers[I] == &DefaultTileWriter()) Names += " (défaut)";
    }
    return Names;
}

std::string Usage() {
    return "usage : quadrillette-cli IMAGE... --grid CxR [--format " + WriterNames("|", "|", false) +
           "] [--quality " + std::to_string(Quality.Min) + "-" + std::to_string(Quality.Max) +
           "]\n"
           "                         [--prefix TEXTE] [--numbering linear|xy] [--output-dir DOSSIER]\n"
           "                         [--no-auto-orient] [--keep-metadata] [--jobs N] [--dry-run] [--quiet]\n"
           "        quadrillette-cli --help | --version\n";
}

std::string Help() {
    return "Quadrillette découpe une image en une grille de tuiles égales et enregistre chaque tuile\n"
           "dans un fichier image.\n\n"
           "  IMAGE...              image(s) à découper (bmp, jpg, jpeg, gif, png, ico), chacune avec\n"
           "                        les mêmes options\n"
           "  --grid CxR            C colonnes et R rangées, de 1 à 100 chacune (obligatoire)\n"
           "  --format F            format des tuiles : " + WriterNames(", ", " ou ", true) + "\n"
           "  --quality Q           qualité JPEG et WebP de " + std::to_string(Quality.Min) + " à " +
           std::to_string(Quality.Max) + " (défaut " + std::to_string(Quality.Default) + ") ; WebP sans perte à " +
           std::to_string(WebpLosslessQuality) + "\n"
           "  --prefix TEXTE        préfixe des noms de tuiles (défaut : le nom de l'image)\n"
           "  --numbering N         linear : image_00, image_01... (défaut) ; xy : image_colonne_rangée\n"
           "  --output-dir DOSSIER  dossier des tuiles (défaut : le dossier de l'image)\n"
           "  --no-auto-orient      découpe les pixels tels qu'ils sont enregistrés, sans redresser\n"
           "                        la photo selon son orientation EXIF\n"
           "  --keep-metadata       copie le profil de couleurs ICC et la résolution de l'image dans\n"
           "                        les tuiles JPEG et PNG\n"
           "  --jobs N              nombre de tuiles préparées en même temps, de 1 à 256\n"
           "                        (défaut : le nombre de cœurs) ; les fichiers sont toujours écrits\n"
           "                        dans l'ordre\n"
           "  --dry-run             liste les tuiles (nom et rectangle) sans rien écrire\n"
           "  --quiet               n'affiche que les erreurs\n"
           "  --help, --version     cette aide, la version\n\n"
           "Les dernières colonnes et rangées de pixels qui ne remplissent pas une tuile entière ne sont\n"
           "pas exportées. Les fichiers existants sont remplacés ; chaque tuile est écrite entière ou pas\n"
           "du tout. Une grille plus fine que l'image, ou une tuile qui porterait le nom de l'image, est\n"
           "refusée avant toute écriture.\n\n"
           "Exemples :\n"
           "  quadrillette-cli photo.jpg --grid 3x2\n"
           "  quadrillette-cli photo.jpg --grid 10x10 --format png --prefix carte --numbering xy\n"
           "  quadrillette-cli photo.jpg --grid 4x4 --format jpg --quality 92 --output-dir tuiles\n\n"
           "Code de sortie : 0 si toutes les images ont été découpées, 1 si l'une a échoué,\n"
           "2 pour une mauvaise utilisation.\n";
}

struct TArgs {
    std::vector<std::string> Pictures;
    int Columns = 0, Rows = 0;
    TExportOptions Options;
    std::optional<std::string> OutputDir;
    bool Quiet = false;
    bool DryRun = false;
    TLoadOrientation Orientation = TLoadOrientation::Apply;
    bool KeepMetadata = false;
    int Jobs = 0;  // 0: one per core
};

[[noreturn]] void UsageError(const std::string& Why) {
    std::cerr << "quadrillette-cli : " << Why << "\n" << Usage();
    std::exit(2);
}

std::optional<int> ParseCount(const std::string& S, int Min, int Max) {
    if (S.empty() || S.size() > 3 || S.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int V = std::stoi(S);
    if (V < Min || V > Max) return std::nullopt;
    return V;
}

TArgs ParseArgs(int Argc, char** Argv) {
    TArgs A;
    bool HaveGrid = false;
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        auto Value = [&]() -> std::string {
            if (I + 1 >= Argc) UsageError("valeur manquante après " + Arg);
            return Argv[++I];
        };
        if (Arg == "--help" || Arg == "-h") {
            std::cout << Usage() << "\n" << Help();
            std::exit(0);
        } else if (Arg == "--version") {
            std::cout << "quadrillette-cli " << QUADRILLETTE_VERSION << "\n";
            std::exit(0);
        } else if (Arg == "--grid") {
            const std::string V = Value();
            const size_t X = V.find_first_of("xX");
            std::optional<int> C, R;
            if (X != std::string::npos) C = ParseCount(V.substr(0, X), 1, 100), R = ParseCount(V.substr(X + 1), 1, 100);
            if (!C || !R) UsageError("--grid attend CxR, de 1 à 100 colonnes et rangées (par exemple 3x2)");
            A.Columns = *C;
            A.Rows = *R;
            HaveGrid = true;
        } else if (Arg == "--format") {
            const std::string V = Value();
            const TTileWriter* Writer = GetTileWriters().Find(V);
            if (!Writer) UsageError("format inconnu : " + V + " (" + WriterNames(", ", " ou ", false) + ")");
            A.Options.Writer = Writer;
        } else if (Arg == "--quality") {
            std::optional<int> Q = ParseCount(Value(), Quality.Min, Quality.Max);
            if (!Q) UsageError("--quality attend un nombre de " + std::to_string(Quality.Min) + " à " +
                               std::to_string(Quality.Max));
            A.Options.WriterOptions.JpegQuality = A.Options.WriterOptions.WebpQuality = *Q;
        } else if (Arg == "--prefix") {
            A.Options.CustomPrefix = true;
            A.Options.PrefixText = Value();
        } else if (Arg == "--numbering") {
            const std::string V = Value();
            if (V == "linear") A.Options.Numbering = TNumbering::Linear;
            else if (V == "xy") A.Options.Numbering = TNumbering::ColumnRow;
            else UsageError("numérotation inconnue : " + V + " (linear ou xy)");
        } else if (Arg == "--output-dir") {
            A.OutputDir = Value();
        } else if (Arg == "--no-auto-orient") {
            A.Orientation = TLoadOrientation::Keep;
        } else if (Arg == "--keep-metadata") {
            A.KeepMetadata = true;
        } else if (Arg == "--jobs" || Arg == "-j") {
            std::optional<int> J = ParseCount(Value(), 1, 256);
            if (!J) UsageError("--jobs attend un nombre de 1 à 256");
            A.Jobs = *J;
        } else if (Arg == "--quiet" || Arg == "-q") {
            A.Quiet = true;
        } else if (Arg == "--dry-run" || Arg == "-n") {
            A.DryRun = true;
        } else if (Arg.size() > 1 && Arg[0] == '-') {
            UsageError("option inconnue : " + Arg);
        } else {
            A.Pictures.push_back(Arg);
        }
    }
    if (A.Pictures.empty()) UsageError("image manquante");
    if (!HaveGrid) UsageError("--grid manquant");
    return A;
}

std::string FolderOf(const std::string& Path) {
    const size_t Sep = Path.find_last_of('/');
    return Sep == std::string::npos ? "./" : Path.substr(0, Sep + 1);
}

void DrawProgress(const TTileProgress& P) {
    const int Width = 30;
    const int Filled = P.Total ? P.Done * Width / P.Total : Width;
    std::string Name = P.FileName.substr(P.FileName.find_last_of('/') + 1);
    if (Name.size() > 40) Name = "..." + Name.substr(Name.size() - 37);
    std::fprintf(stderr, "\r[%s%s] %d/%d %-40s", std::string(size_t(Filled), '#').c_str(),
                 std::string(size_t(Width - Filled), '.').c_str(), P.Done, P.Total, Name.c_str());
    if (P.Done == P.Total) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void ListTiles(const TBitmap& Working, const TExportOptions& Options) {
    const int W = Working.Width() / Options.Columns, H = Working.Height() / Options.Rows;
    int Linear = 0;
    for (int R = 0; R < Options.Rows; ++R)
        for (int C = 0; C < Options.Columns; ++C)
            std::printf("%s\t%d,%d %d×%d\n", TilePath(Options, C, R, Linear++).c_str(), C * W, R * H, W, H);
}

// Cuts one picture; raises the system's message on failure.
void Cut(const TArgs& A, const std::string& Picture) {
    if (auto Message = CheckGrid(A.Columns, A.Rows, true)) throw Exception(*Message);
    TExportOptions Options = A.Options;
    Options.Columns = A.Columns;
    Options.Rows = A.Rows;
    Options.PictureFileName = Picture;
    Options.OutputFolder = A.OutputDir ? *A.OutputDir : FolderOf(Picture);
    if (!Options.OutputFolder.empty() && Options.OutputFolder.back() != '/') Options.OutputFolder += '/';
    if (auto Message = CheckPrefix(Options)) throw Exception(*Message);

    // The tiles of the top rows are cut while the rest of the picture is still decoding.
    TWorkingImageLoad Working(Picture, nullptr, TLoadThread::Background, A.Orientation);
    if (A.KeepMetadata) Options.WriterOptions.Metadata = std::make_shared<const TPictureMetadata>(Working.Metadata());
    if (auto Refusal = CheckTileSize(Options.Columns, Options.Rows, Working.Width(), Working.Height()))
        throw Exception(*Refusal);
    if (A.DryRun) {
        ListTiles(Working.WaitRows(Working.Height()), Options);
        return;
    }
    const bool ShowProgress = !A.Quiet && isatty(STDERR_FILENO);
    ExportTiles(Working, Options, ShowProgress ? TTileProgressEvent(DrawProgress) : nullptr, A.Jobs);
    if (!A.Quiet) {
        const int Total = Options.Columns * Options.Rows;
        std::printf("%d tuile%s de %d × %d écrite%s dans %s\n", Total, Total > 1 ? "s" : "",
                    Working.Width() / Options.Columns, Working.Height() / Options.Rows, Total > 1 ? "s" : "",
                    Options.OutputFolder.c_str());
    }
}

}  // namespace

int main(int Argc, char** Argv) {
    // The system's reasons for failures come in the user's language; numbers stay as they are.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    KeepFreedMemory();
    const TArgs Args = ParseArgs(Argc, Argv);
    int Status = 0;
    for (const std::string& Picture : Args.Pictures) {
        std::string Failure;
        try {
            Cut(Args, Picture);
        } catch (const std::bad_alloc&) {
            Failure = Format(SOutOfMemoryForFile, {Picture});
        } catch (const std::exception& E) {
            Failure = E.what();
        }
        if (Failure.empty()) continue;
        if (!Args.Quiet && isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);  // clears a progress bar
        if (Args.Pictures.size() > 1) std::fprintf(stderr, "quadrillette-cli : %s : %s\n", Picture.c_str(), Failure.c_str());
        else std::fprintf(stderr, "quadrillette-cli : %s\n", Failure.c_str());
        Status = 1;
    }
    return Status;
}
