// quadrillette-cli: the tile cutter without the window. Loads each picture as the window does,
// lays the grid over it and writes the tiles with the shared export, or lists them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/PosterRun.h"
#include "cli/Progress.h"
#include "platform/Exceptions.h"
#include "platform/PixelBuffer.h"
#include "platform/TempFiles.h"
#include "platform/Text.h"
#include "tiles/CutPicture.h"
#include "tiles/Export.h"
#include "tiles/ExportLossless.h"
#include "tiles/Manifest.h"
#include "tiles/WorkingImage.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

constexpr TText SManifestIsTile{N_("Cannot create the file %s: it is a tile to write")};
constexpr TText SManifestNotWritten{N_("manifest %s not written: a picture was not cut")};

// "24 tiles of 100 × 100 written to d/ (2 at a time); 40 columns and 81 rows of pixels left
// out": the last columns and rows that fill no tile are said, not silently dropped.
std::string Closing(const TTileGrid& Grid, const std::string& Folder, int Jobs, bool Written, int Skipped) {
    // The tiles of one colour get no file: the count is of the files written, or to be written.
    const int Total = Grid.Count() - Skipped;
    auto Pair = [](int A, int B) { return std::vector<std::string>{std::to_string(A), std::to_string(B)}; };
    const std::vector<std::string> Size = Pair(Grid.TileWidth, Grid.TileHeight), Overlap = Pair(Grid.OverlapX, Grid.OverlapY);
    const std::string TileSize = Grid.OverlapX != 0 || Grid.OverlapY != 0
                                     ? Format(Translate("%s × %s (overlap of %s × %s)"), {Size[0], Size[1], Overlap[0], Overlap[1]})
                                     : Format(Translate("%s × %s"), {Size[0], Size[1]});
    std::string Line = Format(Written ? TranslatePlural("%s tile of %s written to %s (%s at a time)",
                                                        "%s tiles of %s written to %s (%s at a time)", Total)
                                      : TranslatePlural("%s tile of %s to write to %s (%s at a time)",
                                                        "%s tiles of %s to write to %s (%s at a time)", Total),
                              {std::to_string(Total), TileSize, Folder, std::to_string(Jobs)});
    if (Grid.BlockWidth > 1 || Grid.BlockHeight > 1)
        Line += Format(Translate("; grid snapped to the picture's blocks of %s × %s pixels"),
                       {std::to_string(Grid.BlockWidth), std::to_string(Grid.BlockHeight)});
    if (Skipped > 0)
        Line += Format(TranslatePlural("; %s tile of a single colour skipped", "; %s tiles of a single colour skipped", Skipped),
                       {std::to_string(Skipped)});
    return Line + LeftOutSuffix(Grid);
}

// Standard output is checked at every write: a full disk or a closed pipe ends the run with its
// reason rather than with half a listing and success.
Q_EXCEPTION_CLASS(EStandardOutput, EWriteError)

[[noreturn]] void StandardOutputFailed(int Error) {
    throw EStandardOutput(Format(SStandardOutputError, {SystemReason(Error ? Error : EIO)}));
}

void Print(const std::string& Text) {
    errno = 0;
    if (std::fwrite(Text.data(), 1, Text.size(), stdout) != Text.size()) StandardOutputFailed(errno);
}

void FlushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) StandardOutputFailed(errno);
}

void ListTiles(const TTilePlan& Plan, const std::vector<bool>& Skipped) {
    const std::string SkippedMark = Format("\t%s\n", {Translate("skipped")});
    for (int I = 0; I < Plan.Count(); ++I) {
        const TRect T = Plan.Tile(I);
        Print(Plan.Path(I) + "\t" + std::to_string(T.Left) + "," + std::to_string(T.Top) + " " +
              std::to_string(T.Width()) + "×" + std::to_string(T.Height()) +
              (!Skipped.empty() && Skipped[size_t(I)] ? SkippedMark : "\n"));
    }
}

// A manifest named like one of a picture's tiles would replace that tile once written, or the
// tile the manifest: names are compared as they are, a link at either name not followed. Every
// picture is checked before the first is cut; by tile size, before a picture is read, any name
// its tiles could take is refused.
void CheckManifestSparesTiles(const TArgs& A) {
    if (A.Manifest.empty() || A.Manifest == StandardOutputName) return;
    const std::string Entry = EntryName(A.Manifest);
    if (A.Poster) {
        for (const std::string& Picture : A.Pictures)
            if (EntryName(PosterPath(PictureOptions(A, Picture))) == Entry)
                throw EFCreateError(Format(Translate("Cannot create the file %s: it is a poster to write"), {A.Manifest}));
        return;
    }
    const size_t Sep = Entry.find_last_of('/');
    const std::string Folder = Entry.substr(0, Sep + 1), Name = Entry.substr(Sep + 1);
    for (const std::string& Picture : A.Pictures) {
        const TExportOptions Options = PictureOptions(A, Picture);
        if (FolderEntry(Options.OutputFolder) == Folder && IsTileName(Options, Name, !Options.BySize()))
            throw EFCreateError(Format(SManifestIsTile, {A.Manifest}));
    }
}

// The posters' description: {"posters": [...]}, each entry as the plan describes it.
std::string PostersDocument(const std::vector<std::string>& Entries) {
    std::string Text = "{\n  \"posters\": [";
    for (size_t I = 0; I < Entries.size(); ++I) {
        Text += I == 0 ? "\n    " : ",\n    ";
        for (char C : Entries[I]) Text += C == '\n' ? std::string("\n    ") : std::string(1, C);
    }
    return Text + (Entries.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

// Cuts one picture, describing it in Manifest when one is asked for; raises the system's message
// on failure. Answers what reading the picture got past (empty when it read whole, or was not read).
std::string Cut(const TArgs& A, const std::string& Picture, TProgressLine* Progress, TManifestWriter* Manifest) {
    TExportOptions Asked = PictureOptions(A, Picture);
    // A tile named like a picture of the batch still to be cut, or already cut, would overwrite it.
    std::vector<std::string> Others;
    for (const std::string& P : A.Pictures)
        if (P != Picture) Others.push_back(P);
    // A lossless cut reads the compressed picture and never decodes it, unless tiles of one
    // colour are to be skipped; otherwise the tiles of the top rows are cut while the rest of the
    // picture is still decoding.
    std::optional<TLosslessPicture> Compressed;
    std::optional<TCutPicture> Working;
    TTilePlan Plan;
    if (A.Lossless) {
        Compressed = ReadLosslessPicture(Picture, A.Orientation);
        Plan = PlanTiles(Asked, Compressed->Width, Compressed->Height, Others, Compressed->BlockWidth,
                         Compressed->BlockHeight);
    } else {
        Working.emplace(Picture, A.Orientation, A.Memory);
        if (A.KeepMetadata) Asked.WriterOptions.Metadata = std::make_shared<const TPictureMetadata>(Working->Metadata());
        Plan = PlanTiles(Asked, Working->Width(), Working->Height(), Others);
    }
    const TTileGrid& Grid = Plan.Grid;
    // Which tiles are of one colour and not written, in writing order: kept tile by tile only for
    // the description, counted otherwise.
    std::vector<bool> Skipped(Manifest ? size_t(Grid.Count()) : 0);
    int SkippedCount = 0;
    const TTileProgressEvent OnTile = [&](const TTileProgress& P) {
        if (!Skipped.empty()) Skipped[size_t(P.Done - 1)] = P.Skipped;
        SkippedCount += P.Skipped;
        if (Progress) Progress->Show(P);
    };
    // The compressed data is cut in one pass on one thread.
    int Jobs = 1;
    std::string Notice;
    if (A.DryRun) {
        if (Plan.Options.SkipUniform)
            Skipped = Compressed ? LosslessUniformTiles(*Compressed, Grid, &Notice) : Working->UniformTiles(Grid);
        else if (Working)
            Working->ReadThrough();
        if (Working) Jobs = Working->Jobs(Plan, A.Jobs);
        SkippedCount = int(std::count(Skipped.begin(), Skipped.end(), true));
        if (!A.Json) ListTiles(Plan, Skipped);
    } else if (Compressed) {
        // The blocks are what the tiles are cut from: what their reading got past is the notice.
        ExportLosslessTiles(*Compressed, Plan,
                            Plan.Options.SkipUniform ? LosslessUniformTiles(*Compressed, Grid) : std::vector<bool>(), OnTile,
                            &Notice);
    } else {
        Jobs = Working->Export(Plan, OnTile, A.Jobs);
    }
    if (Working) Notice = Working->Notice();
    if (!A.Quiet && !A.Json) Print(Closing(Grid, Plan.Options.OutputFolder, Jobs, !A.DryRun, SkippedCount) + "\n");
    if (Manifest) Manifest->Add(Plan, Skipped);
    return Notice;
}

void Fail(const std::string& Message) { std::fprintf(stderr, "%s\n", Format(SProgramSays, {Message}).c_str()); }

// A picture read in spite of damage, or cut only in part, is still cut: the warning names it
// whatever the number of pictures, and even with --quiet, which quiets only what goes well.
void Warn(const std::string& Picture, const std::string& Notice) {
    Fail(Format(SProgramSaysOfPicture, {Picture, Format(SWarning, {Notice})}));
}

}  // namespace

int main(int Argc, char** Argv) {
    // Before any thread: an interrupt removes the file being written, and the signals are taken
    // by one thread of their own.
    RemoveTemporaryFilesOnInterrupt();
    BlockResizeSignal();
    std::signal(SIGPIPE, SIG_IGN);
    // The texts, and the system's reasons for failures, come in the user's language; numbers
    // stay as they are.
    SetupLanguage();
    KeepTexts({SProgramSays, SProgramSaysOfPicture, SWarning, SOutOfMemory, SOutOfMemoryForFile, SOutOfMemoryForPicture});
    KeepFreedMemory();
    const TArgs Args = ParseArgs(Argc, Argv);
    std::unique_ptr<TProgressLine> Progress;
    if (!Args.Quiet && !Args.DryRun && isatty(STDERR_FILENO)) Progress = std::make_unique<TProgressLine>(STDERR_FILENO);
    // The description goes to its file (or to standard output with --json) picture by picture; it
    // takes its place only once every picture is cut. A manifest that cannot be written is refused
    // before the first tile.
    std::unique_ptr<TSafeFileStream> ManifestFile;
    std::unique_ptr<TManifestWriter> Manifest;
    try {
        CheckManifestSparesTiles(Args);
        // A closed standard output has no file behind /dev/stdout: its link must not be replaced.
        if ((Args.Json || Args.Manifest == StandardOutputName) && ::fcntl(STDOUT_FILENO, F_GETFD) < 0)
            throw EWriteError(Format(SStandardOutputError, {SystemReason(EBADF)}));
        if (Args.Json || !Args.Manifest.empty()) {
            ManifestFile = std::make_unique<TSafeFileStream>(Args.Json ? StandardOutputName : Args.Manifest);
            if (!Args.Poster) Manifest = std::make_unique<TManifestWriter>(*ManifestFile);
        }
    } catch (const std::exception& E) {
        Fail(E.what());
        return 1;
    }
    int Status = 0;
    std::vector<std::string> Posters;
    for (const std::string& Picture : Args.Pictures) {
        std::string Failure;
        bool Refused = false;  // the file is no picture the reader takes
        try {
            std::string Notice;
            if (Args.Poster) {
                const TPosterRun Run = MakePoster(Args, Picture, bool(ManifestFile));
                if (!Args.Json) Print(Run.Listing);
                if (!Args.Quiet && !Args.Json) Print(Run.Summary + "\n");
                if (ManifestFile) Posters.push_back(Run.Description);
                Notice = Run.Notice;
            } else {
                Notice = Cut(Args, Picture, Progress.get(), Manifest.get());
            }
            FlushStandardOutput();
            if (!Notice.empty()) {
                if (Progress) Progress->Clear();
                Warn(Picture, Notice);
            }
        } catch (const EStandardOutput& E) {
            if (Progress) Progress->Clear();
            Fail(E.what());
            return 1;
        } catch (const std::bad_alloc&) {
            Failure = Format(SOutOfMemoryForFile, {Picture});
        } catch (const EInvalidGraphic& E) {
            Failure = E.what();
            Refused = true;
        } catch (const std::exception& E) {
            Failure = E.what();
        }
        if (Failure.empty()) continue;
        if (Progress) Progress->Clear();
        // Among several pictures every failure names its picture first; alone, a picture the
        // reader refuses is named unless the refusal names it already (the other failures tell
        // the grid, the folder or the figures that failed).
        const bool Named = Args.Pictures.size() == 1 && (!Refused || Failure.find(Picture) != std::string::npos);
        Fail(Named ? Failure : Format(SProgramSaysOfPicture, {Picture, Failure}));
        Status = 1;
        // The description is of a whole run: its temporary file goes at once.
        Manifest.reset();
        ManifestFile.reset();
    }
    // A manifest tells a whole run: after a failure none is written, and an earlier one stays.
    if (Status != 0) {
        if (!Args.Manifest.empty()) Fail(Format(SManifestNotWritten, {Args.Manifest}));
        return Status;
    }
    try {
        if (Manifest) Manifest->Finish();
        if (Args.Poster && ManifestFile) {
            const std::string Text = PostersDocument(Posters);
            ManifestFile->WriteBuffer(Text.data(), Text.size());
        }
        if (ManifestFile) ManifestFile->Commit();
        FlushStandardOutput();
    } catch (const std::exception& E) {
        Fail(E.what());
        return 1;
    }
    return Status;
}
