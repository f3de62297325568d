// The working image: loading straight from a JPEG gives the pixels that drawing the picture
// onto a white 24-bit bitmap gives, for colour and grey files and for other formats.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "jpeg/Jpeg.h"
#include "formats/Picture.h"
#include "platform/Canvas.h"
#include "platform/Stream.h"
#include "tiles/Export.h"
#include "picture_fixture.h"
#include "tiles/WorkingImage.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

using fixture::Gradient;

// The route the window takes: the picture drawn onto a white 24-bit bitmap.
TBitmap Drawn(const std::string& File) {
    TPicture Holder;
    Holder.LoadFromFile(File);
    TBitmap Working;
    Working.SetPixelFormat(pf24bit);
    Working.SetSize(Holder.Width(), Holder.Height());
    Working.Canvas().Draw(0, 0, Holder.Graphic());
    return Working;
}

}  // namespace

TEST(WorkingImageTest, HoldsThePixelsTheDrawnPictureHolds) {
    const fs::path Folder = fs::temp_directory_path() / ("quadrillette-working-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    const TBitmap Source = Gradient(37, 23);
    struct Case {
        const char* Name;
        std::function<void(TStream&)> Write;
    };
    const Case Cases[] = {
        {"colour.jpg", [&](TStream& S) {
             const auto Bytes = EncodeJpeg(Source, TJPEGEncodeSettings{});
             S.WriteBuffer(Bytes.data(), Bytes.size());
         }},
        {"grey.jpg", [&](TStream& S) {
             TJPEGEncodeSettings Grey;
             Grey.Grayscale = true;
             const auto Bytes = EncodeJpeg(Source, Grey);
             S.WriteBuffer(Bytes.data(), Bytes.size());
         }},
        {"plain.bmp", [&](TStream& S) { const_cast<TBitmap&>(Source).SaveToStream(S); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string File = (Folder / C.Name).string();
        {
            TFileStream Out(File, fmCreate);
            C.Write(Out);
            Out.Close();
        }
        const std::unique_ptr<TBitmap> Working = LoadWorkingImage(File);
        const TBitmap Expected = Drawn(File);
        ASSERT_EQ(Working->PixelFormat(), pf24bit);
        ASSERT_EQ(Working->Width(), 37);
        ASSERT_EQ(Working->Height(), 23);
        for (int Y = 0; Y < 23; ++Y)
            ASSERT_EQ(0, std::memcmp(Working->ScanLine(Y), Expected.ScanLine(Y), 37 * 3)) << "row " << Y;
    }
    fs::remove_all(Folder);
}

namespace {

void WriteFile(const std::string& File, const std::vector<uint8_t>& Bytes) {
    TFileStream Out(File, fmCreate);
    Out.WriteBuffer(Bytes.data(), Bytes.size());
    Out.Close();
}

// The offset of the N-th start of scan (from 1), or the size when there are fewer.
size_t NthScan(const std::vector<uint8_t>& Bytes, int N) {
    for (size_t I = 0; I + 1 < Bytes.size(); ++I)
        if (Bytes[I] == 0xFF && Bytes[I + 1] == 0xDA && --N == 0) return I;
    return Bytes.size();
}

}  // namespace

// Cut while it decodes, a JPEG gives the tiles of the whole picture. One found damaged after its
// size is known writes no tile and raises its own error, even when every row was decoded first.
TEST(WorkingImageTest, TilesCutWhileDecodingAreThoseOfTheLoadedPicture) {
    const fs::path Folder = fs::temp_directory_path() / ("quadrillette-streamed-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    const TBitmap Source = Gradient(160, 120);
    const std::string Good = (Folder / "good.jpg").string();
    WriteFile(Good, EncodeJpeg(Source, TJPEGEncodeSettings{}));

    TJPEGEncodeSettings Progressive;
    Progressive.ProgressiveEncoding = true;
    std::vector<uint8_t> BadScan = EncodeJpeg(Source, Progressive);
    const size_t Third = NthScan(BadScan, 3);
    ASSERT_LT(Third + 5, BadScan.size());
    BadScan[Third + 5] = 9;  // a component the frame does not have
    // A second scan header after the only scan of a sequential file, found past the last row.
    std::vector<uint8_t> LateScan = EncodeJpeg(Source, TJPEGEncodeSettings{});
    const size_t First = NthScan(LateScan, 1);
    const size_t HeaderLength = 2 + (size_t(LateScan[First + 2]) << 8 | LateScan[First + 3]);
    LateScan.insert(LateScan.end() - 2, LateScan.begin() + long(First), LateScan.begin() + long(First + HeaderLength));
    const std::pair<const char*, std::vector<uint8_t>> Damaged[] = {{"bad-scan.jpg", BadScan},
                                                                    {"late-scan.jpg", LateScan}};

    auto Export = [&](TWorkingRows& Rows, int Jobs) {
        const fs::path Tiles = Folder / ("tiles-" + std::to_string(Jobs));
        fs::remove_all(Tiles);
        fs::create_directories(Tiles);
        TExportOptions O;
        O.Columns = 4;
        O.Rows = 5;
        O.Writer = GetTileWriters().Find("png");
        O.PictureFileName = Good;
        O.OutputFolder = Tiles.string() + "/";
        ExportTiles(Rows, PlanTiles(O, Rows.Width(), Rows.Height()), nullptr, Jobs);
        std::vector<std::vector<uint8_t>> Files;
        for (int I = 0; I < 20; ++I) {
            TMemoryStream In;
            In.LoadFromFile((Tiles / ("good_" + ZeroFill(I) + ".png")).string());
            Files.push_back(In.Bytes());
        }
        return Files;
    };
    const std::unique_ptr<TBitmap> Loaded = LoadWorkingImage(Good);
    TReadyRows Whole(*Loaded);
    const auto Expected = Export(Whole, 1);
    for (int Jobs : {1, 2, 3}) {
        TWorkingImageLoad Streamed(Good);
        EXPECT_EQ(Export(Streamed, Jobs), Expected) << Jobs;
    }

    for (const auto& [Name, Bytes] : Damaged) {
        SCOPED_TRACE(Name);
        const std::string File = (Folder / Name).string();
        WriteFile(File, Bytes);
        std::string LoadError;
        try {
            LoadWorkingImage(File);
        } catch (const Exception& E) {
            LoadError = E.Message();
        }
        ASSERT_EQ(LoadError.rfind("Erreur JPEG", 0), 0u) << LoadError;
        for (int Jobs : {1, 2}) {
            TWorkingImageLoad Streamed(File);
            EXPECT_EQ(Streamed.Width(), 160);
            try {
                Export(Streamed, Jobs);
                ADD_FAILURE() << "a damaged picture was cut";
            } catch (const Exception& E) {
                EXPECT_EQ(E.Message(), LoadError);
            }
            EXPECT_TRUE(fs::is_empty(Folder / ("tiles-" + std::to_string(Jobs)))) << Jobs;
        }
    }
    fs::remove_all(Folder);
}

// Every row of a JPEG can reach the workers before an error found at the end of the file frees
// the decoder's state. Tall tiles take long enough to copy that workers are still reading rows
// when the error lands; those rows must stay alive until they let go, and no tile is written.
TEST(WorkingImageTest, RowsHandedOverOutliveADecodeThatFailsLate) {
    const fs::path Folder = fs::temp_directory_path() / ("quadrillette-late-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    std::vector<uint8_t> Bytes = EncodeJpeg(Gradient(2400, 1201), TJPEGEncodeSettings{});
    // The end of image becomes a second frame header, found only after the last row.
    const size_t Frame = [&] {
        for (size_t I = 0; I + 1 < Bytes.size(); ++I)
            if (Bytes[I] == 0xFF && Bytes[I + 1] == 0xC0) return I;
        return Bytes.size();
    }();
    ASSERT_LT(Frame, Bytes.size());
    const size_t FrameLength = 2 + (size_t(Bytes[Frame + 2]) << 8 | Bytes[Frame + 3]);
    Bytes.insert(Bytes.end() - 2, Bytes.begin() + long(Frame), Bytes.begin() + long(Frame + FrameLength));
    Bytes.resize(Bytes.size() - 2);
    const std::string File = (Folder / "late.jpg").string();
    WriteFile(File, Bytes);
    TExportOptions O;
    O.Columns = 2;
    O.Rows = 2;
    O.PictureFileName = File;
    O.OutputFolder = (Folder / "tiles").string() + "/";
    fs::create_directories(O.OutputFolder);
    for (int Run = 0; Run < 6; ++Run) {
        TWorkingImageLoad Streamed(File);
        std::string Error;
        try {
            ExportTiles(Streamed, PlanTiles(O, Streamed.Width(), Streamed.Height()), nullptr, 2);
        } catch (const Exception& E) {
            Error = E.Message();
        }
        EXPECT_EQ(Error.rfind("Erreur JPEG", 0), 0u) << Error;
        EXPECT_TRUE(fs::is_empty(O.OutputFolder));
    }
    fs::remove_all(Folder);
}

// A progressive JPEG holds every coefficient of the picture while it decodes. Declaring 2^28
// pixels sampled in full, it asks libjpeg for more than it may use: the load ends with the memory
// message naming the picture and its size, not with a codec error number.
TEST(WorkingImageTest, AJpegAskingTooMuchMemoryIsToldWithItsSize) {
    const fs::path Folder = fs::temp_directory_path() / ("quadrillette-memory-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    TJPEGEncodeSettings Progressive;
    Progressive.ProgressiveEncoding = true;
    std::vector<uint8_t> Bytes = EncodeJpeg(Gradient(16, 16), Progressive);
    size_t Frame = 0;
    while (Frame + 1 < Bytes.size() && !(Bytes[Frame] == 0xFF && Bytes[Frame + 1] == 0xC2)) ++Frame;
    ASSERT_LT(Frame + 19, Bytes.size());
    for (size_t Size : {Frame + 5, Frame + 7}) Bytes[Size] = 0x40, Bytes[Size + 1] = 0x00;  // 16384
    for (size_t C = 0; C < 3; ++C) Bytes[Frame + 11 + 3 * C] = 0x11;                   // no subsampling
    const std::string File = (Folder / "huge.jpg").string();
    WriteFile(File, Bytes);
    std::string Error;
    try {
        LoadWorkingImage(File);
    } catch (const Exception& E) {
        Error = E.Message();
    }
    EXPECT_EQ(Error, "Mémoire insuffisante pour l'image " + File + " de 16384 × 16384 pixels");
    fs::remove_all(Folder);
}

// A load is stopped by its progress call raising: the load raises that error, on either thread,
// and keeps nothing half made.
TEST(WorkingImageTest, AProgressCallThatRaisesStopsTheLoad) {
    const fs::path Folder = fs::temp_directory_path() / ("quadrillette-stop-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    const std::string File = (Folder / "stop.jpg").string();
    WriteFile(File, EncodeJpeg(Gradient(64, 48), TJPEGEncodeSettings{}));
    const auto Stop = [](int) { throw Exception("arrêt demandé"); };
    for (TLoadThread Thread : {TLoadThread::Caller, TLoadThread::Background}) {
        std::string Error;
        try {
            TWorkingImageLoad Load(File, Stop, Thread);
            Load.Release();
        } catch (const Exception& E) {
            Error = E.Message();
        }
        EXPECT_EQ(Error, "arrêt demandé") << (Thread == TLoadThread::Caller ? "caller" : "background");
    }
    fs::remove_all(Folder);
}
