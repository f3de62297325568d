// JPEG rows read from the top down and JPEG tiles fed row by row, held against the whole road:
// the working image loaded at once, the tile written at once, and libjpeg driven from the test.
#include <gtest/gtest.h>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <utility>

#include <jpeglib.h>

#include "formats/Metadata.h"
#include "formats/Picture.h"
#include "jpeg/Jpeg.h"
#include "platform/Stream.h"
#include "tiles/WorkingImage.h"
#include "picture_fixture.h"

using namespace q;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// What a fixture is written with besides its pixels.
struct TLayout {
    J_COLOR_SPACE Stored = JCS_YCbCr;  // JCS_GRAYSCALE, JCS_YCbCr, JCS_RGB, JCS_CMYK, JCS_YCCK
    int Across = 2, Down = 2;          // the first component's sampling factors
    int Restart = 0;                   // rows of blocks between restart markers
    bool Arithmetic = false;
    bool Progressive = false;
    bool SeparateScans = false;        // sequential, one scan a component
    int Quality = 90;
    int Density = 0;  // pixels per inch across, half that down; 0 leaves libjpeg's unitless 1:1
    std::function<void(jpeg_compress_struct&)> Markers = nullptr;  // written after the start of compression
};

// A fixture written by libjpeg itself: smooth colours with noise, so that every block differs.
Bytes EncodeFixture(int Width, int Height, const TLayout& L) {
    const bool Ink = L.Stored == JCS_CMYK || L.Stored == JCS_YCCK;
    const int Components = L.Stored == JCS_GRAYSCALE ? 1 : Ink ? 4 : 3;
    jpeg_compress_struct C;
    jpeg_error_mgr Err;
    C.err = jpeg_std_error(&Err);
    jpeg_create_compress(&C);
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    jpeg_mem_dest(&C, &Out, &OutSize);
    C.image_width = JDIMENSION(Width);
    C.image_height = JDIMENSION(Height);
    C.input_components = Components;
    C.in_color_space = Components == 1 ? JCS_GRAYSCALE : Ink ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&C);
    jpeg_set_colorspace(&C, L.Stored);
    jpeg_set_quality(&C, L.Quality, TRUE);
    C.comp_info[0].h_samp_factor = Components == 1 ? 1 : L.Across;
    C.comp_info[0].v_samp_factor = Components == 1 ? 1 : L.Down;
    C.restart_in_rows = L.Restart;
    C.arith_code = L.Arithmetic;
    if (L.Progressive) jpeg_simple_progression(&C);
    if (L.Density) {
        C.density_unit = 1;
        C.X_density = UINT16(L.Density);
        C.Y_density = UINT16(L.Density / 2);
    }
    std::vector<jpeg_scan_info> Scans(size_t(Components), jpeg_scan_info{1, {0}, 0, 63, 0, 0});
    if (L.SeparateScans) {
        for (int I = 0; I < Components; ++I) Scans[size_t(I)].component_index[0] = I;
        C.scan_info = Scans.data();
        C.num_scans = Components;
    }
    jpeg_start_compress(&C, TRUE);
    if (L.Markers) L.Markers(C);
    Bytes Row(size_t(Width) * Components);
    uint32_t Seed = 7;
    while (C.next_scanline < C.image_height) {
        const int Y = int(C.next_scanline);
        for (int X = 0; X < Width; ++X)
            for (int K = 0; K < Components; ++K) {
                Seed = Seed * 1103515245u + 12345u;
                Row[size_t(X) * Components + K] = uint8_t(X * (K + 1) + Y * (3 - K) + (Seed >> 29));
            }
        JSAMPROW P = Row.data();
        jpeg_write_scanlines(&C, &P, 1);
    }
    jpeg_finish_compress(&C);
    jpeg_destroy_compress(&C);
    Bytes File(Out, Out + OutSize);
    std::free(Out);
    return File;
}

// An ICC profile of Size bytes declaring the colour space Space (4 letters) at its offset 16.
Bytes Profile(size_t Size, const char* Space) {
    Bytes P(Size);
    for (size_t I = 0; I < Size; ++I) P[I] = uint8_t(I * 31);
    std::memcpy(&P[16], Space, 4);
    return P;
}

std::function<void(jpeg_compress_struct&)> WithProfile(const Bytes& P) {
    return [P](jpeg_compress_struct& C) { jpeg_write_icc_profile(&C, P.data(), unsigned(P.size())); };
}

// An EXIF block whose first directory holds only the orientation.
std::function<void(jpeg_compress_struct&)> WithOrientation(uint8_t Orientation) {
    return [Orientation](jpeg_compress_struct& C) {
        const uint8_t Exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, Orientation, 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&C, JPEG_APP0 + 1, Exif, sizeof Exif);
    };
}

class JpegRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FFolder = fs::temp_directory_path() / ("quadrillette-jpeg-rows-" + std::to_string(::getpid()));
        fs::create_directories(FFolder);
    }
    void TearDown() override { fs::remove_all(FFolder); }

    std::string Write(const Bytes& File, const std::string& Name = "picture.jpg") {
        const std::string Path = (FFolder / Name).string();
        std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(File.data()), std::streamsize(File.size()));
        return Path;
    }

    fs::path FFolder;
};

// The rows, Band at a time (0: all at once), as 3 x Width bytes each.
Bytes ReadAll(TRowReader& Reader, int Band) {
    const size_t RowBytes = size_t(Reader.Width()) * 3;
    Bytes Pixels(RowBytes * size_t(Reader.Height()), 0xCD);
    const TRowTarget Target = [&](int Y) { return Pixels.data() + RowBytes * size_t(Y); };
    while (Reader.NextRow() < Reader.Height()) {
        const int Count = Band == 0 ? Reader.Height() : std::min(Band, Reader.Height() - Reader.NextRow());
        Reader.ReadRows(Count, Target);
    }
    return Pixels;
}

Bytes RowsOf(const TBitmap& B) {
    Bytes Pixels;
    for (int Y = 0; Y < B.Height(); ++Y) Pixels.insert(Pixels.end(), B.ScanLine(Y), B.ScanLine(Y) + size_t(B.Width()) * 3);
    return Pixels;
}

// The whole road's outcome: its rows, or the message it raised.
struct TOutcome {
    Bytes Pixels;
    std::string Error;
};

TOutcome Whole(const std::string& Path) {
    try {
        return {RowsOf(*LoadWorkingImage(Path)), {}};
    } catch (const Exception& E) {
        return {{}, E.Message()};
    }
}

TOutcome Streamed(const std::string& Path, int Band, const TDecodeLimits& Limits = TDecodeLimits()) {
    TFileStream Stream(Path, fmOpenRead);
    std::string WhyNot;
    try {
        auto Reader = OpenJpegRows(Stream, Limits, WhyNot);
        if (!Reader) return {{}, "null: " + WhyNot};
        return {ReadAll(*Reader, Band), {}};
    } catch (const Exception& E) {
        return {{}, E.Message()};
    }
}

TPictureMetadata WholeMetadata(const std::string& Path) {
    TPicture Holder;
    Holder.LoadFromFile(Path);
    return PictureMetadataOf(*Holder.Graphic());
}

// A stream over bytes in memory that fails once its reads pass FailAt.
class TFailingStream : public TMemoryStream {
public:
    TFailingStream(std::vector<uint8_t> File, size_t FailAt) : TMemoryStream(std::move(File)), FFailAt(FailAt) {}
    size_t Read(void* Buffer, size_t Count) override {
        if (size_t(Position()) + Count > FFailAt) throw EReadError("Erreur de lecture du flux");
        return TMemoryStream::Read(Buffer, Count);
    }

private:
    size_t FFailAt;
};

}  // namespace

TEST_F(JpegRowsTest, EveryLayoutGivesTheWorkingImagesRowsInAnyBands) {
    struct TCase {
        const char* Name;
        int Width, Height;
        TLayout Layout;
    };
    const Bytes RgbProfile = Profile(70000, "RGB ");  // over two segments
    std::vector<TCase> Cases = {
        {"4:2:0", 101, 67, {}},
        {"4:4:4", 37, 23, {.Across = 1, .Down = 1}},
        {"4:2:2", 50, 40, {.Across = 2, .Down = 1}},
        {"4:1:1", 70, 19, {.Across = 4, .Down = 1}},
        {"1:4", 33, 70, {.Across = 1, .Down = 4}},
        {"RGB stored", 40, 30, {.Stored = JCS_RGB, .Across = 1, .Down = 1}},
        {"grey", 64, 45, {.Stored = JCS_GRAYSCALE}},
        {"grey, restarts", 90, 41, {.Stored = JCS_GRAYSCALE, .Restart = 1}},
        {"CMYK", 30, 22, {.Stored = JCS_CMYK, .Across = 1, .Down = 1}},
        {"YCCK", 30, 22, {.Stored = JCS_YCCK}},
        {"restarts", 80, 50, {.Restart = 2}},
        {"arithmetic", 45, 33, {.Arithmetic = true}},
        {"one pixel", 1, 1, {}},
        {"one column", 1, 77, {}},
        {"one row", 300, 1, {}},
        {"quality 100", 31, 17, {.Quality = 100}},
        {"profile", 20, 20, {.Markers = WithProfile(RgbProfile)}},
        {"upright", 20, 20, {.Markers = WithOrientation(1)}},
    };
    for (const TCase& Case : Cases) {
        const std::string Path = Write(EncodeFixture(Case.Width, Case.Height, Case.Layout));
        const TOutcome Expected = Whole(Path);
        ASSERT_EQ(Expected.Error, "") << Case.Name;
        for (int Band : {1, 7, 16, 0}) {
            const TOutcome Got = Streamed(Path, Band);
            ASSERT_EQ(Got.Error, "") << Case.Name;
            EXPECT_TRUE(Got.Pixels == Expected.Pixels) << Case.Name << ", bands of " << Band;
        }
        TFileStream Stream(Path, fmOpenRead);
        std::string WhyNot = "unchanged";
        auto Reader = OpenJpegRows(Stream, TDecodeLimits(), WhyNot);
        ASSERT_TRUE(Reader) << Case.Name;
        EXPECT_EQ(WhyNot, "");
        EXPECT_EQ(Reader->Width(), Case.Width);
        EXPECT_EQ(Reader->Height(), Case.Height);
        EXPECT_EQ(Reader->BandHeight(), 16);
        EXPECT_EQ(Reader->Metadata(), WholeMetadata(Path)) << Case.Name;
    }
}

// Grey pictures are dithered to the whole road's 236 levels, which libjpeg does row by row: past
// the pixel limit the rows are still the ones the whole road gives under a larger limit.
TEST_F(JpegRowsTest, GreyPicturePastThePixelLimitKeepsTheWholeRoadsLevels) {
    const std::string Path = Write(EncodeFixture(300, 200, {.Stored = JCS_GRAYSCALE}));
    TDecodeLimits Small;
    Small.Pixels = 1000;
    EXPECT_NE(Whole(Path).Pixels, Bytes());
    EXPECT_TRUE(Streamed(Path, 16, Small).Pixels == Whole(Path).Pixels);
}

TEST_F(JpegRowsTest, MetadataIsTheWholeRoads) {
    struct TCase {
        const char* Name;
        TLayout Layout;
        bool KeepsProfile, KnowsResolution;
    };
    const Bytes Large = Profile(300000, "RGB ");  // a header longer than the first read
    const TCase Cases[] = {
        {"no metadata", {}, false, false},
        {"JFIF density", {.Density = 300}, false, true},
        {"large RGB profile", {.Density = 72, .Markers = WithProfile(Large)}, true, true},
        {"CMYK profile dropped", {.Markers = WithProfile(Profile(4000, "CMYK"))}, false, false},
        {"profile missing a part",
         {.Markers =
              [](jpeg_compress_struct& C) {
                  const Bytes P = Profile(200, "RGB ");
                  Bytes Segment = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 2};
                  Segment.insert(Segment.end(), P.begin(), P.end());
                  jpeg_write_marker(&C, JPEG_APP0 + 2, Segment.data(), unsigned(Segment.size()));
              }},
         false, false},
    };
    for (const TCase& Case : Cases) {
        const std::string Path = Write(EncodeFixture(24, 24, Case.Layout));
        TFileStream Stream(Path, fmOpenRead);
        std::string WhyNot;
        auto Reader = OpenJpegRows(Stream, TDecodeLimits(), WhyNot);
        ASSERT_TRUE(Reader) << Case.Name;
        const TPictureMetadata Got = Reader->Metadata();
        EXPECT_EQ(Got, WholeMetadata(Path)) << Case.Name;
        EXPECT_EQ(!Got.IccProfile.empty(), Case.KeepsProfile) << Case.Name;
        EXPECT_EQ(Got.Resolution.Known(), Case.KnowsResolution) << Case.Name;
    }
}

TEST_F(JpegRowsTest, FilesThatCannotComeFromTheTopDownSayWhy) {
    struct TCase {
        const char* Name;
        Bytes File;
        const char* WhyNot;
    };
    const TCase Cases[] = {
        {"progressive", EncodeFixture(40, 30, {.Progressive = true}), "l'image est progressive"},
        {"grey progressive", EncodeFixture(40, 30, {.Stored = JCS_GRAYSCALE, .Progressive = true}),
         "l'image est progressive"},
        {"one scan a component", EncodeFixture(40, 30, {.SeparateScans = true}), "l'image est codée en plusieurs passes"},
        {"turned a quarter", EncodeFixture(40, 30, {.Markers = WithOrientation(6)}), "l'image doit être tournée"},
        {"mirrored", EncodeFixture(40, 30, {.Markers = WithOrientation(2)}), "l'image doit être tournée"},
        // The whole road tells an empty file as such.
        {"empty", Bytes(), ""},
    };
    for (const TCase& Case : Cases) {
        TMemoryStream Stream(Case.File);
        std::string WhyNot = "unchanged";
        EXPECT_EQ(OpenJpegRows(Stream, TDecodeLimits(), WhyNot), nullptr) << Case.Name;
        EXPECT_EQ(WhyNot, Case.WhyNot) << Case.Name;
    }
}

// A file cut short is read as far as it goes and completed as the whole road completes it; one
// cut in its header is refused with the same message.
TEST_F(JpegRowsTest, CutFilesEndAsTheWholeRoadEndsThem) {
    for (const TLayout& L : {TLayout{}, TLayout{.Stored = JCS_GRAYSCALE, .Restart = 1}, TLayout{.Stored = JCS_CMYK}}) {
        const Bytes File = EncodeFixture(120, 90, L);
        for (size_t Size = 0; Size < File.size(); Size += 1 + Size / 5) {
            const std::string Path = Write(Bytes(File.begin(), File.begin() + std::ptrdiff_t(Size)));
            const TOutcome Expected = Whole(Path);
            const TOutcome Got = Streamed(Path, 7);
            if (Size == 0) {
                EXPECT_EQ(Got.Error, "null: ");
                continue;
            }
            EXPECT_EQ(Got.Error, Expected.Error) << Size;
            EXPECT_TRUE(Got.Pixels == Expected.Pixels) << Size;
        }
    }
}

// Damaged bytes anywhere give the whole road's rows or its error, never a crash; after an error
// every later call raises.
TEST_F(JpegRowsTest, DamagedFilesGiveTheWholeRoadsOutcome) {
    std::mt19937 Random(5);
    const Bytes Seeds[] = {EncodeFixture(64, 48, {.Restart = 1}), EncodeFixture(40, 40, {.Stored = JCS_GRAYSCALE}),
                           EncodeFixture(32, 24, {.Stored = JCS_YCCK, .Arithmetic = true})};
    int Raised = 0;
    for (int Round = 0; Round < 300; ++Round) {
        Bytes File = Seeds[Round % 3];
        for (int Hits = 1 + int(Random() % 4); Hits > 0; --Hits) File[Random() % File.size()] = uint8_t(Random());
        const std::string Path = Write(File);
        const TOutcome Expected = Whole(Path);
        const TOutcome Got = Streamed(Path, 5);
        if (Got.Error.rfind("null: ", 0) == 0) continue;  // the header now says progressive, or turned
        EXPECT_EQ(Got.Error, Expected.Error) << Round;
        EXPECT_TRUE(Got.Pixels == Expected.Pixels) << Round;
        if (Got.Error.empty() || Got.Error.find("JPEG") == std::string::npos) continue;
        // A file refused past its header: the next call tells the same.
        TFileStream Stream(Path, fmOpenRead);
        std::string WhyNot;
        std::unique_ptr<TRowReader> Reader;
        try {
            Reader = OpenJpegRows(Stream, TDecodeLimits(), WhyNot);
        } catch (const EJPEG&) {
            continue;
        }
        Bytes Row(size_t(Reader->Width()) * 3);
        const TRowTarget Target = [&](int) { return Row.data(); };
        try {
            while (Reader->NextRow() < Reader->Height()) Reader->ReadRows(1, Target);
        } catch (const EJPEG&) {
            ++Raised;
            EXPECT_THROW(Reader->ReadRows(0, Target), EJPEG);
        }
    }
    EXPECT_GT(Raised, 0);
}

TEST_F(JpegRowsTest, StreamFailureComesOutAsItselfAndStays) {
    const Bytes File = EncodeFixture(800, 600, {.Quality = 100});
    ASSERT_GT(File.size(), 3u * 64 * 1024);
    TFailingStream Stream(File, 2 * 64 * 1024 + 10);
    std::string WhyNot;
    auto Reader = OpenJpegRows(Stream, TDecodeLimits(), WhyNot);
    ASSERT_TRUE(Reader);
    Bytes Row(800 * 3);
    const TRowTarget Target = [&](int) { return Row.data(); };
    EXPECT_THROW(ReadAll(*Reader, 16), EReadError);
    EXPECT_THROW(Reader->ReadRows(1, Target), EReadError);
}

// A header far over the pixel limit opens without allocating the picture: what the reader holds
// grows with the width only, and its sides are still checked.
TEST_F(JpegRowsTest, HugePictureOpensHoldingWhatItsWidthNeeds) {
    Bytes File = EncodeFixture(16, 16, {});
    size_t Sof = 2;
    while (!(File[Sof] == 0xFF && File[Sof + 1] == 0xC0)) ++Sof;
    const auto SetSize = [&](Bytes& F, int Width, int Height) {
        F[Sof + 5] = uint8_t(Height >> 8), F[Sof + 6] = uint8_t(Height);
        F[Sof + 7] = uint8_t(Width >> 8), F[Sof + 8] = uint8_t(Width);
    };
    size_t Held[2];
    for (int Height : {100, 65000}) {
        SetSize(File, 60000, Height);
        TMemoryStream Stream(File);
        std::string WhyNot;
        auto Reader = OpenJpegRows(Stream, TDecodeLimits(), WhyNot);
        ASSERT_TRUE(Reader);
        EXPECT_EQ(Reader->Height(), Height);
        Held[Height == 100] = Reader->HeldBytes();
        EXPECT_LT(Reader->HeldBytes(), size_t(60000) * 256 + (1u << 20));
    }
    EXPECT_EQ(Held[0], Held[1]) << "nothing grows with the height";

    TDecodeLimits Narrow;
    Narrow.Side = 50000;
    TMemoryStream Stream(File);
    std::string WhyNot;
    EXPECT_THROW(OpenJpegRows(Stream, Narrow, WhyNot), EInvalidGraphic);
}

// glibc's own count of what is allocated: a sanitizer's allocator keeps its own, which mallinfo2
// does not see.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// What the decode really holds once started stays within what HeldBytes announced.
TEST_F(JpegRowsTest, HeldBytesBoundsWhatTheDecodeHolds) {
    for (const int Width : {16, 3000})
        for (const TLayout& L : {TLayout{}, TLayout{.Across = 1, .Down = 4}, TLayout{.Across = 1, .Down = 1},
                                 TLayout{.Stored = JCS_GRAYSCALE}, TLayout{.Stored = JCS_YCCK}}) {
            const Bytes File = EncodeFixture(Width, 64, L);
            TMemoryStream Stream(File);
            const auto InUse = [] {
                const struct mallinfo2 M = mallinfo2();
                return M.uordblks + M.hblkhd;
            };
            const size_t Before = InUse();
            std::string WhyNot;
            auto Reader = OpenJpegRows(Stream, TDecodeLimits(), WhyNot);
            ASSERT_TRUE(Reader);
            Bytes Band(size_t(Width) * 3 * 16);
            Reader->ReadRows(16, [&](int Y) { return Band.data() + size_t(Y) * Width * 3; });
            const size_t Held = InUse() - Before - Band.size();
            EXPECT_LE(Held, Reader->HeldBytes()) << Width << " " << int(L.Stored) << " " << L.Down;
            // Once the rows outweigh libjpeg's fixed share, the bound stays near what is held.
            if (Width > 1000) {
                EXPECT_LT(Reader->HeldBytes(), Held * 3) << int(L.Stored) << " " << L.Down;
            }
        }
}
#endif

namespace {

// The tile written whole, as the export did before tiles came row by row.
Bytes WholeTile(const TBitmap& Tile, int Quality, const TPictureMetadata* Metadata) {
    TMemoryStream S;
    SaveJpegTile(Tile, Quality, S, Metadata);
    return S.Release();
}

// The same file written by libjpeg driven from here, for the settings a tile takes.
Bytes OracleTile(const TBitmap& Tile, int Quality, const TPictureMetadata* Metadata) {
    jpeg_compress_struct C;
    jpeg_error_mgr Err;
    C.err = jpeg_std_error(&Err);
    jpeg_create_compress(&C);
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    jpeg_mem_dest(&C, &Out, &OutSize);
    C.image_width = JDIMENSION(Tile.Width());
    C.image_height = JDIMENSION(Tile.Height());
    C.input_components = 3;
    C.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&C);
    jpeg_set_quality(&C, std::max(Quality, 1), TRUE);
    if (Metadata) {
        C.density_unit = Metadata->Resolution.Unit == TResolutionUnit::PerCentimetre ? 2 : 1;
        C.X_density = UINT16(Metadata->Resolution.X);
        C.Y_density = UINT16(Metadata->Resolution.Y);
    }
    jpeg_start_compress(&C, TRUE);
    if (Metadata) jpeg_write_icc_profile(&C, Metadata->IccProfile.data(), unsigned(Metadata->IccProfile.size()));
    for (int Y = 0; Y < Tile.Height(); ++Y) {
        JSAMPROW Row = const_cast<uint8_t*>(Tile.ScanLine(Y));
        jpeg_write_scanlines(&C, &Row, 1);
    }
    jpeg_finish_compress(&C);
    jpeg_destroy_compress(&C);
    Bytes File(Out, Out + OutSize);
    std::free(Out);
    return File;
}

// A stream that keeps every write's size, and fails past FailAt bytes when asked.
class TWriteLog : public TMemoryStream {
public:
    size_t Write(const void* Buffer, size_t Count) override {
        if (Size() + int64_t(Count) > FailAt) throw EWriteError("Erreur d'écriture du flux");
        Writes.push_back(Count);
        return TMemoryStream::Write(Buffer, Count);
    }
    std::vector<size_t> Writes;
    int64_t FailAt = INT64_MAX;
};

}  // namespace

// Every way of feeding the rows gives the bytes of the tile written whole, which are libjpeg's
// own for the tile's settings, at every quality, with and without metadata.
TEST(JpegRowEncoder, WritesTheWholeTilesBytesHoweverRowsCome) {
    TPictureMetadata Metadata;
    Metadata.IccProfile = Profile(70000, "RGB ");
    Metadata.Resolution = {TResolutionUnit::PerCentimetre, 118, 59};
    struct TCase {
        int Width, Height;
        std::vector<int> Qualities;
    };
    std::vector<int> Every;
    for (int Q = 0; Q <= 100; ++Q) Every.push_back(Q);
    const TCase Cases[] = {{1, 1, {0, 85}}, {37, 23, Every}, {3, 1000, {1, 50, 100}}, {1001, 3, {85}}, {16, 16, {90}}};
    for (const TCase& Case : Cases) {
        const TBitmap Tile = fixture::NoisyGradient(Case.Width, Case.Height, 4);
        // The same rows top down in a plain buffer, for a positive stride.
        const size_t RowBytes = size_t(Case.Width) * 3;
        Bytes Plain;
        for (int Y = 0; Y < Case.Height; ++Y) Plain.insert(Plain.end(), Tile.ScanLine(Y), Tile.ScanLine(Y) + RowBytes);
        for (int Quality : Case.Qualities)
            for (const TPictureMetadata* M : {static_cast<const TPictureMetadata*>(nullptr), &std::as_const(Metadata)}) {
                const Bytes Expected = WholeTile(Tile, Quality, M);
                ASSERT_EQ(Expected, OracleTile(Tile, Quality, M)) << Case.Width << "x" << Case.Height << " q" << Quality;
                const auto Fed = [&](const std::function<void(TJpegRowEncoder&)>& Feed) {
                    TMemoryStream S;
                    TJpegRowEncoder E(S, Case.Width, Case.Height, Quality, M);
                    Feed(E);
                    E.Finish();
                    return S.Release();
                };
                const ptrdiff_t Up = -ptrdiff_t(Tile.Stride());
                EXPECT_EQ(Fed([&](TJpegRowEncoder& E) { E.AddRows(Tile.ScanLine(0), Up, Case.Height); }), Expected);
                EXPECT_EQ(Fed([&](TJpegRowEncoder& E) {
                              for (int Y = 0; Y < Case.Height; ++Y) E.AddRows(Tile.ScanLine(Y), Up, 1);
                          }),
                          Expected);
                EXPECT_EQ(Fed([&](TJpegRowEncoder& E) {
                              for (int Y = 0, Step = 1; Y < Case.Height; Y += Step, Step = Step % 5 + 2) {
                                  const int Count = std::min(Step, Case.Height - Y);
                                  E.AddRows(Plain.data() + RowBytes * size_t(Y), ptrdiff_t(RowBytes), Count);
                              }
                          }),
                          Expected);
            }
    }
}

TEST(JpegRowEncoder, EmptyTilesWriteNothing) {
    for (auto [W, H] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        TMemoryStream S;
        TJpegRowEncoder E(S, W, H, 85, nullptr);
        E.AddRows(nullptr, 0, 0);
        E.Finish();
        EXPECT_EQ(S.Size(), 0);
    }
}

// A large tile reaches the stream while its rows come, a chunk at a time, never held encoded.
TEST(JpegRowEncoder, WritesAsRowsArriveAndStopsOnAFullDisk) {
    const TBitmap Tile = fixture::NoisyGradient(1024, 1024, 8);
    const ptrdiff_t Up = -ptrdiff_t(Tile.Stride());
    TWriteLog Log;
    TJpegRowEncoder E(Log, 1024, 1024, 100, nullptr);
    E.AddRows(Tile.ScanLine(0), Up, 512);
    EXPECT_GT(Log.Size(), 0) << "half the rows in, the file is on its way";
    E.AddRows(Tile.ScanLine(512), Up, 512);
    E.Finish();
    for (size_t W : Log.Writes) EXPECT_LE(W, 64u * 1024);
    EXPECT_EQ(Log.Release(), WholeTile(Tile, 100, nullptr));

    TWriteLog Full;
    Full.FailAt = 100000;
    TJpegRowEncoder Failing(Full, 1024, 1024, 100, nullptr);
    EXPECT_THROW(Failing.AddRows(Tile.ScanLine(0), Up, 1024), EWriteError);
    EXPECT_THROW(Failing.Finish(), EWriteError) << "the encoder stays stopped";
    EXPECT_THROW(Failing.AddRows(Tile.ScanLine(0), Up, 0), EWriteError);
}
