// Colour reduction and dithering on small pictures worked by hand, and the diffusion kernels
// held against a plain whole-picture formulation of the same arithmetic.
#include <gtest/gtest.h>

#include <random>

#include "gif/GIFDither.h"
#include "gif/GIFQuantizer.h"
#include "platform/StockPalettes.h"

using namespace q;

namespace {

std::unique_ptr<TBitmap> Picture(int Width, int Height, const std::vector<TColor>& Pixels) {
    auto B = std::make_unique<TBitmap>(Width, Height, pf24bit);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) B->SetPixel(X, Y, Pixels[size_t(Y * Width + X)]);
    return B;
}

std::vector<uint8_t> Indices(TBitmap& B) {
    std::vector<uint8_t> R;
    for (int Y = 0; Y < B.Height(); ++Y) R.insert(R.end(), B.ScanLine(Y), B.ScanLine(Y) + B.Width());
    return R;
}

TRGBQuad Quad(uint8_t R, uint8_t G, uint8_t B) { return TRGBQuad{B, G, R, 0}; }

}  // namespace

TEST(GifReduce, OctreeKeepsFewColoursExactlyInTreeOrder) {
    const TColor Dark = RGB(10, 20, 30);
    auto Source = Picture(2, 2, {clRed, clRed, clBlue, Dark});
    auto Result = ReduceBitmap(*Source, crOctree, dkFloydSteinberg, nullptr, 8);
    ASSERT_EQ(Result->PixelFormat(), pf8bit);
    const auto& Table = Result->ColorTable();
    ASSERT_EQ(Table.size(), 256u);
    // Tree order: the first split is on the top bit of red, green, blue (child red*4+green*2+blue).
    EXPECT_EQ(Table[0], Quad(10, 20, 30));
    EXPECT_EQ(Table[1], Quad(0, 0, 255));
    EXPECT_EQ(Table[2], Quad(255, 0, 0));
    for (size_t I = 3; I < 256; ++I) EXPECT_EQ(Table[I], TRGBQuad{}) << I;
    EXPECT_EQ(Indices(*Result), (std::vector<uint8_t>{2, 2, 1, 0}));
}

// Level-7 nodes are merged newest first. In the first picture nine colours go into eight leaves:
// each single-child merge changes nothing, until the oldest node, holding (0,0,4) and (0,0,5),
// folds into their truncated mean. In the second two nodes hold two colours each and one merge
// is enough: the newest pair, (255,0,8) and (255,0,9), is folded and the oldest stays exact.
TEST(GifReduce, OctreeMergesTheNewestDeepestNodes) {
    struct TCase {
        const char* Name;
        int Width, Height, Depth;
        std::vector<TColor> Pixels;
        std::vector<TRGBQuad> Palette;
        std::vector<uint8_t> Indices;
    };
    const TCase Cases[] = {
        {"single-child merges", 4, 3, 3,
         {RGB(0, 0, 4), RGB(0, 0, 5), RGB(0, 0, 5), RGB(0, 0, 5), RGB(255, 0, 0), RGB(0, 255, 0), RGB(255, 255, 0),
          RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255), RGB(128, 128, 128), RGB(0, 0, 5)},
         {Quad(0, 0, 4), Quad(0, 255, 0), Quad(0, 255, 255), Quad(255, 0, 0), Quad(255, 0, 255), Quad(255, 255, 0),
          Quad(128, 128, 128), Quad(255, 255, 255)},
         {0, 0, 0, 0, 3, 1, 5, 4, 2, 7, 6, 0}},
        {"two pairs", 5, 1, 2,
         {RGB(0, 0, 4), RGB(0, 0, 5), RGB(0, 255, 0), RGB(255, 0, 8), RGB(255, 0, 9)},
         {Quad(0, 0, 4), Quad(0, 0, 5), Quad(0, 255, 0), Quad(255, 0, 8)},
         // (0,0,5) shares a lookup bucket with (0,0,4), whose lower index owns it.
         {0, 0, 2, 3, 3}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Source = Picture(C.Width, C.Height, C.Pixels);
        auto Result = ReduceBitmap(*Source, crOctree, dkNone, nullptr, C.Depth);
        const auto& T = Result->ColorTable();
        ASSERT_GE(T.size(), C.Palette.size());
        EXPECT_EQ(std::vector<TRGBQuad>(T.begin(), T.begin() + std::ptrdiff_t(C.Palette.size())), C.Palette);
        EXPECT_EQ(Indices(*Result), C.Indices);
    }
}

// A merge stops as soon as the leaves fit, and its folded children leave one leaf in their place.
// Sixteen reds one apart in their top four bits, then a seventeenth colour one blue step from the
// first: the single-child merges change nothing, the last folds that pair, and sixteen leaves
// stay. In noise the merges climb to where nodes hold up to eight children, and a fold can land
// below the limit; the count there is the one the walk from the root gave.
TEST(GifReduce, OctreeLeafCountStaysWithinTheLimit) {
    std::vector<TColor> Reds;
    for (int I = 0; I < 16; ++I) Reds.push_back(RGB(uint8_t(I * 16), 0, 0));
    Reds.push_back(RGB(0, 0, 1));
    std::mt19937 Random(3);
    std::vector<TColor> Noise(64 * 64);
    for (TColor& C : Noise) C = Random() & 0xFFFFFF;
    struct TCase {
        const char* Name;
        const std::vector<TColor>& Pixels;
        int Width, Leaves;
    };
    for (const TCase& C : {TCase{"one pair over", Reds, 17, 16}, TCase{"noise", Noise, 64, 15}}) {
        SCOPED_TRACE(C.Name);
        auto Source = Picture(C.Width, int(C.Pixels.size()) / C.Width, C.Pixels);
        TDIBReader Reader(*Source, pf24bit);
        TColorQuantizer Quantizer(16, 8);
        Quantizer.ScanImage(Reader, Source->Width(), Source->Height());
        EXPECT_EQ(Quantizer.Leaves(), C.Leaves);
        TRGBQuad Table[256] = {};
        EXPECT_EQ(Quantizer.FillColorTable(Table, 256), C.Leaves);
    }
}

// The octree's palettes, held to digests: noise and smooth shading at limits that keep its merges
// deep (256) or send them up to the top levels (5), where the places pixels start from go stale.
// The digests were taken before pixels started their walk from remembered places, when every
// walk began at the root: the shortcut must not change a colour.
TEST(GifReduce, OctreePalettesKeepTheirColours) {
    struct TCase {
        int W, H, Limit;
        bool Smooth;
        int Colours;
        uint64_t Digest;
    };
    const TCase Cases[] = {
        {64, 64, 256, false, 256, 0x7970536c56508d41ull}, {64, 64, 16, false, 15, 0x7a535f653d65fb0full},
        {64, 64, 5, false, 1, 0xa32395196f06a690ull},     {300, 200, 256, true, 254, 0x3500410121a4951bull},
        {300, 200, 8, true, 8, 0xf72fa0955e1b4a9eull},    {300, 200, 40, true, 37, 0x86d5c748827367d1ull},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.W) + " limit " + std::to_string(C.Limit));
        std::mt19937 Random(uint32_t(C.W * 7 + C.Limit));
        TBitmap B(C.W, C.H, pf24bit);
        for (int Y = 0; Y < C.H; ++Y)
            for (int X = 0; X < C.W; ++X) {
                uint8_t* P = B.ScanLine(Y) + 3 * X;
                if (C.Smooth) {
                    const int N = int(Random() % 9);
                    P[0] = uint8_t(X * 255 / C.W + N);
                    P[1] = uint8_t(Y * 255 / C.H + N);
                    P[2] = uint8_t((X + Y) / 2 + N);
                } else {
                    const uint32_t V = Random();
                    P[0] = uint8_t(V);
                    P[1] = uint8_t(V >> 8);
                    P[2] = uint8_t(V >> 16);
                }
            }
        TDIBReader Reader(B, pf24bit);
        TColorQuantizer Quantizer(C.Limit, 8);
        Quantizer.ScanImage(Reader, C.W, C.H);
        TRGBQuad Table[256] = {};
        EXPECT_EQ(Quantizer.FillColorTable(Table, 256), C.Colours);
        uint64_t Digest = 0xcbf29ce484222325ull;
        for (int I = 0; I < C.Colours; ++I)
            for (uint8_t Byte : {Table[I].rgbBlue, Table[I].rgbGreen, Table[I].rgbRed})
                Digest = (Digest ^ Byte) * 0x100000001b3ull;
        EXPECT_EQ(Digest, C.Digest);
    }
}

// A 4 x 2 grey of 100 against black and white, worked through by hand: the first row left to
// right, the second right to left.
TEST(GifReduce, FloydSteinbergWorkedByHand) {
    auto Source = Picture(4, 2, std::vector<TColor>(8, RGB(100, 100, 100)));
    auto Result = ReduceBitmap(*Source, crBlackWhite, dkFloydSteinberg, nullptr, 8);
    EXPECT_EQ(Indices(*Result), (std::vector<uint8_t>{0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(Result->ColorTable()[1], Quad(255, 255, 255));
}

namespace {

struct TKernel {
    int Divisor;
    std::vector<TKernelTap> Taps;
};

// The same diffusion over whole-picture error planes, walking serpentine rows.
std::vector<uint8_t> ReferenceDither(const std::vector<TColor>& Pixels, int W, int H, const TKernel& K) {
    std::vector<int> Err(size_t(3 * W * (H + 4)), 0);
    std::vector<uint8_t> Out(size_t(W * H));
    for (int Y = 0; Y < H; ++Y) {
        const int D = Y % 2 == 0 ? 1 : -1;
        for (int I = 0; I < W; ++I) {
            const int X = D > 0 ? I : W - 1 - I;
            const TColor C = Pixels[size_t(Y * W + X)];
            const int Value[3] = {GetRValue(C), GetGValue(C), GetBValue(C)};
            int V[3];
            for (int Ch = 0; Ch < 3; ++Ch)
                V[Ch] = std::clamp(Value[Ch] + (Err[size_t((Y * W + X) * 3 + Ch)] + K.Divisor / 2) / K.Divisor, 0, 255);
            uint8_t R, G, B;
            Out[size_t(Y * W + X)] = TNetscapeColorLookup::Match(uint8_t(V[0]), uint8_t(V[1]), uint8_t(V[2]), R, G, B);
            const int Got[3] = {R, G, B};
            for (int Ch = 0; Ch < 3; ++Ch)
                for (const TKernelTap& T : K.Taps) {
                    const int TX = X + T.Offset * D, TY = Y + T.Row;
                    if (TX >= 0 && TX < W) Err[size_t((TY * W + TX) * 3 + Ch)] += (V[Ch] - Got[Ch]) * T.Weight;
                }
        }
    }
    return Out;
}

}  // namespace

TEST(GifReduce, EveryKernelMatchesTheWholePictureFormulation) {
    const int W = 37, H = 23;
    std::mt19937 Random(11);
    std::vector<TColor> Pixels(size_t(W * H));
    for (TColor& C : Pixels) C = Random() & 0xFFFFFF;
    // Some saturated pixels push gathered errors past 0 and 255.
    for (int I = 0; I < W; ++I) Pixels[size_t(5 * W + I)] = I % 2 ? clWhite : clBlack;
    const std::vector<std::pair<uint8_t, TKernel>> Kernels = {
        {dkFloydSteinberg, {16, {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}}},
        {dkStucki, {42, {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
                         {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1}}}},
        {dkSierra, {32, {{0, 1, 5}, {0, 2, 3}, {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},
                         {2, -1, 2}, {2, 0, 3}, {2, 1, 2}}}},
        {dkJarvisJudiceNinke, {48, {{0, 1, 7}, {0, 2, 5}, {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
                                    {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1}}}},
        {dkStevensonArce, {200, {{0, 2, 32}, {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16}, {2, -2, 12},
                                 {2, 0, 26}, {2, 2, 12}, {3, -3, 5}, {3, -1, 12}, {3, 1, 12}, {3, 3, 5}}}},
        {dkBurkes, {32, {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}}},
    };
    for (const auto& [Mode, Kernel] : Kernels) {
        auto Source = Picture(W, H, Pixels);
        auto Result = ReduceBitmap(*Source, crWebSafe216, Mode, nullptr, 8);
        EXPECT_EQ(Indices(*Result), ReferenceDither(Pixels, W, H, Kernel)) << int(Mode);
    }
}

TEST(GifReduce, CubeColoursAreNotDisturbedByAnyKernel) {
    std::vector<TColor> Pixels;
    for (int I = 0; I < 5 * 7; ++I) Pixels.push_back(RGB(uint8_t(51 * (I % 6)), uint8_t(51 * (I / 6 % 6)), uint8_t(51 * (I % 4))));
    auto Plain = ReduceBitmap(*Picture(5, 7, Pixels), crWebSafe216, dkNone, nullptr, 8);
    for (uint8_t Mode = dkFloydSteinberg; Mode <= dkBurkes; ++Mode) {
        auto Result = ReduceBitmap(*Picture(5, 7, Pixels), crWebSafe216, Mode, nullptr, 8);
        EXPECT_EQ(Indices(*Result), Indices(*Plain)) << int(Mode);
    }
    // A one-pixel-wide picture takes the same road.
    const std::vector<TColor> Seven(Pixels.begin(), Pixels.begin() + 7);
    auto Column = ReduceBitmap(*Picture(1, 7, Seven), crWebSafe216, dkFloydSteinberg, nullptr, 8);
    auto PlainColumn = ReduceBitmap(*Picture(1, 7, Seven), crWebSafe216, dkNone, nullptr, 8);
    ASSERT_EQ(Column->Width(), 1);
    EXPECT_EQ(Indices(*Column), Indices(*PlainColumn));
}

TEST(GifReduce, LookupsAtTheirEdges) {
    uint8_t R, G, B;
    struct TCase {
        uint8_t In;
        uint8_t Level;
    };
    for (TCase C : {TCase{0, 0}, TCase{47, 0}, TCase{48, 1}, TCase{98, 1}, TCase{99, 2}, TCase{251, 4}, TCase{252, 5},
                    TCase{255, 5}}) {
        EXPECT_EQ(TNetscapeColorLookup::Match(C.In, 0, 0, R, G, B), 36 * C.Level) << int(C.In);
        EXPECT_EQ(R, 51 * C.Level);
    }
    // L = 77 R + 150 G + 29 B: 32512 is still black, 32513 white.
    EXPECT_EQ(TMonochromeLookup::Match(0, 192, 128, R, G, B), 0);  // 32512
    EXPECT_EQ(R, 0);
    EXPECT_EQ(TMonochromeLookup::Match(0, 169, 247, R, G, B), 1);  // 32513
    EXPECT_EQ(R, 255);
    EXPECT_EQ(TGrayScaleLookup::Match(255, 255, 255, R, G, B), 255);
    EXPECT_EQ(TGrayScaleLookup::Match(100, 50, 10, R, G, B), (77 * 100 + 150 * 50 + 29 * 10) >> 8);
}

TEST(GifReduce, FastLookupCachesOneAnswerPerBucket) {
    auto Palette = std::make_shared<const TLogPalette>(TLogPalette{
        {200, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {100, 100, 100, 0}, {103, 100, 100, 0}});
    TFastColorLookup Lookup(Palette);
    uint8_t R, G, B;
    // Entries 1 and 2 share a bucket: the lower index owns it.
    EXPECT_EQ(Lookup.Match(0, 0, 0, R, G, B), 1);
    EXPECT_EQ(Lookup.Match(7, 7, 7, R, G, B), 1);
    // Entry 4's bucket belongs to entry 3 (same 5-bit components), so (103,100,100) maps to 3.
    EXPECT_EQ(Lookup.Match(103, 100, 100, R, G, B), 3);
    EXPECT_EQ(R, 100);
    // An empty bucket is searched once, by the first colour that falls in it.
    EXPECT_EQ(Lookup.Match(180, 10, 0, R, G, B), 0);
    EXPECT_EQ(Lookup.Match(183, 13, 7, R, G, B), 0);
}

TEST(GifReduce, MethodsAndTheirPalettes) {
    auto Source = std::make_unique<TBitmap>(3, 2, pf32bit);
    Source->SetPixel(0, 0, RGB(10, 200, 30));
    auto Copy = ReduceBitmap(*Source, crNone, dkNone, nullptr, 8);
    EXPECT_EQ(Copy->PixelFormat(), pf24bit);
    EXPECT_EQ(Copy->GetPixel(0, 0), RGB(10, 200, 30));
    EXPECT_EQ(Source->PixelFormat(), pf32bit);

    auto System = ReduceBitmap(*Source, crOctreeSystem20, dkNone, nullptr, 8);
    EXPECT_EQ(Source->PixelFormat(), pf24bit);
    const auto& T = System->ColorTable();
    const TLogPalette& Stock = StockDefaultPalette();
    for (int I = 0; I < 10; ++I) {
        EXPECT_EQ(T[size_t(I)], Quad(Stock[size_t(I)].peRed, Stock[size_t(I)].peGreen, Stock[size_t(I)].peBlue));
        EXPECT_EQ(T[size_t(246 + I)],
                  Quad(Stock[size_t(10 + I)].peRed, Stock[size_t(10 + I)].peGreen, Stock[size_t(10 + I)].peBlue));
    }
    EXPECT_EQ(T[10], Quad(10, 200, 30));

    EXPECT_EQ(ReduceBitmap(*Source, crWindowsGray4, dkNone, nullptr, 8)->ColorTable()[2], Quad(192, 192, 192));
    EXPECT_EQ(ReduceBitmap(*Source, crGray256, dkNone, nullptr, 8)->ColorTable()[77], Quad(77, 77, 77));
    EXPECT_EQ(ReduceBitmap(*Source, crHalftone256, dkNone, nullptr, 8)->ColorTable().size(), 256u);
    EXPECT_EQ(ReduceBitmap(*Source, crSystem20, dkNone, nullptr, 8)->ColorTable()[19], Quad(255, 255, 255));
    // Unusable requests answer an empty bitmap.
    EXPECT_TRUE(ReduceBitmap(*Source, 10, dkNone, nullptr, 8)->Empty());
    EXPECT_TRUE(ReduceBitmap(*Source, crOctree, 7, nullptr, 8)->Empty());
    EXPECT_TRUE(ReduceBitmap(*Source, crCustomPalette, dkNone, nullptr, 8)->Empty());
    auto Custom = std::make_shared<const TLogPalette>(TLogPalette{{1, 2, 3, 0}, {10, 200, 30, 0}});
    EXPECT_EQ(ReduceBitmap(*Source, crCustomPalette, dkNone, Custom, 8)->ScanLine(0)[0], 1);
}

TEST(GifReduce, DIBWriterRefusals) {
    TBitmap Target;
    EXPECT_THROW(TDIBWriter(Target, pf4bit, 2, 2, nullptr), GIFException);
    EXPECT_THROW(TDIBWriter(Target, pf8bit, 0, 2, nullptr), GIFException);
    TDIBWriter Writer(Target, pf24bit, 2, 3, nullptr);
    EXPECT_THROW(Writer.RowPointer(3), EInvalidGraphicOperation);
    EXPECT_EQ(Writer.RowPointer(0), Target.ScanLine(0));
}
