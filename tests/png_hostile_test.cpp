// Broken and hostile PNG files: each is refused with its message (or read to a bounded result),
// never with a crash, a hang or an allocation beyond what the file and the pixel limit allow.
#include <gtest/gtest.h>

#include "png_test_support.h"
#include "damage_support.h"

using namespace q;
using namespace pngtest;

namespace {

Bytes Ihdr(uint32_t W, uint32_t H, uint8_t Depth = 8, uint8_t ColorType = 2, uint8_t Compression = 0,
           uint8_t Interlace = 0) {
    return Chunk("IHDR", IhdrData(W, H, Depth, ColorType, Compression, 0, Interlace));
}

Bytes Idat(const Bytes& Raw) { return Chunk("IDAT", Compress(Raw)); }
Bytes Iend() { return Chunk("IEND", {}); }

// Scanlines of a W x H 8-bit RGB picture, filter 0, all samples V.
Bytes RgbRows(uint32_t W, uint32_t H, uint8_t V = 9) {
    const size_t Line = size_t(W) * 3 + 1;
    Bytes Raw(Line * H, V);
    for (uint32_t Y = 0; Y < H; ++Y) Raw[Y * Line] = 0;
    return Raw;
}

// The message of the refusal; every refusal of the codec is an EInvalidGraphic, as GIF's and
// JPEG's are, so that any other exception is told apart.
std::string LoadError(TPNGObject& Png, const Bytes& File) {
    try {
        LoadPng(Png, File);
    } catch (const EInvalidGraphic& E) {
        return E.Message();
    } catch (const Exception& E) {
        return "(not an EInvalidGraphic) " + E.Message();
    }
    return "(loaded)";
}

std::string LoadError(const Bytes& File) {
    TPNGObject Png;
    return LoadError(Png, File);
}

Bytes WithBadCrc(Bytes C) {
    C.back() ^= 0x55;
    return C;
}

}  // namespace

TEST(PngHostile, BrokenFilesAreRefusedWithTheirMessage) {
    const Bytes Good = Idat(RgbRows(2, 2));
    Bytes BadSignature = PngFile({Ihdr(2, 2), Good, Iend()});
    BadSignature[4] = '\n';
    Bytes TwelveData = IhdrData(2, 2, 8, 2);
    TwelveData.pop_back();
    const Bytes Twelve = Chunk("IHDR", TwelveData);
    Bytes Corrupt = Compress(RgbRows(4, 4));
    Corrupt[2] ^= 0xFF;
    Corrupt[3] ^= 0xFF;
    // Compressed data of two rows split over two IDAT chunks, the first with a wrong CRC.
    const Bytes Split = Compress(RgbRows(40, 40, 3));
    const Bytes Half1(Split.begin(), Split.begin() + Split.size() / 2), Half2(Split.begin() + Split.size() / 2, Split.end());
    Bytes CutInIdat = PngFile({Ihdr(40, 40), Chunk("IDAT", Split)});
    CutInIdat.resize(CutInIdat.size() - 30);
    Bytes LyingText = Chunk("tEXt", {'a', 0, 'b'});
    LyingText[0] = 0x7F;  // length 0x7F000003, far beyond the file

    struct TCase {
        const char* Name;
        Bytes File;
        std::string Message;
    };
    const std::vector<TCase> Cases = {
        {"signature", BadSignature, SPngInvalidFileHeader.String()},
        {"short signature", Bytes{137, 80, 78}, SPngInvalidFileHeader.String()},
        {"first chunk not IHDR", PngFile({Chunk("gAMA", {0, 0, 0, 1}), Ihdr(2, 2), Good, Iend()}), SPngIHDRNotFirst.String()},
        {"end after IHDR", PngFile({Ihdr(2, 2)}), SPngUnexpectedEnd.String()},
        {"end inside a chunk header", Concat({PngFile({Ihdr(2, 2)}), Bytes{0, 0, 0}}), SPngUnexpectedEnd.String()},
        {"IHDR of 12 bytes", PngFile({Twelve, Good, Iend()}), SPngInvalidIHDR.String()},
        {"width 65536", PngFile({Ihdr(65536, 1), Good, Iend()}), SPngSizeExceeds.String()},
        {"height 65536", PngFile({Ihdr(1, 65536), Good, Iend()}), SPngSizeExceeds.String()},
        {"compression 1", PngFile({Ihdr(2, 2, 8, 2, 1), Good, Iend()}), SPngUnknownCompression.String()},
        {"interlace 2", PngFile({Ihdr(2, 2, 8, 2, 0, 2), Good, Iend()}), SPngUnknownInterlace.String()},
        {"colour type 1", PngFile({Ihdr(2, 2, 8, 1), Good, Iend()}), SPngUnsupportedHeader.String()},
        {"colour type 9", PngFile({Ihdr(2, 2, 8, 9), Good, Iend()}), SPngUnsupportedHeader.String()},
        {"RGB at depth 4", PngFile({Ihdr(2, 2, 4, 2), Good, Iend()}), SPngUnsupportedHeader.String()},
        {"palette at depth 16", PngFile({Ihdr(2, 2, 16, 3), Good, Iend()}), SPngUnsupportedHeader.String()},
        {"grey at depth 3", PngFile({Ihdr(2, 2, 3, 0), Good, Iend()}), SPngUnsupportedHeader.String()},
        {"depth 0", PngFile({Ihdr(2, 2, 0, 2), Good, Iend()}), SPngUnsupportedHeader.String()},
        {"width 0", PngFile({Ihdr(0, 2), Good, Iend()}), SPngUnsupportedHeader.String()},
        {"height 0", PngFile({Ihdr(2, 0), Good, Iend()}), SPngUnsupportedHeader.String()},
        {"over the pixel limit", PngFile({Ihdr(65535, 65535), Good, Iend()}),
         "Image trop grande (65535 x 65535 pixels ; au plus 268435456 pixels)"},
        {"second IHDR", PngFile({Ihdr(2, 2), Ihdr(9000, 9000), Good, Iend()}), SPngInvalidIHDR.String()},
        {"unknown critical chunk", PngFile({Ihdr(2, 2), Chunk("ABCD", {1}), Good, Iend()}), SPngUnknownCriticalChunk.String()},
        {"PLTE of 771 bytes", PngFile({Ihdr(2, 2, 8, 3), Chunk("PLTE", Bytes(771)), Good, Iend()}), SPngInvalidPalette.String()},
        {"PLTE of 10 bytes", PngFile({Ihdr(2, 2, 8, 3), Chunk("PLTE", Bytes(10)), Good, Iend()}), SPngInvalidPalette.String()},
        {"tRNS of 257 bytes", PngFile({Ihdr(2, 2, 8, 3), Chunk("PLTE", Bytes(6)), Chunk("tRNS", Bytes(257)), Good, Iend()}),
         SPngInvalidPalette.String()},
        {"no IDAT", PngFile({Ihdr(2, 2), Iend()}), SPngNoImageData.String()},
        {"IHDR CRC", PngFile({WithBadCrc(Ihdr(2, 2)), Good, Iend()}), SPngInvalidCRC.String()},
        {"last IDAT CRC", PngFile({Ihdr(2, 2), WithBadCrc(Good), Iend()}), SPngInvalidCRC.String()},
        {"middle IDAT CRC", PngFile({Ihdr(40, 40), WithBadCrc(Chunk("IDAT", Half1)), Chunk("IDAT", Half2), Iend()}),
         SPngInvalidCRC.String()},
        {"IDAT run cut by tEXt", PngFile({Ihdr(40, 40), Chunk("IDAT", Half1), Chunk("tEXt", {'a', 0, 'b'}), Chunk("IDAT", Half2), Iend()}),
         SPngMissingMultipleIDAT.String()},
        {"corrupt deflate", PngFile({Ihdr(4, 4), Chunk("IDAT", Corrupt), Iend()}),
         std::string(SPngZLIBError) + "data error (-3)"},
        {"preset dictionary", PngFile({Ihdr(4, 4), Chunk("IDAT", {0x78, 0xBB, 0, 0, 0, 1, 0}), Iend()}),
         std::string(SPngZLIBError) + "need dictionary (2)"},
        {"lying length", PngFile({Ihdr(2, 2), LyingText, Good, Iend()}), SPngInvalidCRC.String()},
        {"file cut inside IDAT", CutInIdat, SPngInvalidCRC.String()},
    };
    for (const auto& C : Cases) EXPECT_EQ(LoadError(C.File), C.Message) << C.Name;
}

// A refused file replaces the picture loaded before. A bad signature or first chunk leaves it
// empty. A later failure keeps the chunks read so far, header first: a file cut after its header
// keeps that size with black pixels, as short image data does, and a refused header is emptied to
// a picture of no pixels, which draws nothing and writes back as a header of zeros.
TEST(PngHostile, ARefusedFileLeavesOnlyTheChunksReadBeforeIt) {
    const TColor Backdrop = RGB(50, 60, 70);
    const Bytes Text = Chunk("tEXt", {'a', 0, 'b'});
    struct TCase {
        const char* Name;
        Bytes File;
        std::string Message;
        int Width;
        TColor Drawn;
        Bytes Written;  // after the signature
    };
    const TCase Cases[] = {
        {"signature", Bytes(8, 0), SPngInvalidFileHeader.String(), 0, Backdrop, {}},
        {"first chunk not IHDR", PngFile({Iend()}), SPngIHDRNotFirst.String(), 0, Backdrop, {}},
        {"end inside a text chunk", PngFile({Ihdr(2, 2), Text}), SPngUnexpectedEnd.String(), 2, clBlack,
         Concat({Ihdr(2, 2), Text})},
        {"unknown compression", PngFile({Ihdr(2, 2, 8, 2, 1), Idat(RgbRows(2, 2)), Iend()}), SPngUnknownCompression.String(), 0,
         Backdrop, Chunk("IHDR", Bytes(13, 0))},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPNGObject Png;
        LoadPng(Png, PngFile({Ihdr(2, 2), Idat(RgbRows(2, 2, 200)), Iend()}));
        ASSERT_FALSE(Png.Empty());
        EXPECT_EQ(LoadError(Png, C.File), C.Message);
        EXPECT_EQ(Png.Empty(), C.Written.empty());
        EXPECT_EQ(Png.Width(), C.Width);
        EXPECT_EQ(Png.Height(), C.Width);
        TBitmap Dst(2, 2, pf24bit);
        Dst.Canvas().Brush.Color = Backdrop;
        Dst.Canvas().FillRect(Rect(0, 0, 2, 2));
        Png.Draw(Dst.Canvas(), Rect(0, 0, 2, 2));
        for (int Y = 0; Y < 2; ++Y)
            for (int X = 0; X < 2; ++X) EXPECT_EQ(Dst.GetPixel(X, Y), C.Drawn) << X << "," << Y;
        EXPECT_EQ(SavePng(Png), Concat({Signature(), C.Written}));
    }
}

TEST(PngHostile, LargestAcceptedWidth) {
    TPNGObject Png;
    LoadPng(Png, PngFile({Ihdr(65535, 1), Idat(RgbRows(65535, 1, 77)), Iend()}));
    EXPECT_EQ(Png.Width(), 65535);
    EXPECT_EQ(Png.GetPixelColor(65534, 0), RGB(77, 77, 77));
}

TEST(PngHostile, ShortImageDataLeavesRowsBlack) {
    // The compressed stream holds one row of three: the picture opens with the rest at 0.
    TPNGObject Png;
    LoadPng(Png, PngFile({Ihdr(2, 3), Idat(RgbRows(2, 1, 200)), Iend()}));
    EXPECT_EQ(Png.GetPixelColor(1, 0), RGB(200, 200, 200));
    EXPECT_EQ(Png.GetPixelColor(1, 2), 0u);
}

TEST(PngHostile, EveryTruncationAndByteFlipEndsCleanly) {
    TFixture F;
    F.Width = 21;
    F.Height = 13;
    F.ColorType = PNG_COLOR_TYPE_PALETTE;
    F.BitDepth = 4;
    F.Interlaced = true;
    F.IdatSize = 64;
    for (int I = 0; I < 16; ++I) F.Palette.push_back(png_color{uint8_t(I * 16), uint8_t(I), uint8_t(255 - I)});
    F.PaletteAlpha = {0, 128, 255};
    FillRows(F, 5);
    const Bytes Base = WriteWithLibpng(F);
    const Bytes File = Concat({Bytes(Base.begin(), Base.end() - 12), Chunk("zTXt", Concat({{'k', 0, 0}, Compress(Bytes(50, 'x'))})),
                               Chunk("tIME", {7, 212, 1, 2, 3, 4, 5}), Bytes(Base.end() - 12, Base.end())});
    damage::TPlan Plan;
    Plan.EveryPrefix = true;
    Plan.FlipMasks = {0x01, 0x80, 0xFF};
    Plan.FlipFrom = 8;
    const auto LoadDrawAndSave = [](TCrcPolicy Crc) {
        return [Crc](const Bytes& B) {
            TPNGObject Png;
            TDecodeLimits Limits;
            Limits.Crc = Crc;
            Png.SetLimits(Limits);
            LoadPng(Png, B);
            DrawnOverWhite(Png);
            SavePng(Png);
        };
    };
    // Every flipped byte breaks a checksum or the chunk framing, and every cut file misses its end:
    // nothing damaged is taken for a picture.
    const damage::TOutcome Checked = damage::LoadDamagedCopies({File}, Plan, LoadDrawAndSave(TCrcPolicy::Check));
    EXPECT_EQ(Checked.Loaded, 0);
    // Without the checksums (limits that skip them, as the fuzz target passes) the damage reaches
    // the chunk readers and the decoders, which load some copies and refuse others.
    const damage::TOutcome Unchecked = damage::LoadDamagedCopies({File}, Plan, LoadDrawAndSave(TCrcPolicy::Skip));
    EXPECT_GT(Unchecked.Loaded, 0);
    EXPECT_GT(Unchecked.Refused(), 0);
}

TEST(PngHostile, CompressedTextIsBoundedOverAllChunks) {
    // Twenty chunks of 1 MiB each: the first sixteen fit the budget, the rest read as empty.
    const Bytes Mebibyte = Compress(Bytes(size_t(1) << 20, 'z'));
    std::vector<Bytes> Parts = {Signature(), Chunk("IHDR", IhdrData(1, 1, 8, 2))};
    for (int I = 0; I < 20; ++I) Parts.push_back(Chunk("zTXt", Concat({{'k', 0, 0}, Mebibyte})));
    Parts.push_back(Idat(RgbRows(1, 1)));
    Parts.push_back(Iend());
    Bytes File;
    for (const auto& P : Parts) File.insert(File.end(), P.begin(), P.end());
    TPNGObject Png;
    LoadPng(Png, File);
    size_t Total = 0, Empty = 0;
    for (const auto& C : Png.ChunkList)
        if (const auto* Z = dynamic_cast<const TChunkzTXt*>(C.get())) {
            Total += Z->Text.size();
            Empty += Z->Text.empty();
        }
    EXPECT_LE(Total, TDecodeLimits().InflatedText);
    EXPECT_EQ(Empty, 4u);
}

TEST(PngHostile, CountlessSmallChunksAreNotAllKept) {
    const Bytes Text = Chunk("tEXt", {'k', 0, 'v'});
    Bytes File = Concat({Signature(), Chunk("IHDR", IhdrData(1, 1, 8, 2))});
    for (int I = 0; I < 20000; ++I) File.insert(File.end(), Text.begin(), Text.end());
    File = Concat({File, Idat(RgbRows(1, 1, 5)), Iend()});
    TPNGObject Png;
    LoadPng(Png, File);
    EXPECT_LE(Png.ChunkList.size(), TDecodeLimits().ChunkObjects + 2);
    EXPECT_EQ(Png.GetPixelColor(0, 0), RGB(5, 5, 5));
}

TEST(PngHostile, CompressedTextIsBounded) {
    // 64 MiB of text in a small zTXt chunk is dropped; 20000 bytes read back whole.
    const Bytes Bomb(size_t(64) << 20, 'a');
    const Bytes Text(20000, 'b');
    TPNGObject Png;
    LoadPng(Png, PngFile({Ihdr(1, 1), Chunk("zTXt", Concat({{'b', 'o', 'm', 'b', 0, 0}, Compress(Bomb)})),
                          Chunk("zTXt", Concat({{'o', 'k', 0, 0}, Compress(Text)})), Idat(RgbRows(1, 1)), Iend()}));
    ASSERT_EQ(Png.ChunkList.size(), 5u);
    const auto& Dropped = static_cast<const TChunkzTXt&>(*Png.ChunkList[1]);
    const auto& Kept = static_cast<const TChunkzTXt&>(*Png.ChunkList[2]);
    EXPECT_EQ(Dropped.Keyword, "bomb");
    EXPECT_TRUE(Dropped.Text.empty());
    EXPECT_EQ(Kept.Text, std::string(20000, 'b'));
}
