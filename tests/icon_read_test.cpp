// Icon files built here byte by byte: every bit depth, the choice of picture, transparency
// through the AND mask and through alpha, and the files that must be refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "icons/Icon.h"
#include "formats/Picture.h"
#include "platform/Canvas.h"
#include "platform/Stream.h"
#include "damage_support.h"

using namespace q;

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, as icon and BMP files store their numbers; higher bits of V are dropped by the
// casts.
void Put16(Bytes& B, uint32_t V) { B.insert(B.end(), {uint8_t(V), uint8_t(V >> 8)}); }
void Put32(Bytes& B, uint32_t V) { B.insert(B.end(), {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)}); }

// Bytes in a row, rounded up to whole 32-bit units. Five pixels of 24 bits give (120 + 31) / 32 =
// 4 units, 16 bytes; five mask bits still take 4 bytes.
size_t Stride(int Width, int Bits) { return size_t((Width * Bits + 31) / 32) * 4; }

// Describes one picture for MakeDib, with (0, 0) at the top left. Pixel has no default and must be
// set, since calling an empty std::function throws; Masked returns true where the mask bit is to
// be set.
struct TDib {
    int Width = 4, Height = 4, Bits = 24;
    std::vector<TRGBQuad> Palette;                   // for 1, 4 and 8 bits
    std::function<uint32_t(int X, int Y)> Pixel;     // index, or 0xAARRGGBB
    std::function<bool(int X, int Y)> Masked = [](int, int) { return false; };
    bool WithMask = true;
};

// An icon picture as a BMP without file header: info header, palette, colour rows, mask rows.
Bytes MakeDib(const TDib& D) {
    Bytes B;
    Put32(B, 40);
    Put32(B, uint32_t(D.Width));
    // An icon's header counts the colour rows and the mask rows together, hence twice the height.
    // The doubling stays when WithMask is false, so such a file announces a mask it does not hold.
    Put32(B, uint32_t(D.Height * 2));
    Put16(B, 1);
    Put16(B, uint32_t(D.Bits));
    Put32(B, 0);
    Put32(B, 0);
    Put32(B, 0);
    Put32(B, 0);
    Put32(B, uint32_t(D.Palette.size()));
    Put32(B, 0);
    for (const TRGBQuad& Q : D.Palette) B.insert(B.end(), {Q.rgbBlue, Q.rgbGreen, Q.rgbRed, 0});
    // Rows are stored from the bottom up, while the callbacks count Y from the top.
    for (int Y = D.Height - 1; Y >= 0; --Y) {
        // The row starts as zeros, which gives the padding its value and lets the packed depths
        // below set their bits with OR.
        Bytes Row(Stride(D.Width, D.Bits));
        for (int X = 0; X < D.Width; ++X) {
            const uint32_t V = D.Pixel(X, Y);
            if (D.Bits >= 24) {
                // Writes V from its low byte up: blue, green, red and, at 32 bits, alpha. At 24
                // bits the top byte of V is left out.
                for (int K = 0; K < D.Bits / 8; ++K) Row[size_t(X) * (D.Bits / 8) + K] = uint8_t(V >> (8 * K));
            } else {
                const int PerByte = 8 / D.Bits;
                // The leftmost pixel takes the highest bits. At 4 bits, X = 0 is shifted by 4 and
                // X = 1 by 0. V must stay below 1 << Bits, or it would spill into the pixel beside
                // it.
                Row[X / PerByte] |= uint8_t(V << (8 - D.Bits * (X % PerByte + 1)));
            }
        }
        B.insert(B.end(), Row.begin(), Row.end());
    }
    if (D.WithMask)
        for (int Y = D.Height - 1; Y >= 0; --Y) {
            // The mask has one bit per pixel whatever the colour depth, so its stride is worked
            // out separately.
            Bytes Row(Stride(D.Width, 1));
            for (int X = 0; X < D.Width; ++X)
                if (D.Masked(X, Y)) Row[X / 8] |= uint8_t(0x80 >> (X % 8));
            B.insert(B.end(), Row.begin(), Row.end());
        }
    return B;
}

Bytes MakeIco(const std::vector<Bytes>& Pictures) {
    Bytes B;
    Put16(B, 0);
    Put16(B, 1);
    Put16(B, uint32_t(Pictures.size()));
    // The pictures follow a 6-byte header and 16 bytes for each entry, so with two pictures the
    // first starts at 38. Offset then grows by each size, which holds because the pictures are
    // appended in the same order without gaps.
    size_t Offset = 6 + 16 * Pictures.size();
    for (const Bytes& P : Pictures) {
        B.insert(B.end(), {16, 16, 0, 0});  // the directory's own sizes are not trusted
        Put16(B, 1);
        Put16(B, 32);
        Put32(B, uint32_t(P.size()));
        Put32(B, uint32_t(Offset));
        Offset += P.size();
    }
    for (const Bytes& P : Pictures) B.insert(B.end(), P.begin(), P.end());
    return B;
}

TDib Uniform(int Size, int Bits, TColor Colour) {
    TDib D;
    D.Width = D.Height = Size;
    D.Bits = Bits;
    if (Bits <= 8) {
        // Index 0 stays black and index 1 is the wanted colour, so two entries serve every
        // paletted depth, 1 bit included.
        D.Palette = {TRGBQuad{}, ColorToQuad(Colour)};
        D.Pixel = [](int, int) { return 1u; };
    } else {
        // The colour is captured by value because the function outlives this call. The top byte is
        // 0xFF, which makes the picture fully opaque at 32 bits.
        D.Pixel = [Colour](int, int) {
            return 0xFF000000u | (uint32_t(GetRValue(Colour)) << 16) | (GetGValue(Colour) << 8) | GetBValue(Colour);
        };
    }
    return D;
}

// Loads an icon from bytes in memory. An exception from the load passes through to the caller,
// which the tests of refused files depend on.
std::unique_ptr<TIcon> LoadIcon(const Bytes& File) {
    auto I = std::make_unique<TIcon>();
    TMemoryStream S(File);
    I->LoadFromStream(S);
    return I;
}

// Draws the icon at (0, 0) over a bitmap filled with Background.
std::unique_ptr<TBitmap> DrawOver(TIcon& Icon, TColor Background) {
    auto B = std::make_unique<TBitmap>(Icon.Width(), Icon.Height(), pf24bit);
    for (int Y = 0; Y < B->Height(); ++Y)
        for (int X = 0; X < B->Width(); ++X) B->SetPixel(X, Y, Background);
    B->Canvas().Draw(0, 0, &Icon);
    return B;
}

// Each channel changes when inverted: XOR with white turns (0, 128, 128) into (255, 127, 127), so
// an inverted pixel differs from one left alone.
const TColor Under = RGB(0, 128, 128);

}  // namespace

TEST(IconRead, EveryDepthWithItsMask) {
    // 5 x 3 pictures: odd widths pad every row; (0, 0) is transparent, (1, 0) inverts what is under it.
    const std::vector<TRGBQuad> Colours = {ColorToQuad(clBlack), ColorToQuad(clWhite), ColorToQuad(RGB(200, 10, 20)),
                                           ColorToQuad(RGB(5, 90, 250))};
    // Black at (0, 0), white at (1, 0), and the two other colours in turn elsewhere. The index
    // rule in D.Pixel below has to choose the same entries.
    auto Expected = [&](int X, int Y) { return QuadToColor(Colours[(X == 0 && Y == 0) ? 0 : (X == 1 && Y == 0) ? 1 : 2 + (X + Y) % 2]); };
    for (int Bits : {1, 4, 8, 24, 32}) {
        TDib D;
        D.Width = 5;
        D.Height = 3;
        D.Bits = Bits;
        // One bit allows two palette entries, so at that depth everything but (0, 0) is white.
        const bool TwoColours = Bits == 1;
        if (Bits <= 8) D.Palette = TwoColours ? std::vector<TRGBQuad>{Colours[0], Colours[1]} : Colours;
        D.Pixel = [&](int X, int Y) -> uint32_t {
            const TColor C = TwoColours ? ((X == 0 && Y == 0) ? clBlack : clWhite) : Expected(X, Y);
            if (Bits <= 8) return TwoColours ? (C == clWhite) : ((X == 0 && Y == 0) ? 0 : (X == 1 && Y == 0) ? 1 : 2 + (X + Y) % 2);
            return (uint32_t(GetRValue(C)) << 16) | (GetGValue(C) << 8) | GetBValue(C);  // alpha 0: the mask decides
        };
        // Where the mask bit is set, the background is kept and then XORed with the colour. Black
        // therefore leaves it as it was, and white inverts it.
        D.Masked = [](int X, int Y) { return Y == 0 && X < 2; };
        auto Icon = LoadIcon(MakeIco({MakeDib(D)}));
        ASSERT_EQ(Icon->Width(), 5) << Bits;
        ASSERT_EQ(Icon->Height(), 3) << Bits;
        EXPECT_TRUE(Icon->Transparent());
        auto Out = DrawOver(*Icon, Under);
        EXPECT_EQ(Out->GetPixel(0, 0), Under) << Bits;
        EXPECT_EQ(Out->GetPixel(1, 0), Under ^ clWhite) << Bits;
        for (int Y = 0; Y < 3; ++Y)
            for (int X = 0; X < 5; ++X) {
                // These two pixels mix with the background and were checked just above.
                if (Y == 0 && X < 2) continue;
                const TColor Want = TwoColours ? clWhite : Expected(X, Y);
                EXPECT_EQ(Out->GetPixel(X, Y), Want) << Bits << " bits at " << X << "," << Y;
            }
    }
}

TEST(IconRead, AlphaBlendsAndOverridesTheMask) {
    TDib D;
    D.Width = 3;
    D.Height = 1;
    D.Bits = 32;
    // The same red at three strengths, alpha 0, 0x80 and 0xFF, one for each pixel of the row.
    D.Pixel = [](int X, int) -> uint32_t { return (X == 0 ? 0x00u : X == 1 ? 0x80u : 0xFFu) << 24 | 0xFF0000; };
    D.Masked = [](int, int) { return true; };  // ignored: the alpha is there
    auto Icon = LoadIcon(MakeIco({MakeDib(D)}));
    auto Out = DrawOver(*Icon, RGB(0, 0, 255));
    EXPECT_EQ(Out->GetPixel(0, 0), RGB(0, 0, 255));
    const TColor Half = Out->GetPixel(1, 0);
    // Half strength over blue gives red 255 * 128 / 255 = 128 and blue 255 * 127 / 255 = 127; the
    // margin of 1 leaves the rounding open.
    EXPECT_NEAR(GetRValue(Half), 128, 1);
    EXPECT_EQ(GetGValue(Half), 0);
    EXPECT_NEAR(GetBValue(Half), 127, 1);
    // The mask marks this pixel as transparent, yet opaque red must be painted, which shows that
    // the mask was set aside.
    EXPECT_EQ(Out->GetPixel(2, 0), RGB(255, 0, 0));

    // Some writers leave the mask out of 32-bit pictures.
    D.WithMask = false;
    // The header still announces the doubled height, so the reader has to accept that the mask
    // rows are absent.
    EXPECT_EQ(LoadIcon(MakeIco({MakeDib(D)}))->Width(), 3);
}

// Handed over as the working image, an icon holds what drawing it onto white gives: the mask
// leaving white or inverting it, the alpha blending with it. The large picture is read from
// memory mapped from the kernel, handed back as the rows are decoded.
TEST(IconRead, ReleasedWorkingBitmapIsTheOneDrawnOnWhite) {
    struct TCase {
        const char* Name;
        int Bits;
        int Width, Height;
        bool Alpha, WithMask;
    };
    // A width of 37 ends the rows in the middle of a byte at 1 and 4 bits and leaves padding at
    // the other depths.
    const TCase Cases[] = {
        {"1 bit", 1, 37, 23, false, true},      {"4 bits", 4, 37, 23, false, true},
        {"8 bits", 8, 37, 23, false, true},     {"24 bits", 24, 37, 23, false, true},
        {"32 bits, mask", 32, 37, 23, false, true}, {"32 bits, alpha", 32, 37, 23, true, true},
        {"32 bits, alpha, no mask", 32, 37, 23, true, false}, {"32 bits, no alpha, no mask", 32, 37, 23, false, false},
        {"24 bits, large", 24, 1300, 1100, false, true}, {"32 bits, alpha, large", 32, 1100, 1300, true, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A repeatable scramble of the coordinates. The unsigned constants make the products wrap
        // instead of overflowing a signed int.
        auto Mix = [](int X, int Y) { return uint32_t(X * 2654435761u ^ Y * 40503u) * 2246822519u; };
        TDib D;
        D.Width = C.Width, D.Height = C.Height, D.Bits = C.Bits, D.WithMask = C.WithMask;
        if (C.Bits <= 8)
            for (int I = 0; I < (1 << C.Bits) - 1; ++I)  // the last index lies past the table: black
                D.Palette.push_back(TRGBQuad{uint8_t(I * 37), uint8_t(I * 91), uint8_t(I * 13), 0});
        const bool Alpha = C.Alpha;
        D.Pixel = [&, Alpha](int X, int Y) {
            const uint32_t V = Mix(X, Y);
            // Without alpha the top byte must be 0 in each pixel, as a single nonzero value could
            // make the picture count as one with alpha. Paletted depths take the remainder to get
            // a valid bit pattern.
            return C.Bits <= 8 ? V % (1u << C.Bits) : Alpha ? V : V & 0xFFFFFF;
        };
        // Swapping the coordinates makes the mask follow a different pattern from the colours;
        // about one pixel in three is masked.
        D.Masked = [&](int X, int Y) { return (Mix(Y, X) >> 7) % 3 == 0; };
        auto Icon = LoadIcon(MakeIco({MakeDib(D)}));
        // Drawn before the release, which empties the icon.
        const auto Drawn = DrawOver(*Icon, clWhite);
        const std::unique_ptr<TBitmap> Released = Icon->ReleaseWorkingBitmap();
        ASSERT_TRUE(Released);
        EXPECT_TRUE(Icon->Empty());
        ASSERT_EQ(Released->PixelFormat(), pf24bit);
        ASSERT_EQ(Released->Width(), C.Width);
        ASSERT_EQ(Released->Height(), C.Height);
        // Compares the pixel bytes of a row, 37 * 3 = 111 for the small pictures, and leaves any
        // padding aside.
        for (int Y = 0; Y < C.Height; ++Y)
            ASSERT_EQ(0, std::memcmp(Released->ScanLine(Y), Drawn->ScanLine(Y), size_t(C.Width) * 3)) << "row " << Y;
    }
    TIcon Empty;
    // With no picture loaded there is nothing to hand over, and the answer is null instead of an
    // exception.
    EXPECT_FALSE(Empty.ReleaseWorkingBitmap());
}

TEST(IconRead, KeepsTheLargestPictureThenTheDeepest) {
    // The winner stands in the middle, so taking the first, the last or the deepest picture would
    // fail. Size counts first, which drops the 24-pixel picture of 32 bits; among the three of 32
    // pixels, 8 bits beats 4 and 1. MakeIco writes the same directory size and depth for each, so
    // the choice must come from the pictures' own headers.
    auto Icon = LoadIcon(MakeIco({MakeDib(Uniform(16, 32, RGB(1, 1, 1))), MakeDib(Uniform(32, 4, RGB(2, 2, 2))),
                                  MakeDib(Uniform(32, 8, RGB(3, 3, 3))), MakeDib(Uniform(24, 32, RGB(4, 4, 4))),
                                  MakeDib(Uniform(32, 1, RGB(5, 5, 5)))}));
    EXPECT_EQ(Icon->Width(), 32);
    // Each picture has its own grey, so one pixel tells which was kept.
    EXPECT_EQ(DrawOver(*Icon, clWhite)->GetPixel(7, 9), RGB(3, 3, 3));
}

TEST(IconRead, InvalidFilesAreRefused) {
    // The file measures 102 bytes: 22 for header and directory, then 40 of picture header, 8 of
    // palette, 16 of colour rows and 16 of mask. The cases below count their positions from this
    // layout.
    const Bytes Good = MakeIco({MakeDib(Uniform(4, 8, RGB(9, 9, 9)))});
    // Overwrites bytes of a copy without changing its length, so At plus the new bytes must stay
    // within the file.
    auto Patched = [&](size_t At, std::initializer_list<uint8_t> With) {
        Bytes B = Good;
        std::copy(With.begin(), With.end(), B.begin() + At);
        return B;
    };
    // Change alters the description before the picture is built, and Edit the finished bytes.
    // MakeIco then writes a directory that matches the result, so the fault lies in the picture
    // alone.
    auto WithDib = [](std::function<void(TDib&)> Change, std::function<void(Bytes&)> Edit = nullptr) {
        TDib D = Uniform(4, 8, RGB(9, 9, 9));
        Change(D);
        Bytes Dib = MakeDib(D);
        if (Edit) Edit(Dib);
        return MakeIco({Dib});
    };
    // Start of the single picture, after the 6-byte header and one 16-byte entry. Its header
    // fields are patched relative to this: width at 4, height at 8, depth at 14, compression at 16
    // and colour count at 32.
    const size_t Dib = 6 + 16;
    const Bytes PngEntry = MakeIco({Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                          0, 0, 0, 4, 0, 0, 0, 4, 8, 6, 0, 0, 0, 0, 0, 0, 0}});
    struct TCase {
        const char* Name;
        Bytes File;
    } Cases[] = {
        {"empty", Bytes{}},
        {"header only", Bytes(Good.begin(), Good.begin() + 6)},
        {"reserved", Patched(0, {1})},
        {"cursor type", Patched(2, {2})},
        {"no picture", Patched(4, {0, 0})},
        {"more entries than the file", Patched(4, {200, 0})},
        {"offset past the end", Patched(6 + 12, {0xFF, 0xFF, 0, 0})},
        {"offset wraps", Patched(6 + 12, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"size past the end", Patched(6 + 8, {0xFF, 0xFF, 0, 0})},
        {"size 0", Patched(6 + 8, {0, 0, 0, 0})},
        {"offset inside the directory", Patched(6 + 12, {6, 0, 0, 0})},
        {"core header", Patched(Dib, {12})},
        {"16 bits", Patched(Dib + 14, {16})},
        {"compressed", Patched(Dib + 16, {1})},
        {"width 0", Patched(Dib + 4, {0, 0, 0, 0})},
        {"negative height", Patched(Dib + 8, {0xF8, 0xFF, 0xFF, 0xFF})},
        {"huge width", Patched(Dib + 4, {0, 0, 0, 0x7F})},
        {"palette too long", Patched(Dib + 32, {1, 1, 0, 0})},
        {"colour rows cut", Bytes(Good.begin(), Good.end() - 30)},
        {"mask missing", WithDib([](TDib& D) { D.WithMask = false; })},
        {"PNG picture", PngEntry},
    };
    for (const TCase& Case : Cases) {
        try {
            // A copy, because the directory may need changing. Cutting 30 of 102 bytes leaves 72,
            // and 72 - 22 = 50 fits the single size byte that is rewritten.
            Bytes File = Case.File;
            // Keep the directory's size in step with a file cut short, so that the picture itself is short.
            if (std::string(Case.Name) == "colour rows cut") File[6 + 8] = uint8_t(File.size() - Dib);
            LoadIcon(File);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << Case.Name << ": accepted";
        } catch (const EInvalidGraphic& E) {
            // A picture refused for its dimensions says so in its own words; the other refusals
            // share one message. An exception of another type is not caught here and fails the
            // test.
            if (std::string(Case.Name) == "huge width")
                EXPECT_NE(E.Message().find("Image trop grande"), std::string::npos) << E.Message();
            else
                EXPECT_EQ(E.Message(), "Image icône incorrecte") << Case.Name;
        }
    }
}

TEST(IconRead, DamagedFilesNeverCrash) {
    // One paletted picture and one with alpha, so that damage can lead into either kind of
    // decoding.
    const Bytes Good = MakeIco({MakeDib(Uniform(16, 4, RGB(1, 2, 3))), MakeDib(Uniform(8, 32, RGB(4, 5, 6)))});
    damage::TPlan Plan;
    Plan.RandomCopies = 2000;
    Plan.CutOneIn = 5;
    // A fixed seed makes a failing run repeatable.
    Plan.Seed = 11;
    const damage::TOutcome Out = damage::LoadDamagedCopies<EInvalidGraphic>({Good}, Plan, [](const Bytes& File) {
        // A copy that still loads is drawn as well, because damaged sizes or indices may do harm
        // only when the pixels are used.
        auto Icon = LoadIcon(File);
        DrawOver(*Icon, clWhite);
    });
    // Both outcomes must occur: if each copy were refused, or none were, the test would exercise
    // just one of the two paths.
    EXPECT_GT(Out.Loaded, 0);
    EXPECT_GT(Out.Refused(), 0);
}

TEST(IconRead, OpensThroughTheRegistryAndSavesItsBytes) {
    const Bytes File = MakeIco({MakeDib(Uniform(4, 24, RGB(30, 60, 90)))});
    // The extension is in capitals while the format is registered as "ico", so the lookup has to
    // ignore case.
    const std::string Path = testing::TempDir() + "quadrillette_icon_test.ICO";
    {
        // The inner block closes the file before the picture opens it.
        TFileStream S(Path, fmCreate);
        S.WriteBuffer(File.data(), File.size());
    }
    TPicture Picture;
    Picture.LoadFromFile(Path);
    // Removed before the first assertion, so that a failing one leaves no file behind.
    std::remove(Path.c_str());
    ASSERT_NE(Picture.Graphic(), nullptr);
    EXPECT_TRUE(Picture.Graphic()->InheritsFrom(TIcon::StaticClass()));
    EXPECT_EQ(Picture.Width(), 4);
    TMemoryStream Saved;
    Picture.Graphic()->SaveToStream(Saved);
    // Saving must return the loaded file byte for byte, not an icon encoded anew.
    EXPECT_EQ(Saved.Bytes(), File);

    const auto& Entries = GetFileFormats().Entries();
    // Returns the entry's position, or the number of entries when the extension is not registered.
    // The assertion on "ico" must therefore come before the position is used as an index.
    auto Find = [&](const char* Ext) {
        for (size_t I = 0; I < Entries.size(); ++I)
            if (Entries[I].Extension == Ext) return I;
        return Entries.size();
    };
    ASSERT_LT(Find("ico"), Entries.size());
    EXPECT_EQ(Entries[Find("ico")].Description, "Icônes");
    // The order of registration is part of what is checked: icons come ahead of bitmaps.
    EXPECT_LT(Find("ico"), Find("bmp"));

    TIcon Icon;
    // An icon's size comes from its file and cannot be set.
    EXPECT_THROW(Icon.SetWidth(8), EInvalidGraphicOperation);
}

namespace {

// Stands for the PNG codec: keeps the bytes it is given, is 3 x 2, draws itself in one colour,
// and refuses bytes that do not end as a PNG file does.
class TFakePng : public TGraphic {
    Q_GRAPHIC_CLASS(TFakePng)
public:
    // Static because the icon creates the instance itself and the tests have no hold on it.
    static inline Bytes LastLoaded;
    static inline bool HandsOver = false;  // whether it hands its pixels over as the working image
    void Draw(TCanvas& Canvas, const TRect& R) override {
        // Paints straight into the bitmap without clipping, so R has to lie within it. DrawOver
        // sees to that by making its bitmap the size of the icon.
        for (int Y = R.Top; Y < R.Bottom; ++Y)
            for (int X = R.Left; X < R.Right; ++X) Canvas.Bitmap().SetPixel(X, Y, RGB(1, 2, 3));
    }
    bool GetEmpty() const override { return false; }
    int GetWidth() const override { return 3; }
    int GetHeight() const override { return 2; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    void LoadFromStream(TStream& Stream) override {
        LastLoaded = Stream.ReadRest();
        // The length is tested first, since end() - 4 would be invalid on shorter data.
        if (LastLoaded.size() < 4 || Bytes(LastLoaded.end() - 4, LastLoaded.end()) != Bytes{'I', 'E', 'N', 'D'})
            throw EInvalidGraphic("not a PNG");
    }
    void SaveToStream(TStream&) override {}
    std::unique_ptr<TBitmap> ReleaseWorkingBitmap() override {
        if (!HandsOver) return nullptr;
        auto B = std::make_unique<TBitmap>(3, 2, pf24bit);
        // A colour Draw never uses, so a test can tell pixels handed over from pixels drawn.
        B->SetPixel(2, 1, RGB(4, 5, 6));
        return B;
    }
};
Q_GRAPHIC_CLASS_IMPL(TFakePng, TGraphic)

// Registers the stand-in for "png" for one test; the real codec, if any, shows again after.
struct TFakePngRegistration {
    TFakePngRegistration() { GetFileFormats().Add("png", "fake", 0, TFakePng::StaticClass()); }
    ~TFakePngRegistration() { GetFileFormats().Remove(TFakePng::StaticClass()); }
};

Bytes PngEntry(uint32_t Width, uint32_t Height, const char* Tail) {
    Bytes B = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores its sizes high byte first, unlike the icon's own fields: 256 becomes 0, 0, 1, 0.
    for (uint32_t V : {Width, Height}) B.insert(B.end(), {uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)});
    B.insert(B.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    B.insert(B.end(), Tail, Tail + std::strlen(Tail));
    return B;
}

}  // namespace

TEST(IconRead, PngPicturesAreLoadedAndDrawnByThePngClass) {
    TFakePngRegistration Fake;
    const Bytes Png = PngEntry(256, 256, "IEND");
    // The PNG declares 256 x 256 and so wins over the 32-pixel picture placed before it.
    auto Icon = LoadIcon(MakeIco({MakeDib(Uniform(32, 32, RGB(9, 9, 9))), Png}));
    EXPECT_EQ(TFakePng::LastLoaded, Png) << "exactly the entry's bytes";
    // Once loaded, the size is the one the PNG graphic reports, 3, not the 256 in the entry's
    // header.
    EXPECT_EQ(Icon->Width(), 3);
    EXPECT_EQ(DrawOver(*Icon, clWhite)->GetPixel(2, 1), RGB(1, 2, 3));

    // A smaller PNG loses to a larger BMP, and a PNG the codec refuses makes the icon invalid.
    EXPECT_EQ(LoadIcon(MakeIco({PngEntry(16, 16, "IEND"), MakeDib(Uniform(32, 32, RGB(9, 9, 9)))}))->Width(), 32);
    try {
        LoadIcon(MakeIco({PngEntry(64, 64, "cut")}));
        ADD_FAILURE() << "accepted";
    } catch (const EInvalidGraphic& E) {
        EXPECT_EQ(E.Message(), "Image icône incorrecte");
    }
}

// A PNG picture is handed over by the PNG graphic, when it has it to give and no assigned icon
// draws it too.
TEST(IconRead, PngPicturesAreHandedOverByThePngClass) {
    TFakePngRegistration Fake;
    const Bytes File = MakeIco({PngEntry(256, 256, "IEND")});
    for (bool HandsOver : {false, true}) {
        SCOPED_TRACE(HandsOver);
        TFakePng::HandsOver = HandsOver;
        auto Shared = LoadIcon(File);
        TIcon Copy;
        // Both icons now draw the same PNG graphic. Releasing it from one would take the picture
        // from the other, so the refusal must come whatever HandsOver says, and Shared must keep
        // its picture.
        Copy.Assign(*Shared);
        EXPECT_FALSE(Shared->ReleaseWorkingBitmap());
        EXPECT_FALSE(Shared->Empty());

        auto Alone = LoadIcon(File);
        const std::unique_ptr<TBitmap> Released = Alone->ReleaseWorkingBitmap();
        EXPECT_EQ(bool(Released), HandsOver);
        // The icon becomes empty exactly when the bitmap was given; if the PNG graphic declines,
        // the icon must still be drawable.
        EXPECT_EQ(Alone->Empty(), HandsOver);
        if (Released) {
            EXPECT_EQ(Released->GetPixel(2, 1), RGB(4, 5, 6));
        }
    }
    // The flag is static and would otherwise stay on for tests that run later.
    TFakePng::HandsOver = false;
}
