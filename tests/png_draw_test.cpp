// Drawing PNG pictures onto bitmaps: the blend formula, key colours, stretching, clipping, and
// destinations other than 24 bits.
#include <gtest/gtest.h>

#include "png_test_support.h"

using namespace q;
using namespace pngtest;

namespace {

Bytes Iend() { return Chunk("IEND", {}); }

// A W x 1 picture of the given colour type from its raw samples (filter 0).
Bytes OneRow(uint32_t W, uint8_t ColorType, const Bytes& Samples, std::initializer_list<Bytes> Extra = {}) {
    Bytes Raw = {0};
    Raw.insert(Raw.end(), Samples.begin(), Samples.end());
    Bytes File = PngFile({Chunk("IHDR", IhdrData(W, 1, 8, ColorType))});
    for (const auto& E : Extra) File.insert(File.end(), E.begin(), E.end());
    return Concat({File, Chunk("IDAT", Compress(Raw)), Iend()});
}

std::unique_ptr<TBitmap> Filled(int W, int H, TColor C, TPixelFormat Format = pf24bit) {
    auto B = std::make_unique<TBitmap>(W, H, Format);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) B->SetPixel(X, Y, C);
    return B;
}

const Bytes Plte3 = {255, 0, 0, 0, 255, 0, 0, 0, 255};  // red, green, blue

std::vector<TColor> Pixels(const TBitmap& B) {
    std::vector<TColor> Out;
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) Out.push_back(B.GetPixel(X, Y));
    return Out;
}

}  // namespace

TEST(PngDraw, AlphaBlendFormula) {
    // Over black: a = 255, 0, 128 of white. Over white: a = 128 of black.
    TPNGObject Png;
    LoadPng(Png, OneRow(4, 6, {255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 128, 0, 0, 0, 128}));
    auto Black = Filled(4, 1, clBlack);
    Black->Canvas().Draw(0, 0, &Png);
    EXPECT_EQ(Black->GetPixel(0, 0), clWhite);
    EXPECT_EQ(Black->GetPixel(1, 0), clBlack);
    EXPECT_EQ(Black->GetPixel(2, 0), RGB(128, 128, 128));
    auto White = Filled(4, 1, clWhite);
    White->Canvas().Draw(0, 0, &Png);
    EXPECT_EQ(White->GetPixel(3, 0), RGB(127, 127, 127));
}

TEST(PngDraw, KeyColoursShowTheDestination) {
    struct TCase {
        const char* Name;
        Bytes File;
        std::vector<TColor> Expected;  // drawn over grey (50, 50, 50)
    };
    const TColor Grey = RGB(50, 50, 50);
    const TCase Cases[] = {
        {"RGB key", OneRow(3, 2, {1, 2, 3, 9, 9, 9, 1, 2, 4}, {Chunk("tRNS", {0, 1, 0, 2, 0, 3})}),
         {Grey, RGB(9, 9, 9), RGB(1, 2, 4)}},
        {"grey key", OneRow(3, 0, {7, 8, 7}, {Chunk("tRNS", {0, 7})}), {Grey, RGB(8, 8, 8), Grey}},
        {"palette key", OneRow(3, 3, {0, 1, 2}, {Chunk("PLTE", Plte3), Chunk("tRNS", {255, 0})}), {clRed, Grey, clBlue}},
        // Entries 0 and 1 share a colour; only the transparent entry shows the destination.
        {"palette key with a twin colour", OneRow(3, 3, {0, 1, 2}, {Chunk("PLTE", {9, 9, 9, 9, 9, 9, 0, 0, 255}),
                                                                  Chunk("tRNS", {255, 0})}),
         {RGB(9, 9, 9), Grey, clBlue}},
        {"palette alpha", OneRow(3, 3, {0, 1, 2}, {Chunk("PLTE", Plte3), Chunk("tRNS", {0, 128})}),
         {Grey, RGB(25, 153, 25), clBlue}},
    };
    for (const auto& C : Cases) {
        TPNGObject Png;
        LoadPng(Png, C.File);
        auto Dst = Filled(3, 1, Grey);
        Dst->Canvas().Draw(0, 0, &Png);
        for (int X = 0; X < 3; ++X) EXPECT_EQ(Dst->GetPixel(X, 0), C.Expected[X]) << C.Name << " x " << X;
    }
}

TEST(PngDraw, KeyIsExactWhenGammaMergesSamples) {
    // Under gAMA 400000 the samples 254 and 255 both show as 255; only the key 255 is transparent.
    TPNGObject Png;
    LoadPng(Png, OneRow(2, 0, {254, 255}, {Chunk("gAMA", {0, 6, 0x1A, 0x80}), Chunk("tRNS", {0, 255})}));
    ASSERT_EQ(Png.GammaLookup[254], Png.GammaLookup[255]);
    auto Dst = Filled(2, 1, clBlack);
    Dst->Canvas().Draw(0, 0, &Png);
    EXPECT_EQ(Dst->GetPixel(0, 0), clWhite);
    EXPECT_EQ(Dst->GetPixel(1, 0), clBlack);
}

TEST(PngDraw, GreyAlphaBlendsSamplesUnderGamma) {
    TPNGObject Png;
    LoadPng(Png, OneRow(1, 4, {100, 255}, {Chunk("gAMA", {0, 1, 0x86, 0xA0})}));
    ASSERT_NE(Png.HeaderChunk().ColorTable[100].rgbRed, 100);
    auto Dst = Filled(1, 1, clBlack);
    Dst->Canvas().Draw(0, 0, &Png);
    EXPECT_EQ(Dst->GetPixel(0, 0), RGB(100, 100, 100));
}

TEST(PngDraw, StretchingAndOwnSizeBlending) {
    const Bytes Opaque = OneRow(2, 2, {10, 20, 30, 40, 50, 60});
    const Bytes Alpha = OneRow(2, 6, {10, 20, 30, 255, 40, 50, 60, 255});
    TPNGObject Png;
    LoadPng(Png, Opaque);
    auto Dst = Filled(4, 2, clWhite);
    Dst->Canvas().StretchDraw(Rect(0, 0, 4, 2), &Png);
    EXPECT_EQ(Dst->GetPixel(1, 1), RGB(10, 20, 30));
    EXPECT_EQ(Dst->GetPixel(2, 0), RGB(40, 50, 60));
    LoadPng(Png, Alpha);
    Dst = Filled(4, 2, clWhite);
    Dst->Canvas().StretchDraw(Rect(0, 0, 4, 2), &Png);
    EXPECT_EQ(Dst->GetPixel(1, 0), RGB(40, 50, 60));
    EXPECT_EQ(Dst->GetPixel(2, 0), clWhite);
    EXPECT_EQ(Dst->GetPixel(0, 1), clWhite);
}

TEST(PngDraw, ClippingAndOtherDestinationFormats) {
    // Drawn one pixel up and left: only the second pixel of each row lands.
    const Bytes Alpha = OneRow(2, 6, {10, 20, 30, 255, 40, 50, 60, 128});
    TPNGObject Png;
    LoadPng(Png, Alpha);
    // 40, 50, 60 at alpha 128 over white is (147, 152, 157). The 8-bit default palette's nearest
    // entry is the cube's grey 153, 53 away in squared steps; its ramp greys 149 and 155 are 77 away.
    const std::pair<TPixelFormat, TColor> Cases[] = {
        {pf24bit, RGB(147, 152, 157)}, {pf32bit, RGB(147, 152, 157)}, {pf8bit, RGB(153, 153, 153)}};
    for (const auto& [Format, Expected] : Cases) {
        SCOPED_TRACE(Format);
        auto Dst = Filled(2, 2, clWhite, Format);
        Dst->Canvas().Draw(-1, 0, &Png);
        EXPECT_EQ(Dst->GetPixel(0, 0), Expected);
        EXPECT_EQ(Dst->GetPixel(1, 0), clWhite);
        EXPECT_EQ(Dst->GetPixel(0, 1), clWhite);
        const std::vector<TColor> Before = Pixels(*Dst);
        Dst->Canvas().Draw(2, 0, &Png);
        Dst->Canvas().Draw(5, 5, &Png);
        Dst->Canvas().Draw(-2, -1, &Png);
        EXPECT_EQ(Pixels(*Dst), Before) << "drawn entirely outside";
    }
}

TEST(PngDraw, EmptyPictureAndMissingPaletteEntries) {
    TPNGObject Empty;
    auto Dst = Filled(2, 1, clWhite);
    Empty.Draw(Dst->Canvas(), Rect(0, 0, 2, 1));
    EXPECT_EQ(Dst->GetPixel(0, 0), clWhite);
    // Index 3 has no palette entry: the alpha drawing refuses and the destination stays as it was.
    TPNGObject Png;
    LoadPng(Png, OneRow(2, 3, {0, 3}, {Chunk("PLTE", Plte3), Chunk("tRNS", {0, 128})}));
    try {
        Dst->Canvas().Draw(0, 0, &Png);
        FAIL();
    } catch (const EPngError& E) {
        EXPECT_EQ(E.Message(), SPngNoSuchPaletteEntry.String());
    }
    EXPECT_EQ(Dst->GetPixel(0, 0), clWhite);
    EXPECT_EQ(Dst->GetPixel(1, 0), clWhite);
}
