// Bitmaps and canvases: storage, conversions and the drawing rules the preview and the codecs rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"

using namespace q;

namespace {

// Checks bitmap storage and drawing by setting a few pixels, running one operation and reading
// back through GetPixel, ScanLine or the raw bytes. Gradient feeds the conversion and clipping
// tests: it paints in 24 bits, where each channel is stored whole, and only then converts to the
// format asked for. Its steps of ten in red and green give every pixel of these small pictures its
// own colour, so one fetched from the wrong place shows. Several tests count on a new bitmap being
// white without painting it first.
TBitmap Gradient(int W, int H, TPixelFormat F = pf24bit) {
    TBitmap B(W, H, pf24bit);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) B.SetPixel(X, Y, RGB(uint8_t(X * 10), uint8_t(Y * 10), uint8_t(X + Y)));
    B.SetPixelFormat(F);
    return B;
}

}  // namespace

TEST(BitmapTest, RowsAreBottomUpAndPaddedToFourBytes) {
    TBitmap B(5, 2, pf24bit);
    // Five pixels of 3 bytes take 15 bytes, rounded up to 16.
    EXPECT_EQ(B.Stride(), 16u);
    B.SetPixel(0, 0, RGB(1, 2, 3));
    // The top row is stored last.
    const uint8_t* Stored = B.Bits_() + B.Stride();
    // A 24-bit pixel is stored blue, green, red, so RGB(1, 2, 3) reads 3, 2, 1 in memory.
    EXPECT_EQ(Stored[0], 3);
    EXPECT_EQ(Stored[1], 2);
    EXPECT_EQ(Stored[2], 1);
    EXPECT_EQ(RowStride(1, 1), 4u);
    // 33 pixels of 1 bit need 5 bytes, which round up to 8; 3 pixels of 4 bits need 2 bytes, which
    // round up to 4.
    EXPECT_EQ(RowStride(33, 1), 8u);
    EXPECT_EQ(RowStride(3, 4), 4u);
}

TEST(BitmapTest, ResizingKeepsTheTopLeftOverlapAndNewPixelsAreWhite) {
    // White is a table index in the first three formats and a set of channel values in the others,
    // so the fill of new pixels is checked in each.
    for (TPixelFormat F : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        TBitmap B(3, 2, F);
        B.SetPixel(0, 0, clBlack);
        // The last pixel of the bottom row. Rows are stored bottom-up, so when two rows are added
        // below, this one must move in memory to remain row 1.
        B.SetPixel(2, 1, clBlack);
        B.SetSize(5, 4);
        EXPECT_EQ(B.GetPixel(0, 0), clBlack) << F;
        EXPECT_EQ(B.GetPixel(2, 1), clBlack) << F;
        EXPECT_EQ(B.GetPixel(1, 0), clWhite) << F;
        EXPECT_EQ(B.GetPixel(4, 3), clWhite) << F;
        // A new column on an old row: in the narrow formats it lies where the old row had its
        // padding, so the padding's former content must not show through.
        EXPECT_EQ(B.GetPixel(3, 1), clWhite) << F;
        B.SetWidth(1);
        EXPECT_EQ(B.Width(), 1);
        EXPECT_EQ(B.GetPixel(0, 0), clBlack) << F;
    }
}

TEST(BitmapTest, PhotographSizedBitmapsResizeCopyAndMoveLikeSmallOnes) {
    // Large rows live in memory mapped from the kernel, small ones come from the allocator.
    for (int W : {40, 2000}) {
        TBitmap B(W, W / 2, pf24bit);
        B.SetPixel(W - 1, W / 2 - 1, RGB(1, 2, 3));
        // At W = 40 the stride goes from 120 to 144 bytes and the height from 20 to 40, so rows
        // change both their length and their place.
        B.SetSize(W + 7, W);
        EXPECT_EQ(B.GetPixel(W - 1, W / 2 - 1), RGB(1, 2, 3)) << W;
        EXPECT_EQ(B.GetPixel(W + 6, W - 1), clWhite) << W;
        TBitmap Copy;
        Copy.Assign(B);
        // Painted after the Assign: the copy must keep its white pixel, whatever the original goes
        // through later.
        B.SetPixel(0, 0, clBlack);
        EXPECT_EQ(Copy.GetPixel(0, 0), clWhite) << W;
        TBitmap Moved(std::move(Copy));
        EXPECT_EQ(Moved.GetPixel(W - 1, W / 2 - 1), RGB(1, 2, 3)) << W;
        // The language leaves a moved-from object in an unspecified state; this class promises
        // more, an empty bitmap.
        EXPECT_TRUE(Copy.Empty()) << W;
    }
    for (size_t Size : {size_t(0), size_t(100), size_t(5) << 20}) {
        TPixelBuffer Buffer(Size);
        // A new buffer holds only zeros. Size 0 is a legal buffer too, whose empty range counts
        // none.
        EXPECT_EQ(std::count(Buffer.data(), Buffer.data() + Size, 0), std::ptrdiff_t(Size)) << Size;
    }
}

// Storage resized in place, from the allocator or mapped from the kernel, across the boundary
// between them and back: the first bytes stay, bytes that come back after a shrink are zero.
TEST(BitmapTest, PixelBuffersResizeKeepingTheirBytes) {
    const size_t Big = size_t(9) << 20;
    for (const auto& Sizes : std::vector<std::vector<size_t>>{{1000, 3000, 10, 1000},
                                                              {1000, Big, 7000},
                                                              {Big, Big + 4096, Big / 3, Big},
                                                              {Big, Big * 2, 100, Big}}) {
        TPixelBuffer Buffer(Sizes[0]);
        // The pattern repeats only every 256 bytes, so contents shifted by any other distance are
        // noticed.
        for (size_t I = 0; I < Sizes[0]; ++I) Buffer.data()[I] = uint8_t(I * 7 + 1);
        size_t Kept = Sizes[0];
        for (size_t N = 1; N < Sizes.size(); ++N) {
            Buffer.Resize(Sizes[N]);
            ASSERT_EQ(Buffer.size(), Sizes[N]);
            // The smallest size so far bounds what may survive. In 1000, 3000, 10, 1000 it falls
            // to 10 and stays there, so after the last resize bytes 10 to 999 must be zero
            // although they once held the pattern.
            Kept = std::min(Kept, Sizes[N]);
            for (size_t I = 0; I < Sizes[N]; ++I)
                ASSERT_EQ(Buffer.data()[I], I < Kept ? uint8_t(I * 7 + 1) : 0) << Sizes[N] << " at " << I;
        }
    }
}

// A bitmap handed over as the working image holds what drawing it onto a white 24-bit bitmap
// gives, in every format: tables short of the indices, monochrome bitmaps, the fourth byte of
// 32-bit pixels, the top bit of 15-bit ones and transparency. Large bitmaps change storage size
// through the kernel.
TEST(BitmapTest, ReleasedWorkingBitmapIsTheDrawnOne) {
    struct Case {
        const char* Name;
        TPixelFormat Format;
        std::vector<TColor> Table;  // {} keeps the default one; {clNone} empties it
        bool Transparent;
    };
    const std::vector<TColor> Default, NoTable = {clNone};
    const Case Cases[] = {
        {"1 bit, black and white", pf1bit, Default, false},
        {"1 bit, no table", pf1bit, NoTable, false},
        {"1 bit, no table, transparent", pf1bit, NoTable, true},
        {"1 bit, two colours", pf1bit, {0x123456, 0xABCDEF}, false},
        {"4 bits, five colours", pf4bit, {1, 0x800000, 0x008000, 0x000080, 0xC0C0C0}, false},
        {"4 bits, transparent", pf4bit, Default, true},
        {"8 bits", pf8bit, Default, false},
        {"8 bits, transparent", pf8bit, Default, true},
        {"15 bits", pf15bit, Default, false},
        {"16 bits, transparent", pf16bit, Default, true},
        {"24 bits", pf24bit, Default, false},
        {"24 bits, transparent", pf24bit, Default, true},
        {"32 bits", pf32bit, Default, false},
        {"32 bits, transparent", pf32bit, Default, true},
        {"device", pfDevice, Default, false},
    };
    // The narrow width leaves 3 padding bytes on each 24-bit row (21 used of 24). At 2100 by 1100
    // the 1-bit bitmap grows from 290,400 bytes to 6,930,000, and the 32-bit one shrinks to that
    // from 9,240,000.
    for (const auto& [W, H] : {std::pair{7, 5}, std::pair{2100, 1100}}) {
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.Name) + ", " + std::to_string(W) + " wide");
            TBitmap Source;
            Source.SetPixelFormat(C.Format);
            Source.SetSize(W, H);
            // This test has to come first: NoTable is not an empty vector, so the branch below
            // would take its clNone for a colour.
            if (C.Table == NoTable) Source.SetColorTable({});
            else if (!C.Table.empty()) {
                std::vector<TRGBQuad> Table;
                for (TColor Colour : C.Table) Table.push_back(ColorToQuad(Colour));
                Source.SetColorTable(Table);
            }
            uint32_t Seed = 99;
            // The raw bytes are filled, padding included, rather than pixels set. This yields
            // values SetPixel would not be asked for, such as indices 5 to 15 in the five-colour
            // table. The bytes come from the upper part of Seed because the low bits of such a
            // generator repeat quickly: the lowest just alternates.
            for (size_t I = 0; I < Source.Stride() * size_t(H); ++I) {
                Seed = Seed * 1103515245u + 12345u;
                Source.Bits_()[I] = uint8_t(Seed >> 16);
            }
            Source.SetTransparent(C.Transparent);

            TBitmap Drawn;
            Drawn.SetPixelFormat(pf24bit);
            Drawn.SetSize(W, H);
            // The reference must be drawn before the release, which empties Source. The fresh
            // target is white, so what a transparent source leaves unpainted is compared as white.
            Drawn.Canvas().Draw(0, 0, &Source);
            const std::unique_ptr<TBitmap> Released = Source.ReleaseWorkingBitmap();
            ASSERT_TRUE(Released);
            EXPECT_TRUE(Source.Empty());
            ASSERT_EQ(Released->PixelFormat(), pf24bit);
            ASSERT_EQ(Released->Width(), W);
            ASSERT_EQ(Released->Height(), H);
            ASSERT_EQ(Released->Stride(), Drawn.Stride());
            // Only the pixels are compared, 21 bytes of the 24 in the narrow case; what the
            // padding holds is not part of the promise.
            for (int Y = 0; Y < H; ++Y)
                ASSERT_EQ(0, std::memcmp(Released->ScanLine(Y), Drawn.ScanLine(Y), size_t(W) * 3)) << "row " << Y;
        }
    }
    TBitmap Empty;
    // With no picture there is nothing to hand over, and the result is a null pointer, not a
    // bitmap of size zero.
    EXPECT_FALSE(Empty.ReleaseWorkingBitmap());
}

TEST(BitmapTest, ConversionsKeepColoursTheFormatCanHold) {
    const TBitmap Source = Gradient(7, 5);
    struct Case {
        TPixelFormat Format;
        int Tolerance;
    };
    // With 5 bits to a channel the low three are lost, so a value can move by up to 7: 60 becomes
    // 56 when they are cleared. The 32-bit and device formats hold 8 bits and must give the
    // colours back exactly.
    for (Case C : {Case{pf32bit, 0}, Case{pfDevice, 0}, Case{pf15bit, 7}, Case{pf16bit, 7}}) {
        TBitmap B;
        B.Assign(Source);
        B.SetPixelFormat(C.Format);
        B.SetPixelFormat(pf24bit);
        for (int Y = 0; Y < 5; ++Y)
            for (int X = 0; X < 7; ++X) {
                const TColor A = Source.GetPixel(X, Y), Got = B.GetPixel(X, Y);
                EXPECT_NEAR(GetRValue(A), GetRValue(Got), C.Tolerance);
                EXPECT_NEAR(GetGValue(A), GetGValue(Got), C.Tolerance);
                EXPECT_NEAR(GetBValue(A), GetBValue(Got), C.Tolerance);
            }
    }
}

TEST(BitmapTest, PalettedConversionPicksTheNearestEntry) {
    TBitmap B(2, 1, pf24bit);
    B.SetPixel(0, 0, RGB(250, 10, 10));
    B.SetPixel(1, 0, RGB(20, 20, 20));
    B.SetPixelFormat(pf4bit);
    // RGB(250, 10, 10) differs from pure red by 5, 10 and 10, less than from the other standard
    // colours; the dark grey at 20 lies nearest black.
    EXPECT_EQ(B.GetPixel(0, 0), clRed);
    EXPECT_EQ(B.GetPixel(1, 0), clBlack);
    B.SetPixelFormat(pf1bit);
    // Going to 1 bit replaces the table as well: two entries, not the former sixteen.
    EXPECT_EQ(B.ColorTable().size(), 2u);
}

TEST(BitmapTest, MaskMarksTheTransparentColour) {
    TBitmap B(3, 1, pf24bit);
    B.SetPixel(1, 0, clLime);
    auto Mask = B.CreateMask(clLime);
    EXPECT_EQ(Mask->PixelFormat(), pf1bit);
    // The leftmost pixel is the highest bit, so the middle one of three is 0x40. The white pixels
    // on both sides and the unused bits stay 0.
    EXPECT_EQ(Mask->ScanLine(0)[0], 0x40);
}

TEST(CanvasTest, RasterOperationsCombineSourceAndDestination) {
    // Between them these values hold all four pairings of a source and a destination bit, so
    // operations that differ in any pairing give different results: S ^ D is 0x0FF0FF, S & D is
    // 0x000F00 and S | D is 0x0FFFFF.
    const uint32_t S = 0x00FF0F, D = 0x0F0FF0;
    EXPECT_EQ(ApplyRop(cmSrcCopy, S, D), S);
    EXPECT_EQ(ApplyRop(cmSrcInvert, S, D), S ^ D);
    EXPECT_EQ(ApplyRop(cmSrcAnd, S, D), S & D);
    EXPECT_EQ(ApplyRop(cmSrcPaint, S, D), S | D);
    // The complement is kept to the 24 colour bits: 0xFF00F0, with the top byte clear.
    EXPECT_EQ(ApplyRop(cmNotSrcCopy, S, D), ~S & 0xFFFFFF);
    EXPECT_EQ(ApplyRop(cmBlackness, S, D), 0u);
    EXPECT_EQ(ApplyRop(cmWhiteness, S, D), 0xFFFFFFu);
    EXPECT_EQ(ApplyRop(cmDstInvert, S, D), ~D & 0xFFFFFF);
}

TEST(CanvasTest, CopyRectIsClippedToBothBitmaps) {
    const TBitmap Source = Gradient(10, 8);
    TBitmap Tile(4, 3, pf24bit);
    // The source rectangle has the whole picture's size; the tile clips it.
    StretchBlt(Tile, Rect(0, 0, 10, 8), Source, Bounds(4, 3, 10, 8), cmSrcCopy);
    // Clipping must cut without rescaling. Both rectangles are 10 by 8, so the copy stays one to
    // one and the tile gets columns 4 to 7 and rows 3 to 5.
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 4; ++X) EXPECT_EQ(Tile.GetPixel(X, Y), Source.GetPixel(4 + X, 3 + Y));
    // A source running off the picture leaves those destination pixels alone.
    TBitmap Edge(4, 3, pf24bit);
    // The source rectangle covers columns 8 to 11 and rows 6 to 8, but the picture ends at column
    // 9 and row 7. Only the 2 by 2 corner of Edge is painted, with (1, 1) its last pixel.
    StretchBlt(Edge, Rect(0, 0, 4, 3), Source, Bounds(8, 6, 4, 3), cmSrcCopy);
    EXPECT_EQ(Edge.GetPixel(1, 1), Source.GetPixel(9, 7));
    EXPECT_EQ(Edge.GetPixel(2, 2), clWhite);
}

TEST(CanvasTest, StretchingPicksTheNearestSourcePixel) {
    TBitmap Source(2, 1, pf24bit);
    Source.SetPixel(0, 0, clRed);
    Source.SetPixel(1, 0, clBlue);
    TBitmap Wide(4, 2, pf24bit);
    // Doubling the width gives columns 0 and 1 the first source pixel and columns 2 and 3 the
    // second, with no blended colour between them.
    Wide.Canvas().StretchDraw(Rect(0, 0, 4, 2), &Source);
    EXPECT_EQ(Wide.GetPixel(0, 1), clRed);
    EXPECT_EQ(Wide.GetPixel(1, 0), clRed);
    EXPECT_EQ(Wide.GetPixel(2, 0), clBlue);
    EXPECT_EQ(Wide.GetPixel(3, 1), clBlue);
}

TEST(CanvasTest, MonochromeConversionsFollowTheDeviceColours) {
    TBitmap Colour(2, 1, pf24bit);
    Colour.SetPixel(0, 0, clLime);
    TBitmap Mask(2, 1, pf1bit);
    // The last argument names the source colour that counts as background. Only a match gives 1:
    // the unpainted second pixel is white, yet becomes 0, so brightness plays no part.
    StretchBlt(Mask, Rect(0, 0, 2, 1), Colour, Rect(0, 0, 2, 1), cmSrcCopy, clBlack, clWhite, clLime);
    EXPECT_EQ(Mask.GetPixel(0, 0), clWhite);  // the background colour becomes 1
    EXPECT_EQ(Mask.GetPixel(1, 0), clBlack);
    TBitmap Back(2, 1, pf24bit);
    // Going back, the bits take the two colours passed here and not the black and white of the
    // mask's own table.
    StretchBlt(Back, Rect(0, 0, 2, 1), Mask, Rect(0, 0, 2, 1), cmSrcCopy, clRed, clBlue);
    EXPECT_EQ(Back.GetPixel(0, 0), clBlue);  // 1 takes the background colour
    EXPECT_EQ(Back.GetPixel(1, 0), clRed);   // 0 the text colour
}

TEST(CanvasTest, TransparentBitmapsLeaveTheirKeyColourUnpainted) {
    TBitmap Sprite(2, 1, pf24bit);
    Sprite.SetPixel(0, 0, clLime);
    Sprite.SetPixel(1, 0, clBlue);
    Sprite.SetTransparentColor(clLime);
    Sprite.SetTransparent(true);
    TBitmap Target(2, 1, pf24bit);
    // Red differs both from the white of a new bitmap and from the key colour, so a pixel left
    // alone can be told from one painted either way.
    Target.Canvas().Brush.Color = clRed;
    Target.Canvas().FillRect(Rect(0, 0, 2, 1));
    Target.Canvas().Draw(0, 0, &Sprite);
    EXPECT_EQ(Target.GetPixel(0, 0), clRed);
    EXPECT_EQ(Target.GetPixel(1, 0), clBlue);
}

TEST(CanvasTest, WidePenInvertsItsBandOnceAndCrossingsTwice) {
    TBitmap B(6, 6, pf24bit);
    TCanvas& C = B.Canvas();
    // Inverting makes overdrawing visible: a pixel touched twice by one line would be white again.
    C.Pen.Mode = pmNot;
    C.Pen.Width = 2;
    C.MoveTo(3, 0);
    C.LineTo(3, 6);  // columns 2 and 3, rows 0 to 5
    C.MoveTo(0, 3);
    C.LineTo(6, 3);  // rows 2 and 3
    for (int Y = 0; Y < 6; ++Y)
        for (int X = 0; X < 6; ++X) {
            // Black where exactly one band passes, as at (2, 0). The 2 by 2 crossing is inverted
            // twice and ends white, like the pixels no band touches.
            const bool V = X == 2 || X == 3, H = Y == 2 || Y == 3;
            EXPECT_EQ(B.GetPixel(X, Y), V != H ? clBlack : clWhite) << X << "," << Y;
        }
    // The end point itself is not drawn.
    TBitmap L(4, 2, pf24bit);
    L.Canvas().Pen.Mode = pmNot;
    L.Canvas().MoveTo(0, 0);
    // Leaving out the end point lets a following line start there without inverting the shared
    // pixel twice.
    L.Canvas().LineTo(3, 0);
    EXPECT_EQ(L.GetPixel(2, 0), clBlack);
    EXPECT_EQ(L.GetPixel(3, 0), clWhite);
}
