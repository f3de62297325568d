// The tile writers' registry: its names and extensions, the clamping of the options, and that
// every writer reads a const tile and writes a file of its own format.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/TileWriters.h"
#include "png_test_support.h"

using namespace q;
using namespace pngtest;

namespace {

// The seed is fixed, so equal sizes give equal pictures and files written from separate calls can
// be compared. Red is noise, green a ramp along the row that wraps at 256 (column 39 gives 351,
// stored as 95), blue a ramp down the rows with three noisy bits added.
TBitmap Noise(int W, int H) {
    TBitmap B(W, H, pf24bit);
    uint32_t Seed = 77;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            // The unsigned product wraps modulo 2^32 by definition. The pixel takes the top bits
            // because the low bits of such a generator repeat after short periods.
            Seed = Seed * 1103515245u + 12345u;
            B.SetPixel(X, Y, RGB(uint8_t(Seed >> 24), uint8_t(X * 9), uint8_t(Y * 7 + (Seed >> 29))));
        }
    return B;
}

// Writer must be a registered name, since the result of Find is dereferenced unchecked. Each call
// has its own stream, so the bytes returned are one whole file.
std::vector<uint8_t> Write(const char* Writer, const TBitmap& Tile, const TTileWriterOptions& Options) {
    TMemoryStream Out;
    GetTileWriters().Find(Writer)->Write(Tile, Options, Out);
    return Out.Bytes();
}

// The value is stored as given, even out of range, so that any clamping seen comes from the
// writer.
TTileWriterOptions Quality(int Value) {
    TTileWriterOptions O;
    O.JpegQuality = Value;
    return O;
}

TTileWriterOptions Deflate(int Value) {
    TTileWriterOptions O;
    O.DeflateLevel = Value;
    return O;
}

}  // namespace

TEST(TileWritersTest, WritersAreFoundByTheirNamesAndGiveTheirExtensions) {
    struct TCase {
        const char* Name;
        const char* Writer;  // nullptr when the name is unknown
        const char* Extension;
    };
    // Lookup is exact: case counts and a leading dot is not accepted. "jpeg" is a second name for
    // the "jpg" writer, which is why it is missing from the list of entries checked below.
    const TCase Cases[] = {
        {"bmp", "bmp", ".bmp"}, {"jpg", "jpg", ".jpg"}, {"jpeg", "jpg", ".jpg"}, {"gif", "gif", ".gif"},
        {"png", "png", ".png"}, {"webp", "webp", ".webp"}, {"PNG", nullptr, ""}, {"tiff", nullptr, ""}, {"", nullptr, ""},
        {".bmp", nullptr, ""},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TTileWriter* W = GetTileWriters().Find(C.Name);
        if (!C.Writer) {
            EXPECT_EQ(W, nullptr);
            continue;
        }
        ASSERT_NE(W, nullptr);
        EXPECT_EQ(W->Name, C.Writer);
        EXPECT_EQ(W->Extension, C.Extension);
    }
    std::vector<std::string> Order;
    for (const TTileWriter& W : GetTileWriters().Entries()) Order.push_back(W.Name);
    EXPECT_EQ(Order, (std::vector<std::string>{"bmp", "jpg", "gif", "png", "webp"}));
    // Addresses are compared, so the default must be the registry's own entry and not an equal
    // copy.
    EXPECT_EQ(&DefaultTileWriter(), GetTileWriters().Find("bmp"));
}

TEST(TileWritersTest, EveryWriterLeavesItsTileAsItWasAndWritesItsOwnFormat) {
    const std::pair<const char*, std::string> Signatures[] = {
        {"bmp", "BM"}, {"jpg", "\xFF\xD8\xFF"}, {"gif", "GIF87a"}, {"png", "\x89PNG\r\n\x1A\n"}, {"webp", "RIFF"}};
    const TBitmap Tile = Noise(13, 9);
    // Whole strides are copied, so any padding at the row ends is compared too.
    const std::vector<uint8_t> Pixels(Tile.Bits_(), Tile.Bits_() + Tile.Stride() * size_t(Tile.Height()));
    for (const auto& [Writer, Signature] : Signatures) {
        SCOPED_TRACE(Writer);
        const std::vector<uint8_t> File = Write(Writer, Tile, TTileWriterOptions());
        // This has to stop the test on a short file, or the range built next would run past its
        // end.
        ASSERT_GE(File.size(), Signature.size());
        EXPECT_EQ(std::string(File.begin(), File.begin() + std::ptrdiff_t(Signature.size())), Signature);
        EXPECT_TRUE(std::equal(Pixels.begin(), Pixels.end(), Tile.Bits_()));
    }
}

// Each value outside its range writes what its nearest bound writes; JPEG has no quality 0 and
// writes quality 1 for it, and the default of each value is the one declared with its range.
TEST(TileWritersTest, OptionsOutsideTheirRangesWriteWhatTheirBoundsWrite) {
    const TBitmap Tile = Noise(40, 24);
    EXPECT_EQ(TTileWriterOptions().JpegQuality, TTileWriterOptions::JpegQualityRange.Default);
    EXPECT_EQ(TTileWriterOptions().DeflateLevel, TTileWriterOptions::DeflateLevelRange.Default);
    struct TCase {
        const char* Writer;
        TTileWriterOptions Given;
        TTileWriterOptions Same;
    };
    const TCase Cases[] = {
        {"jpg", Quality(-7), Quality(1)},    {"jpg", Quality(0), Quality(1)},
        {"jpg", Quality(101), Quality(100)}, {"jpg", Quality(1000), Quality(100)},
        {"jpg", TTileWriterOptions(), Quality(85)},
        {"png", Deflate(-1), Deflate(0)},    {"png", Deflate(12), Deflate(9)},
        {"png", TTileWriterOptions(), Deflate(9)},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.Writer) + " " + std::to_string(C.Given.JpegQuality) + " " +
                     std::to_string(C.Given.DeflateLevel));
        EXPECT_EQ(Write(C.Writer, Tile, C.Given), Write(C.Writer, Tile, C.Same));
    }
    // Without this, a writer that ignored the quality would pass every comparison above.
    EXPECT_NE(Write("jpg", Tile, Quality(1)), Write("jpg", Tile, Quality(100)));
}

// Every deflate level writes the same pixels; level 0 stores them, so its file is the largest.
TEST(TileWritersTest, EveryDeflateLevelWritesTheSamePixels) {
    const TBitmap Tile = Noise(40, 24);
    // Level 0 is the baseline for both size and pixels. The green ramp is the same in every row,
    // which leaves the other levels something to compress.
    const std::vector<uint8_t> Stored = Write("png", Tile, Deflate(0));
    const TRgba Expected = ReadWithLibpng(Stored);
    ASSERT_EQ(Expected.Width, 40u);
    for (int Level = 1; Level <= 9; ++Level) {
        SCOPED_TRACE(Level);
        const std::vector<uint8_t> File = Write("png", Tile, Deflate(Level));
        EXPECT_LT(File.size(), Stored.size());
        const TRgba Read = ReadWithLibpng(File);
        EXPECT_EQ(Read.Pixels, Expected.Pixels);
    }
    // The levels were only compared with each other; this ties them to the tile itself. Pixels are
    // four bytes each, so column 3 of row 2 starts at (2 * 40 + 3) * 4 = 332, which relies on the
    // width asserted above.
    for (int Y = 0; Y < Tile.Height(); ++Y)
        for (int X = 0; X < Tile.Width(); ++X) {
            const uint8_t* P = &Expected.Pixels[(size_t(Y) * 40 + size_t(X)) * 4];
            ASSERT_EQ(RGB(P[0], P[1], P[2]), Tile.GetPixel(X, Y)) << X << "," << Y;
        }
}
