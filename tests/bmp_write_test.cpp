// What the BMP writer produces: the exact bytes of 24-bit tiles, and every pixel format
// written and read back unchanged.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Bitmap.h"
#include "platform/Stream.h"

namespace q {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes Save(TBitmap& Bitmap) {
    TMemoryStream Stream;
    Bitmap.SaveToStream(Stream);
    return Stream.Bytes();
}

// Joins four bytes lowest first, the byte order of BMP header fields. There is no bounds check, so
// B must hold at least At + 4 bytes.
uint32_t U32At(const TBytes& B, size_t At) {
    return uint32_t(B[At]) | (uint32_t(B[At + 1]) << 8) | (uint32_t(B[At + 2]) << 16) | (uint32_t(B[At + 3]) << 24);
}

// The fixed 54-byte header of a 24-bit w x h tile whose pixel rows take ImageSize bytes.
TBytes TileHeader(uint32_t W, uint32_t H, uint32_t ImageSize) {
    // Appends the low N bytes of V, lowest first: a file size of 78 in 4 bytes becomes 4E 00 00
    // 00.
    auto Le = [](TBytes& B, uint32_t V, int N) {
        for (int I = 0; I < N; ++I) B.push_back(uint8_t(V >> (8 * I)));
    };
    TBytes B = {'B', 'M'};
    Le(B, 54 + ImageSize, 4);
    Le(B, 0, 4);
    Le(B, 54, 4);
    Le(B, 40, 4);
    Le(B, W, 4);
    // A positive height declares a bottom-up picture, which is why the tests expect the last row
    // first.
    Le(B, H, 4);
    Le(B, 1, 2);
    Le(B, 24, 2);
    Le(B, 0, 4);
    Le(B, ImageSize, 4);
    // The fields so far take 38 bytes; these four zeroed 4-byte fields bring the header to 54.
    B.insert(B.end(), 16, 0);  // resolution and colour counts
    return B;
}

TEST(BmpWrite, TilesHaveTheExactLayout) {
    TBitmap One(1, 1, pf24bit);
    One.SetPixel(0, 0, RGB(0x11, 0x22, 0x33));
    // Spelled out in full rather than built with TileHeader, so an error in that helper cannot
    // hide here. The size is 0x3A = 58: 54 of header, then one blue, green, red pixel padded from
    // 3 bytes to 4.
    const TBytes OneBytes = {0x42, 0x4D, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                             1, 0, 0x18, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0x33, 0x22, 0x11, 0};
    EXPECT_EQ(Save(One), OneBytes);

    // 3 x 2: stride 12, the bottom row first.
    TBitmap Six(3, 2, pf24bit);
    for (int Y = 0; Y < 2; ++Y)
        for (int X = 0; X < 3; ++X) {
            // Every component in the picture differs, so a swapped row, column or channel shows.
            // Pixel (0, 1) gets V = 0x40, hence 41, 42, 43, stored reversed as the first three
            // pixel bytes.
            const uint8_t V = uint8_t(0x10 * (1 + X + 3 * Y));
            Six.SetPixel(X, Y, RGB(V + 1, V + 2, V + 3));
        }
    TBytes SixBytes = TileHeader(3, 2, 24);
    const TBytes Rows = {0x43, 0x42, 0x41, 0x53, 0x52, 0x51, 0x63, 0x62, 0x61, 0, 0, 0,
                         0x13, 0x12, 0x11, 0x23, 0x22, 0x21, 0x33, 0x32, 0x31, 0, 0, 0};
    SixBytes.insert(SixBytes.end(), Rows.begin(), Rows.end());
    EXPECT_EQ(Save(Six), SixBytes);
    EXPECT_EQ(Save(Six).size(), 78u);
}

TEST(BmpWrite, StridesAndSizes) {
    struct TCase {
        int W, H;
        uint32_t Stride;
        size_t FileSize;
    };
    // Widths 4 and 100 fill their strides exactly, 5 leaves one fill byte (15 to 16) and 7 leaves
    // three (21 to 24). For 7 x 3 the file takes 54 + 3 * 24 = 126 bytes.
    for (const TCase& C : {TCase{4, 1, 12, 66}, TCase{5, 1, 16, 70}, TCase{100, 100, 300, 30054}, TCase{7, 3, 24, 126}}) {
        SCOPED_TRACE(testing::Message() << C.W << "x" << C.H);
        TBitmap B(C.W, C.H, pf24bit);
        for (int Y = 0; Y < C.H; ++Y)
            for (int X = 0; X < C.W; ++X) B.SetPixel(X, Y, RGB(uint8_t(X * 7 + 1), uint8_t(Y * 5 + 2), uint8_t(X ^ Y)));
        const TBytes Bytes = Save(B);
        // Must stop the test on a mismatch, since the header comparison and row pointers below
        // read Bytes unchecked.
        ASSERT_EQ(Bytes.size(), C.FileSize);
        const TBytes Head = TileHeader(uint32_t(C.W), uint32_t(C.H), C.Stride * uint32_t(C.H));
        EXPECT_TRUE(std::equal(Head.begin(), Head.end(), Bytes.begin()));
        for (int Y = 0; Y < C.H; ++Y) {
            // Row Y counts from the top but is stored from the bottom: in the 7 x 3 case, row 0
            // starts at 54 + 2 * 24 = 102.
            const uint8_t* Row = Bytes.data() + 54 + size_t(C.H - 1 - Y) * C.Stride;
            for (int X = 0; X < C.W; ++X)
                ASSERT_EQ(RGB(Row[3 * X + 2], Row[3 * X + 1], Row[3 * X]), B.GetPixel(X, Y)) << X << "," << Y;
            for (uint32_t I = uint32_t(3 * C.W); I < C.Stride; ++I) ASSERT_EQ(Row[I], 0) << "fill byte " << I;
        }
    }
}

TEST(BmpWrite, EmptyBitmapsWriteNothing) {
    for (auto [W, H] : {std::pair{0, 0}, std::pair{5, 0}, std::pair{0, 5}}) {
        TBitmap B(W, H, pf24bit);
        EXPECT_TRUE(Save(B).empty()) << W << "x" << H;
    }
}

// Every format is written in its natural BMP form and comes back with its format, table and colours.
TEST(BmpWrite, EveryFormatReadsBackUnchanged) {
    for (TPixelFormat Format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        SCOPED_TRACE(testing::Message() << "format " << int(Format));
        const int W = 13, H = 5;
        TBitmap B(W, H, Format);
        if (Format == pf4bit) {
            std::vector<TRGBQuad> Table;
            // Eleven entries, fewer than the 16 that 4 bits can index, so a partial table has to
            // survive the round trip.
            for (int I = 0; I < 11; ++I) Table.push_back(TRGBQuad{uint8_t(I * 20), uint8_t(255 - I * 9), uint8_t(I * I), 0});
            B.SetColorTable(Table);
        }
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X) B.SetPixel(X, Y, RGB(uint8_t(X * 19), uint8_t(Y * 60), uint8_t((X * Y * 37) & 255)));
        TBytes Bytes = Save(B);
        TMemoryStream Stream(Bytes);
        TBitmap Back;
        Back.LoadFromStream(Stream);
        ASSERT_EQ(Back.PixelFormat(), Format);
        ASSERT_EQ(Back.Width(), W);
        ASSERT_EQ(Back.Height(), H);
        if (Format <= pf8bit) {
            EXPECT_EQ(Back.ColorTable(), B.ColorTable());
        }
        // Compared with what B holds, not with the colours passed to SetPixel, which the smaller
        // formats cannot all represent.
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X) ASSERT_EQ(Back.GetPixel(X, Y), B.GetPixel(X, Y)) << X << "," << Y;
        EXPECT_EQ(U32At(Bytes, 2), Bytes.size());
        // Pixel offset plus image size must reach the file's end exactly: 54 + 5 * 40 = 254 for
        // the 24-bit case.
        EXPECT_EQ(U32At(Bytes, 10) + U32At(Bytes, 34), Bytes.size());
    }
}

}  // namespace
}  // namespace q
