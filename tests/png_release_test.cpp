// Handing a PNG over as the working image: the bitmap holds exactly the pixels that drawing the
// picture onto white gives, in every colour type, and the picture is left empty.
#include <gtest/gtest.h>

#include "png_test_support.h"

using namespace q;
using namespace pngtest;

namespace {

std::vector<uint32_t> Pixels(const TBitmap& B) {
    std::vector<uint32_t> Out;
    for (int Y = 0; Y < B.Height(); ++Y) {
        const uint8_t* Row = B.ScanLine(Y);
        for (int X = 0; X < B.Width(); ++X)
            Out.push_back((uint32_t(Row[3 * X + 2]) << 16) | (uint32_t(Row[3 * X + 1]) << 8) | Row[3 * X]);
    }
    return Out;
}

struct TCase {
    const char* Name;
    uint32_t Width, Height;
    int ColorType, BitDepth;
    bool Interlaced = false;
    enum { None, Key, PaletteKey, PaletteAlpha } Transparency = None;
    double Gamma = 0;
};

TFixture Make(const TCase& C) {
    TFixture F;
    F.Width = C.Width;
    F.Height = C.Height;
    F.ColorType = C.ColorType;
    F.BitDepth = C.BitDepth;
    F.Interlaced = C.Interlaced;
    F.Gamma = C.Gamma;
    if (C.ColorType == PNG_COLOR_TYPE_PALETTE)
        for (int I = 0; I < (1 << C.BitDepth); ++I)
            F.Palette.push_back(png_color{uint8_t(I * 37), uint8_t(255 - I * 11), uint8_t(I * I)});
    FillRows(F, C.Width * 31 + C.Height);
    if (C.Transparency == TCase::PaletteKey) F.PaletteAlpha = {255, 0};
    if (C.Transparency == TCase::PaletteAlpha) F.PaletteAlpha = {0, 128, 255, 7};
    if (C.Transparency == TCase::Key) {
        // The first pixel's colour, so that the key is met.
        const Bytes& R = F.Rows[0];
        const auto Sample = [&](int K) {
            return C.BitDepth == 16 ? uint16_t((R[2 * K] << 8) | R[2 * K + 1]) : uint16_t(R[K] >> (8 - C.BitDepth));
        };
        F.HasKey = true;
        if (C.ColorType == PNG_COLOR_TYPE_GRAY)
            F.Key.gray = Sample(0);
        else
            F.Key.red = Sample(0), F.Key.green = Sample(1), F.Key.blue = Sample(2);
    }
    return F;
}

}  // namespace

TEST(PngRelease, HandsOverThePixelsDrawnOnWhite) {
    using T = TCase;
    const TCase Cases[] = {
        {"RGB 8", 13, 7, PNG_COLOR_TYPE_RGB, 8},
        {"RGB 16", 13, 7, PNG_COLOR_TYPE_RGB, 16},
        {"RGB 8 gamma", 13, 7, PNG_COLOR_TYPE_RGB, 8, false, T::None, 1.0},
        {"RGB 8 key", 13, 7, PNG_COLOR_TYPE_RGB, 8, false, T::Key},
        {"RGB 16 key", 13, 7, PNG_COLOR_TYPE_RGB, 16, false, T::Key},
        {"RGB 8 key gamma", 13, 7, PNG_COLOR_TYPE_RGB, 8, false, T::Key, 0.2},
        {"RGBA 8", 13, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"RGBA 16 gamma", 13, 7, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, T::None, 1.0},
        {"grey 1", 13, 7, PNG_COLOR_TYPE_GRAY, 1},
        {"grey 2", 13, 7, PNG_COLOR_TYPE_GRAY, 2},
        {"grey 4 key", 13, 7, PNG_COLOR_TYPE_GRAY, 4, false, T::Key},
        {"grey 8 gamma", 13, 7, PNG_COLOR_TYPE_GRAY, 8, false, T::None, 1.0},
        {"grey 16 key", 13, 7, PNG_COLOR_TYPE_GRAY, 16, false, T::Key},
        {"grey and alpha 8 gamma", 13, 7, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, T::None, 1.0},
        {"grey and alpha 16", 13, 7, PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"palette 1", 13, 7, PNG_COLOR_TYPE_PALETTE, 1},
        {"palette 2 key", 13, 7, PNG_COLOR_TYPE_PALETTE, 2, false, T::PaletteKey},
        {"palette 4 alpha", 13, 7, PNG_COLOR_TYPE_PALETTE, 4, false, T::PaletteAlpha},
        {"palette 8 alpha gamma", 13, 7, PNG_COLOR_TYPE_PALETTE, 8, false, T::PaletteAlpha, 1.0},
        {"interlaced RGBA 8", 11, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        {"interlaced grey 2", 11, 9, PNG_COLOR_TYPE_GRAY, 2, true},
        {"interlaced palette 4 alpha", 11, 9, PNG_COLOR_TYPE_PALETTE, 4, true, T::PaletteAlpha},
        // Larger than one band of the hand-over, with rows that do not end on page boundaries: the
        // raster, alpha plane and key mask are given back while rows are still read from them.
        {"two bands of RGBA 8", 1201, 1300, PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"two bands of grey and alpha 8", 1203, 1300, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"two bands of RGB 16 key", 1207, 1300, PNG_COLOR_TYPE_RGB, 16, false, T::Key},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const Bytes File = WriteWithLibpng(Make(C));
        ASSERT_FALSE(File.empty());
        TPNGObject Drawn, Released;
        LoadPng(Drawn, File);
        LoadPng(Released, File);
        std::unique_ptr<TBitmap> Bitmap = Released.ReleaseWorkingBitmap();
        ASSERT_TRUE(Bitmap);
        EXPECT_EQ(Bitmap->PixelFormat(), pf24bit);
        ASSERT_EQ(Bitmap->Width(), int(C.Width));
        ASSERT_EQ(Bitmap->Height(), int(C.Height));
        EXPECT_TRUE(Pixels(*Bitmap) == DrawnOverWhite(Drawn));
        EXPECT_TRUE(Released.Empty());
        EXPECT_FALSE(Released.HeaderPresent());
    }
}

TEST(PngRelease, PicturesWithoutPixelsOrWithBadIndicesStayAsTheyAre) {
    TPNGObject Empty;
    EXPECT_FALSE(Empty.ReleaseWorkingBitmap());
    // Index 3 has no palette entry: the hand-over refuses as the drawing does, before any row is
    // given back, and the picture can still be drawn or saved whole.
    const Bytes File = PngFile({Chunk("IHDR", IhdrData(2, 1, 8, 3)), Chunk("PLTE", {255, 0, 0, 0, 255, 0}),
                                Chunk("tRNS", {0, 128}), Chunk("IDAT", Compress({0, 1, 3})), Chunk("IEND", {})});
    TPNGObject Png;
    LoadPng(Png, File);
    try {
        Png.ReleaseWorkingBitmap();
        FAIL();
    } catch (const EPngError& E) {
        EXPECT_EQ(E.Message(), SPngNoSuchPaletteEntry.String());
    }
    ASSERT_TRUE(Png.HeaderPresent());
    EXPECT_EQ(Png.GetPixelColor(0, 0), RGB(0, 255, 0));
    EXPECT_EQ(Png.HeaderChunk().ImageRow(0)[1], 3);
}

TEST(PngRelease, A24BitRasterBecomesTheWorkingImageItself) {
    // Opaque, key-coloured and alpha pictures alike: no second copy of the pixels is made.
    using T = TCase;
    const TCase Cases[] = {
        {"RGB 8", 9, 5, PNG_COLOR_TYPE_RGB, 8},
        {"RGB 16 key", 9, 5, PNG_COLOR_TYPE_RGB, 16, false, T::Key},
        {"RGBA 8", 9, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8},
    };
    for (const TCase& C : Cases) {
        TPNGObject Png;
        LoadPng(Png, WriteWithLibpng(Make(C)));
        const uint8_t* Raster = Png.HeaderChunk().PixelBits.data();
        EXPECT_EQ(Png.ReleaseWorkingBitmap()->Bits_(), Raster) << C.Name;
    }
}
