// The limits a picture is read within, given to each loader: the defaults are the program's
// values of before, and limits of a caller's own reach every reader, the working image's load
// and the PNG reader's checksum policy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <new>

#include "gif/GIFImage.h"
#include "icons/Icon.h"
#include "jpeg/Jpeg.h"
#include "platform/Checked.h"
#include "platform/DecodeLimits.h"
#include "png/PngMetadata.h"
#include "png_test_support.h"
#include "picture_fixture.h"
#include "tiles/ExportLossless.h"
#include "tiles/WorkingImage.h"

using namespace q;
using namespace pngtest;
namespace fs = std::filesystem;

namespace {

using fixture::Gradient;

// Limits of 100 pixels, which a 20 x 20 picture is over.
TDecodeLimits HundredPixels() {
    TDecodeLimits L;
    L.Pixels = 100;
    return L;
}
const std::string TwentyByTwentyRefused = "Image trop grande (20 x 20 pixels ; au plus 100 pixels)";

Bytes PngOf(const TBitmap& Bitmap) {
    TPNGObject Png;
    Png.AssignFromBitmap(Bitmap, false, 0);
    return SavePng(Png);
}

Bytes BmpOf(TBitmap& Bitmap) {
    TMemoryStream Stream;
    Bitmap.SaveToStream(Stream);
    return Stream.Bytes();
}

Bytes GifOf(const TBitmap& Bitmap) {
    TGIFImage Gif;
    Gif.Add(Bitmap);
    TMemoryStream Stream;
    Gif.SaveToStream(Stream);
    return Stream.Bytes();
}

// The same GIF on a screen of 1 x 1, so that only its frame is over a limit.
Bytes GifFrameOf(const TBitmap& Bitmap) {
    Bytes File = GifOf(Bitmap);
    File[6] = File[8] = 1;
    File[7] = File[9] = 0;
    return File;
}

// An icon of one 24-bit picture of W x H pixels, its colour rows and mask zero.
Bytes IconOf(int W, int H) {
    const size_t Stride = size_t(W * 3 + 3) / 4 * 4, MaskStride = size_t((W + 31) / 32) * 4;
    const size_t Picture = 40 + (Stride + MaskStride) * size_t(H);
    Bytes File = {0, 0, 1, 0, 1, 0, uint8_t(W), uint8_t(H), 0, 0, 1, 0, 24, 0};
    const auto Put32 = [&File](uint32_t V) {
        for (int I = 0; I < 4; ++I) File.push_back(uint8_t(V >> (8 * I)));
    };
    Put32(uint32_t(Picture));
    Put32(22);
    Put32(40);
    Put32(uint32_t(W));
    Put32(uint32_t(2 * H));
    File.insert(File.end(), {1, 0, 24, 0});
    for (int I = 0; I < 6; ++I) Put32(0);
    File.resize(File.size() + Picture - 40, 0);
    return File;
}

// Loads Bytes into Graphic within Limits and answers the refusal's message, or "(loaded)".
std::string LoadMessage(TGraphic& Graphic, const Bytes& File, const TDecodeLimits& Limits) {
    Graphic.SetLimits(Limits);
    TMemoryStream Stream(File);
    try {
        Graphic.LoadFromStream(Stream);
    } catch (const EInvalidGraphic& E) {
        return E.Message();
    }
    return "(loaded)";
}

}  // namespace

TEST(DecodeLimits, DefaultsAreTheProgramsValues) {
    const TDecodeLimits D;
    EXPECT_EQ(D.Pixels, uint64_t(268435456));
    EXPECT_EQ(D.Side, int64_t(1) << 30);
    EXPECT_EQ(D.InflatedText, size_t(16) << 20);
    EXPECT_EQ(D.ColourProfile, size_t(16) << 20);
    EXPECT_EQ(D.ChunkObjects, 4096u);
    EXPECT_EQ(D.JpegMemory, 1L << 30);
    EXPECT_EQ(D.JpegScans, 1000);
    EXPECT_EQ(D.JpegScanFloor, 32);
    EXPECT_EQ(D.JpegScanWork, uint64_t(32) << 28);
    EXPECT_EQ(D.Crc, TCrcPolicy::Check);
    EXPECT_EQ(PictureTooLargeText(65535, 65535), "Image trop grande (65535 x 65535 pixels ; au plus 268435456 pixels)");
    EXPECT_TRUE(WithinPixelLimit(16384, 16384));
    EXPECT_FALSE(WithinPixelLimit(16385, 16384));
    EXPECT_FALSE(WithinPixelLimit(int64_t(1) << 31, 1));
    // A graphic reads within the defaults until told otherwise.
    TPNGObject Png;
    EXPECT_EQ(Png.Limits().Pixels, D.Pixels);
}

TEST(DecodeLimits, EveryReaderRefusesAPictureOverTheLimitItIsGiven) {
    TBitmap Picture = Gradient(20, 20);
    const TDecodeLimits Small = HundredPixels();
    struct TCase {
        const char* Name;
        TGraphicClass Class;
        Bytes File;
    };
    const TCase Cases[] = {
        {"png", TPNGObject::StaticClass(), PngOf(Picture)},
        {"bmp", TBitmap::StaticClass(), BmpOf(Picture)},
        {"jpg", TJPEGImage::StaticClass(), EncodeJpeg(Picture, TJPEGEncodeSettings{})},
        {"ico", TIcon::StaticClass(), IconOf(20, 20)},
        {"gif", TGIFImage::StaticClass(), GifOf(Picture)},
        {"gif frame", TGIFImage::StaticClass(), GifFrameOf(Picture)},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(LoadMessage(*C.Class->Create(), C.File, TDecodeLimits()), "(loaded)") << C.Name;
        EXPECT_EQ(LoadMessage(*C.Class->Create(), C.File, Small), TwentyByTwentyRefused) << C.Name;
    }
    // An icon's PNG picture is read within the icon's limits.
    EXPECT_THROW(DecodeIconPng(PngOf(Picture).data(), PngOf(Picture).size(), Small), EInvalidGraphic);
}

TEST(DecodeLimits, PngCapsAndChecksumPolicyComeFromTheLimits) {
    // Text: two chunks of 1000 bytes, of which a budget of 1500 keeps the first.
    const Bytes Text = Chunk("zTXt", Concat({{'k', 0, 0}, Compress(Bytes(1000, 'z'))}));
    const Bytes Rows = Compress({0, 1, 2, 3});
    const Bytes File = PngFile({Chunk("IHDR", IhdrData(1, 1, 8, 2)), Text, Text, Chunk("IDAT", Rows), Chunk("IEND", {})});
    TDecodeLimits TextLimits;
    TextLimits.InflatedText = 1500;
    TPNGObject Png;
    Png.SetLimits(TextLimits);
    LoadPng(Png, File);
    std::vector<size_t> Sizes;
    for (const auto& C : Png.ChunkList)
        if (const auto* Z = dynamic_cast<const TChunkzTXt*>(C.get())) Sizes.push_back(Z->Text.size());
    EXPECT_EQ(Sizes, (std::vector<size_t>{1000, 0}));

    // Chunk objects: past ten, ancillary chunks are skipped.
    Bytes Many = Concat({Signature(), Chunk("IHDR", IhdrData(1, 1, 8, 2))});
    for (int I = 0; I < 50; ++I) Many = Concat({Many, Chunk("tEXt", {'k', 0, 'v'})});
    Many = Concat({Many, Chunk("IDAT", Rows), Chunk("IEND", {})});
    TDecodeLimits ChunkLimits;
    ChunkLimits.ChunkObjects = 10;
    TPNGObject Few;
    Few.SetLimits(ChunkLimits);
    LoadPng(Few, Many);
    EXPECT_LE(Few.ChunkList.size(), 12u);
    EXPECT_EQ(Few.GetPixelColor(0, 0), RGB(1, 2, 3));

    // Colour profile: one of 4000 bytes is kept within the defaults, not within 3000.
    TPNGObject Profiled;
    LoadPng(Profiled, File);
    AddPngColourProfile(Profiled, Bytes(4000, 7));
    EXPECT_EQ(PngColourProfile(Profiled).size(), 4000u);
    TDecodeLimits ProfileLimits;
    ProfileLimits.ColourProfile = 3000;
    Profiled.SetLimits(ProfileLimits);
    EXPECT_TRUE(PngColourProfile(Profiled).empty());

    // Checksums: a damaged CRC is refused unless the limits skip the check.
    Bytes Damaged = File;
    Damaged[8 + 8 + 13] ^= 0x55;  // the header's CRC
    TPNGObject Checked;
    EXPECT_EQ(LoadMessage(Checked, Damaged, TDecodeLimits()), SPngInvalidCRC.String());
    TDecodeLimits Skip;
    Skip.Crc = TCrcPolicy::Skip;
    TPNGObject Unchecked;
    EXPECT_EQ(LoadMessage(Unchecked, Damaged, Skip), "(loaded)");
    EXPECT_EQ(Unchecked.GetPixelColor(0, 0), RGB(1, 2, 3));
}

TEST(DecodeLimits, JpegScansAndMemoryComeFromTheLimits) {
    TJPEGEncodeSettings Progressive;
    Progressive.ProgressiveEncoding = true;
    // Large enough that libjpeg cannot keep a progressive file's coefficients in a few rows.
    const Bytes File = EncodeJpeg(Gradient(256, 256), Progressive);
    const auto Decode = [&File](const TDecodeLimits& Limits) {
        TJPEGImage J;
        J.SetLimits(Limits);
        TMemoryStream Stream(File);
        J.LoadFromStream(Stream);
        return WorkingImageOf(J);
    };
    EXPECT_NO_THROW(Decode(TDecodeLimits()));
    TDecodeLimits FewScans;
    FewScans.JpegScans = FewScans.JpegScanFloor = 2;
    EXPECT_THROW(Decode(FewScans), EJPEG);
    TDecodeLimits LittleMemory;
    LittleMemory.JpegMemory = 1024;
    EXPECT_THROW(Decode(LittleMemory), std::bad_alloc);
}

TEST(DecodeLimits, TheWorkingImageIsLoadedWithinTheLimitsItIsGiven) {
    const fs::path Folder = fs::temp_directory_path() / ("quadrillette-limits-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
    TBitmap Picture = Gradient(20, 20);
    const std::pair<std::string, Bytes> Files[] = {
        {"limits.png", PngOf(Picture)},
        {"limits.jpg", EncodeJpeg(Picture, TJPEGEncodeSettings{})},
        {"limits.gif", GifOf(Picture)},
    };
    for (const auto& [Name, Content] : Files) {
        const std::string File = (Folder / Name).string();
        TMemoryStream(Content).SaveToFile(File);
        EXPECT_EQ(LoadWorkingImage(File)->Width(), 20) << Name;
        std::string Message;
        try {
            LoadWorkingImage(File, TLoadOrientation::Apply, HundredPixels());
        } catch (const EInvalidGraphic& E) {
            Message = E.Message();
        }
        EXPECT_EQ(Message, TwentyByTwentyRefused) << Name;
        EXPECT_THROW(TWorkingImageLoad(File, nullptr, TLoadThread::Caller, TLoadOrientation::Keep, HundredPixels()),
                     EInvalidGraphic)
            << Name;
    }
    // The lossless cut reads the JPEG's header within the limits too.
    const std::string Jpeg = (Folder / "limits.jpg").string();
    EXPECT_EQ(ReadLosslessPicture(Jpeg, TLoadOrientation::Keep).Width, 20);
    EXPECT_THROW(ReadLosslessPicture(Jpeg, TLoadOrientation::Keep, HundredPixels()), EInvalidGraphic);
    fs::remove_all(Folder);
}
