// What a user meets when the disk or the file system says no: tiles that cannot be created, a disk
// that fills up in the middle of a tile, and pictures that vanish, are empty or are folders.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/Picture.h"
#include "icons/Icon.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "png/PngMessages.h"
#include "tiles/Export.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

// Noise, so that every format writes tiles of some kilobytes.
TBitmap Noise(int W, int H) {
    TBitmap B(W, H, pf24bit);
    uint32_t S = 12345;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            S = S * 1103515245u + 12345u;
            B.SetPixel(X, Y, TColor(S >> 8 & 0xFFFFFF));
        }
    return B;
}

struct TFolder {
    fs::path Path;
    TFolder() {
        char Template[] = "/tmp/quadrillette-failure-XXXXXX";
        Path = mkdtemp(Template);
    }
    ~TFolder() { fs::remove_all(Path); }
    std::string Folder() const { return Path.string() + "/"; }
};

std::vector<char> Bytes(const fs::path& P) {
    std::ifstream In(P, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

TExportOptions Options(const std::string& Folder, const char* Writer) {
    TExportOptions O;
    O.Columns = 3;
    O.Rows = 1;
    O.PictureFileName = "/elsewhere/photo.png";
    O.OutputFolder = Folder;
    O.Writer = GetTileWriters().Find(Writer);
    return O;
}

// The message of what Action throws, or "" when it returns.
template <typename F>
std::string Failure(F Action) {
    try {
        Action();
    } catch (const std::exception& E) {
        return E.what();
    }
    return "";
}

// Runs the export in a child process that, once the first tile is written, may write no file
// past Limit bytes, which stands for a full disk without any privilege. Answers the export's
// message, "" when it reported a success.
std::string ExportOntoAFillingDisk(const TBitmap& Picture, const TExportOptions& Options, uintmax_t Limit) {
    int Pipe[2];
    if (pipe(Pipe) != 0) return "(pas de tube)";
    const pid_t Child = fork();
    if (Child < 0) return "(pas de processus)";
    if (Child == 0) {
        close(Pipe[0]);
        signal(SIGXFSZ, SIG_IGN);
        const auto FillTheDisk = [&](const TTileProgress&) {
            rlimit L{Limit, Limit};
            setrlimit(RLIMIT_FSIZE, &L);
        };
        const std::string Message = Failure([&] { ExportTiles(Picture, Options, FillTheDisk); });
        (void)!write(Pipe[1], Message.data(), Message.size());
        _exit(0);
    }
    close(Pipe[1]);
    std::string Message;
    char Buffer[256];
    for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Message.append(Buffer, size_t(N));
    close(Pipe[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return "(export interrompu)";
    return Message;
}

// The disk fills up in the second tile, of every format: the export must end with an error naming
// that tile and the reason, never report a success, keep the first tile as it was written and
// leave no part of the second. The second tile's size decides where the failure shows: a large
// one fails in the middle of a write, one smaller than the write buffer only when it is flushed
// at its close.
void ExpectTheDiskFillingUpInTheSecondTileIsAnError(const TBitmap& Picture, uintmax_t SecondAtLeast,
                                                    uintmax_t SecondBelow) {
    for (const TTileWriter& Writer : GetTileWriters().Entries()) {
        SCOPED_TRACE(Writer.Name);
        TFolder Reference, Full;
        ExportTiles(Picture, Options(Reference.Folder(), Writer.Name.c_str()));
        const std::string First = "photo_00" + Writer.Extension;
        const auto FirstBytes = Bytes(Reference.Path / First);
        const auto SecondSize = fs::file_size(Reference.Path / ("photo_01" + Writer.Extension));
        ASSERT_GE(SecondSize, SecondAtLeast);
        ASSERT_LT(SecondSize, SecondBelow);
        const std::string Message =
            ExportOntoAFillingDisk(Picture, Options(Full.Folder(), Writer.Name.c_str()), SecondSize / 2);
        EXPECT_EQ(Message, q::Format(SFWriteError, {Full.Folder() + "photo_01" + Writer.Extension,
                                                 "fichier trop volumineux"}));
        EXPECT_EQ(Bytes(Full.Path / First), FirstBytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(Full.Path), fs::directory_iterator()), 1);
    }
}

}  // namespace

TEST(FailurePaths, AnOutputFolderThatCannotHoldTilesEndsWithTheCreateMessage) {
    TFolder T;
    std::ofstream(T.Path / "afile") << "x";
    // Tests run as root, so a folder without write rights would still be written: these paths
    // fail for everyone.
    for (const auto& [Folder, Why] : {std::pair{T.Folder() + "missing/", "aucun fichier ou dossier de ce nom"},
                                       std::pair{T.Folder() + "afile/", "n'est pas un dossier"}}) {
        SCOPED_TRACE(Folder);
        EXPECT_EQ(Failure([&] { ExportTiles(Noise(30, 10), Options(Folder, "png")); }),
                  "Impossible de créer le fichier " + Folder + "photo_00.png : " + Why);
    }
    EXPECT_FALSE(fs::exists(T.Path / "missing"));
    EXPECT_EQ(Bytes(T.Path / "afile").size(), 1u);
}

TEST(FailurePaths, ADiskFillingUpMidTileEndsTheExportWithTheWriteError) {
    ExpectTheDiskFillingUpInTheSecondTileIsAnError(Noise(240, 80), 600, UINTMAX_MAX);
}

// 8 x 8 tiles take a few hundred bytes in every format, less than any write buffer.
TEST(FailurePaths, ATileFailingOnlyAtItsCloseLeavesNoFile) {
    ExpectTheDiskFillingUpInTheSecondTileIsAnError(Noise(24, 8), 64, 4096);
}

// The steps of a load: read through the registry, refuse a picture without pixels, then size the
// working image and draw into it. Answers the message that ended it, "" when it succeeded.
std::string LoadLikeTheProgram(TBitmap& Working, const std::string& File) {
    return Failure([&] {
        TPicture Holder;
        Holder.LoadFromFile(File);
        if (Holder.Width() <= 0 || Holder.Height() <= 0) throw Exception(SEmptyPicture);
        Working.SetPixelFormat(pf24bit);
        Working.SetSize(Holder.Width(), Holder.Height());
        Working.Canvas().Draw(0, 0, Holder.Graphic());
    });
}

// A picture chosen and then deleted, emptied or replaced by a folder: the load ends with the
// system's message and the picture loaded before stays.
TEST(FailurePaths, APictureThatVanishedIsEmptyOrIsAFolderKeepsThePreviousOne) {
    TFolder T;
    const std::string Good = T.Folder() + "good.bmp";
    TBitmap Source = Noise(6, 4);
    Source.SaveToFile(Good);
    TBitmap Working;
    ASSERT_EQ(LoadLikeTheProgram(Working, Good), "");

    fs::create_directory(T.Path / "folder.png");
    fs::create_directory(T.Path / "folder.jpg");
    ASSERT_EQ(mkfifo((T.Folder() + "fifo.png").c_str(), 0600), 0);  // no writer: opening it would wait
    for (const char* Ext : {"bmp", "png", "gif", "jpg", "ico"}) std::ofstream(T.Folder() + "empty." + Ext);
    const std::string Cannot = "Impossible d'ouvrir le fichier " + T.Folder();
    struct TCase {
        std::string File, Message;
    };
    const TCase Cases[] = {
        {"deleted.png", Cannot + "deleted.png : aucun fichier ou dossier de ce nom"},
        {"folder.png", Cannot + "folder.png : est un dossier"},
        {"folder.jpg", Cannot + "folder.jpg : est un dossier"},
        {"fifo.png", Cannot + "fifo.png : c'est un tube nommé (FIFO), pas un fichier"},
        {"empty.bmp", SEmptyPicture.String()},
        {"empty.png", SPngInvalidFileHeader.String()},
        {"empty.gif", ""},  // the GIF reader's own message, whichever it is
        {"empty.jpg", SEmptyPicture.String()},
        {"empty.ico", SInvalidIcon.String()},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.File);
        const std::string Message = LoadLikeTheProgram(Working, T.Folder() + C.File);
        EXPECT_FALSE(Message.empty());
        if (!C.Message.empty()) {
            EXPECT_EQ(Message, C.Message);
        }
        ASSERT_EQ(Working.Width(), 6);
        ASSERT_EQ(Working.Height(), 4);
        for (int Y = 0; Y < 4; ++Y)
            for (int X = 0; X < 6; ++X) EXPECT_EQ(Working.GetPixel(X, Y), Source.GetPixel(X, Y));
    }
}

// Tiles replace what stands under their names: a link is replaced, never written through, so the
// file it points to outside the folder keeps its bytes and a dangling one creates nothing.
TEST(FailurePaths, LinksNamedLikeTilesAreReplacedNotFollowed) {
    for (int Jobs : {1, 2}) {
        SCOPED_TRACE(Jobs);
        TFolder T, Outside;
        std::ofstream(Outside.Path / "precious") << "garder";
        fs::create_symlink(Outside.Path / "precious", T.Path / "photo_00.bmp");
        fs::create_symlink(Outside.Path / "created", T.Path / "photo_01.bmp");
        const TBitmap Picture = Noise(30, 10);
        ExportTiles(Picture, Options(T.Folder(), "bmp"), nullptr, Jobs);
        EXPECT_EQ(Bytes(Outside.Path / "precious").size(), 6u);
        EXPECT_FALSE(fs::exists(Outside.Path / "created"));
        for (const char* Tile : {"photo_00.bmp", "photo_01.bmp", "photo_02.bmp"}) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(T.Path / Tile))) << Tile;
            TBitmap Read;
            Read.LoadFromFile(T.Folder() + Tile);
            EXPECT_EQ(Read.Width(), 10) << Tile;
        }
    }
}

// A tile name that is the picture itself, under its own name, through another path or through a
// hard link, is refused before any tile is written, and the picture keeps its bytes.
TEST(FailurePaths, TheTilesNeverReplaceThePictureTheyAreCutFrom) {
    TFolder T;
    const std::string Picture = T.Folder() + "p_00.bmp";
    Noise(30, 10).SaveToFile(Picture);
    const auto Original = Bytes(Picture);
    fs::create_directory(T.Path / "sub");
    fs::create_hard_link(Picture, T.Path / "sub" / "h_01.bmp");
    struct TCase {
        const char* Name;
        std::string Prefix, Folder, Refused;
    };
    const TCase Cases[] = {
        {"its own name", "p", T.Folder(), T.Folder() + "p_00.bmp"},
        {"another path", "p", T.Folder() + "sub/../", T.Folder() + "sub/../p_00.bmp"},
        {"a hard link", "h", T.Folder() + "sub/", T.Folder() + "sub/h_01.bmp"},
    };
    for (const TCase& C : Cases)
        for (int Jobs : {1, 2}) {
            SCOPED_TRACE(std::string(C.Name) + " " + std::to_string(Jobs));
            TExportOptions O = Options(C.Folder, "bmp");
            O.PictureFileName = Picture;
            O.CustomPrefix = true;
            O.PrefixText = C.Prefix;
            TBitmap Working;
            Working.LoadFromFile(Picture);
            EXPECT_EQ(Failure([&] { ExportTiles(Working, O, nullptr, Jobs); }), Format(STileIsPicture, {C.Refused}));
            EXPECT_EQ(Bytes(Picture), Original);
            EXPECT_FALSE(fs::exists(C.Folder + C.Prefix + "_02.bmp"));
        }
}
