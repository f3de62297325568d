// Reading PNG pictures written by libpng in every colour type, depth, interlace and transparency,
// drawn onto a white working image and held against libpng's own pixels blended the same way.
#include <gtest/gtest.h>

#include "formats/Picture.h"
#include "png_test_support.h"

using namespace q;
using namespace pngtest;

namespace {

// trKey plants a grey or RGB key in the pixels. The two palette kinds give alpha values to the
// first palette entries instead, and entries past the end of that list stay opaque.
enum TTransparency { trNone, trKey, trPaletteKey, trPaletteAlpha };

struct TKind {
    int ColorType, BitDepth;
    TTransparency Transparency;
};

std::string Describe(const TKind& K, const TFixture& F) {
    return "colour type " + std::to_string(K.ColorType) + " depth " + std::to_string(K.BitDepth) + " transparency " +
           std::to_string(K.Transparency) + " " + std::to_string(F.Width) + "x" + std::to_string(F.Height) +
           (F.Interlaced ? " interlaced" : "") + " idat " + std::to_string(F.IdatSize);
}

// Makes some pixels equal the key exactly, and others equal to it in their high bytes only (the
// raster keeps only those, yet such pixels stay opaque).
void PlantKey(TFixture& F) {
    const int Samples = F.ColorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const int Bytes16 = F.BitDepth == 16 ? 2 : 1;
    // Cuts the keys to the samples' range, as at depth 4, where 0x1234 & 15 leaves grey key 4.
    const uint16_t Max = uint16_t((1u << F.BitDepth) - 1);
    if (F.ColorType == PNG_COLOR_TYPE_GRAY) {
        F.Key.gray = uint16_t(0x1234 & Max);
    } else {
        F.Key.red = uint16_t(0xA0B1 & Max);
        F.Key.green = uint16_t(0x10C2 & Max);
        F.Key.blue = uint16_t(0x77D3 & Max);
    }
    const uint16_t Key[3] = {F.ColorType == PNG_COLOR_TYPE_GRAY ? F.Key.gray : F.Key.red, F.Key.green, F.Key.blue};
    if (F.BitDepth < 8) {
        // Below 8 bits several pixels share a byte, so just the first pixel of each row gets the
        // key, in the byte's top bits. With key 4 at depth 4, a byte 0xAB becomes 0x4B and the
        // second pixel keeps its value.
        for (auto& Row : F.Rows) Row[0] = uint8_t((Key[0] << (8 - F.BitDepth)) | (Row[0] & (0xFF >> F.BitDepth)));
        return;
    }
    for (uint32_t Y = 0; Y < F.Height; ++Y)
        for (uint32_t X = 0; X < F.Width; ++X) {
            uint8_t* P = &F.Rows[Y][size_t(X) * Samples * Bytes16];
            const int Plant = (X + Y) % 5;  // 0: the key; 1: the key but for the last low byte
            if (Plant > 1) continue;
            for (int S = 0; S < Samples; ++S) {
                if (Bytes16 == 2) {
                    P[2 * S] = uint8_t(Key[S] >> 8);
                    P[2 * S + 1] = uint8_t(Key[S]);
                } else {
                    P[S] = uint8_t(Key[S]);
                }
            }
            // Flipping the lowest bit turns a 16-bit grey 0x1234 into 0x1235, which has the same
            // high byte but is not the key. At 8 bits nothing flips, so these pixels stay equal to
            // the key.
            if (Plant == 1) P[Samples * Bytes16 - 1] ^= Bytes16 == 2 ? 1 : 0;
        }
}

TFixture MakeFixture(const TKind& K, uint32_t W, uint32_t H, bool Interlaced, size_t IdatSize) {
    TFixture F;
    F.Width = W;
    F.Height = H;
    F.ColorType = K.ColorType;
    F.BitDepth = K.BitDepth;
    F.Interlaced = Interlaced;
    F.IdatSize = IdatSize;
    // One entry for each index the depth can hold, so no random pixel points past the palette. The
    // sums wrap at 256: entry 7 has red 259, stored as 3.
    if (K.ColorType == PNG_COLOR_TYPE_PALETTE)
        for (int I = 0; I < (1 << K.BitDepth); ++I)
            F.Palette.push_back(png_color{uint8_t(I * 37), uint8_t(255 - I * 11), uint8_t(I * 5 + 3)});
    // The seed comes from the size and kind, so a failing case gives the same pixels on the next
    // run. PlantKey has to come after this, as it overwrites pixels in the filled rows.
    FillRows(F, W * 31 + H * 7 + uint32_t(K.ColorType * 3 + K.BitDepth));
    if (K.Transparency == trKey) {
        F.HasKey = true;
        PlantKey(F);
    } else if (K.Transparency == trPaletteKey) {
        F.PaletteAlpha = {255, 0};
    } else if (K.Transparency == trPaletteAlpha) {
        F.PaletteAlpha = {0, 128, 255, 40};
    }
    return F;
}

// The ASSERT lines leave just this function, so a caller's loop goes on with its next picture. The
// trace text is what tells which combination failed.
void ExpectSamePixels(const TFixture& F, const std::string& Trace) {
    SCOPED_TRACE(Trace);
    const Bytes File = WriteWithLibpng(F);
    ASSERT_FALSE(File.empty());
    const TRgba Reference = ReadWithLibpng(File);
    ASSERT_EQ(Reference.Width, F.Width);
    TPNGObject Png;
    LoadPng(Png, File);
    ASSERT_EQ(Png.Width(), int(F.Width));
    ASSERT_EQ(Png.Height(), int(F.Height));
    EXPECT_EQ(DrawnOverWhite(Png), OverWhite(Reference));
}

// Colour types are PNG's numbers: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha.
// Palette depth 1 is paired with trPaletteKey but not trPaletteAlpha, whose four alpha values
// exceed a two-entry palette.
const TKind AllKinds[] = {
    {0, 1, trNone}, {0, 2, trNone}, {0, 4, trNone}, {0, 8, trNone}, {0, 16, trNone},
    {0, 1, trKey}, {0, 2, trKey}, {0, 4, trKey}, {0, 8, trKey}, {0, 16, trKey},
    {2, 8, trNone}, {2, 16, trNone}, {2, 8, trKey}, {2, 16, trKey},
    {3, 1, trNone}, {3, 2, trNone}, {3, 4, trNone}, {3, 8, trNone},
    {3, 1, trPaletteKey}, {3, 2, trPaletteKey}, {3, 4, trPaletteAlpha}, {3, 8, trPaletteAlpha}, {3, 2, trPaletteAlpha},
    {4, 8, trNone}, {4, 16, trNone}, {6, 8, trNone}, {6, 16, trNone},
};

}  // namespace

TEST(PngDecode, EveryKindMatchesLibpng) {
    for (const TKind& K : AllKinds)
        for (bool Interlaced : {false, true}) {
            // A width of 37 leaves unused bits at the end of packed rows: at depth 1 the pixels
            // take 37 of 40 bits, at depth 2 74 of 80.
            const TFixture F = MakeFixture(K, 37, 23, Interlaced, 8192);
            ExpectSamePixels(F, Describe(K, F));
        }
}

// An interlaced picture up to 4 pixels wide has no pixels in pass 2, which starts at column 4, and
// one up to 4 high has none in pass 3, which starts at row 4. Such passes hold no data, not even
// filter bytes, so a reader that expects some loses its place.
TEST(PngDecode, SmallSizesWithEmptyPassesMatchLibpng) {
    const TKind Kinds[] = {{6, 8, trNone}, {3, 2, trPaletteAlpha}, {0, 1, trKey}, {2, 16, trNone}, {4, 16, trNone}};
    for (const TKind& K : Kinds)
        for (uint32_t W = 1; W <= 9; ++W)
            for (uint32_t H = 1; H <= 9; ++H)
                for (bool Interlaced : {false, true}) {
                    const TFixture F = MakeFixture(K, W, H, Interlaced, 8192);
                    ExpectSamePixels(F, Describe(K, F));
                }
}

TEST(PngDecode, DataSpreadOverManyIdatChunks) {
    // libpng cuts its output into IDAT chunks of the compression buffer's size.
    for (size_t IdatSize : {size_t(1), size_t(7), size_t(100), size_t(65536)})
        for (bool Interlaced : {false, true}) {
            // The raw data are 90 rows of 1 + 120 * 4 bytes, 43290 when not interlaced. Small
            // chunks make the inflater carry its state over many borders, while 65536 is more than
            // the whole picture.
            const TKind K{6, 8, trNone};
            const TFixture F = MakeFixture(K, 120, 90, Interlaced, IdatSize);
            ExpectSamePixels(F, Describe(K, F));
        }
}

TEST(PngDecode, RasterLayoutOfGreyAlpha) {
    TFixture F = MakeFixture({4, 16, trNone}, 5, 3, false, 8192);
    TPNGObject Png;
    LoadPng(Png, WriteWithLibpng(F));
    const TChunkIHDR& H = Png.HeaderChunk();
    EXPECT_EQ(H.RasterBits, 8);
    EXPECT_EQ(H.ColorTable[128], (TRGBQuad{128, 128, 128, 0}));
    for (uint32_t Y = 0; Y < 3; ++Y)
        for (uint32_t X = 0; X < 5; ++X) {
            // A 16-bit grey and alpha pixel takes four bytes, high byte first: grey at 4 * X,
            // alpha at 4 * X + 2. The raster and the alpha plane keep those high bytes, and the
            // plane's rows follow each other without padding, 5 bytes apart.
            EXPECT_EQ(H.ImageRow(Y)[X], F.Rows[Y][4 * X]);
            EXPECT_EQ(H.AlphaPlane.data()[Y * 5 + X], F.Rows[Y][4 * X + 2]);
        }
    EXPECT_EQ(Png.TransparencyKind(), tkAlpha);
}

TEST(PngDecode, TwoBitGreyShowsFourSteps) {
    for (bool Interlaced : {false, true}) {
        TFixture F;
        F.Width = 4;
        F.ColorType = 0;
        F.BitDepth = 2;
        F.Interlaced = Interlaced;
        // 0x1B is 00 01 10 11 in binary, and each step adds 255 / 3 = 85, or 0x55. Interlaced,
        // pixel 0 comes in pass 1, pixel 2 in pass 4, and pixels 1 and 3 in pass 6.
        F.Rows = {Bytes{0x1B}};  // samples 0 1 2 3
        TPNGObject Png;
        LoadPng(Png, WriteWithLibpng(F));
        EXPECT_EQ(DrawnOverWhite(Png), (std::vector<uint32_t>{0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}));
    }
}

TEST(PngDecode, UnknownFilterTypeLeavesRowAsRead) {
    // Row 0 has filter 7 (kept as read), row 1 uses Up on it.
    const Bytes Raw = {7, 10, 20, 30, 2, 1, 1, 1};
    TPNGObject Png;
    // PNG defines filter types 0 to 4, so this file is put together by hand. Up adds the byte
    // above, so the second row's first sample is 1 + 10 = 11.
    LoadPng(Png, PngFile({Chunk("IHDR", IhdrData(1, 2, 8, 2)), Chunk("IDAT", Compress(Raw)), Chunk("IEND", {})}));
    EXPECT_EQ(Png.GetPixelColor(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(Png.GetPixelColor(0, 1), RGB(11, 21, 31));
}

TEST(PngDecode, GammaAndSixteenBitSamples) {
    // 16-bit 0x1234 keeps 0x12; with gAMA 100000 an 8-bit 128 is held as 186.
    const Bytes Wide = {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    TPNGObject Png;
    LoadPng(Png, PngFile({Chunk("IHDR", IhdrData(1, 1, 16, 2)), Chunk("IDAT", Compress(Wide)), Chunk("IEND", {})}));
    EXPECT_EQ(Png.GetPixelColor(0, 0), RGB(0x12, 0x56, 0x9A));
    const Bytes Gamma = {0, 0x01, 0x86, 0xA0};
    LoadPng(Png, PngFile({Chunk("IHDR", IhdrData(1, 1, 8, 2)), Chunk("gAMA", Gamma),
                          Chunk("IDAT", Compress({0, 128, 64, 1})), Chunk("IEND", {})}));
    // The values fit 255 * (s / 255)^(1 / 2.2), rounded: 64 gives 136.04 and 1 gives 20.54, held
    // as 21. Loading into the same object also shows that the earlier 16-bit picture is replaced.
    EXPECT_EQ(Png.GetPixelColor(0, 0), RGB(186, 136, 21));
}

TEST(PngDecode, OpensThroughTheFormatRegistry) {
    TFixture F = MakeFixture({6, 8, trNone}, 6, 4, false, 8192);
    // The extension is in upper case, so a lookup by extension has to ignore case.
    const std::string Path = testing::TempDir() + "/png_decode_registry.PNG";
    {
        // The inner block ends the stream's life before the picture opens the same path.
        TFileStream Out(Path, fmCreate);
        const Bytes File = WriteWithLibpng(F);
        Out.WriteBuffer(File.data(), File.size());
    }
    TPicture Picture;
    Picture.LoadFromFile(Path);
    ASSERT_NE(Picture.Graphic(), nullptr);
    EXPECT_TRUE(Picture.Graphic()->InheritsFrom(TPNGObject::StaticClass()));
    EXPECT_EQ(Picture.Width(), 6);
    EXPECT_TRUE(Picture.Graphic()->Transparent());
    std::remove(Path.c_str());
}
