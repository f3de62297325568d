// WebP tiles: decoded by libwebp, a lossless tile gives every pixel back and a lossy one stays
// close, growing with the quality; tiles over WebP's side limit are refused with our message.
#include <gtest/gtest.h>

#include <webp/decode.h>

#include <cstdlib>

#include "formats/TileWriters.h"
#include "webp/Webp.h"
#include "picture_fixture.h"

using namespace q;

namespace {

std::vector<uint8_t> Write(const TBitmap& Tile, int Quality) {
    TTileWriterOptions Options;
    Options.WebpQuality = Quality;
    TMemoryStream Out;
    GetTileWriters().Find("webp")->Write(Tile, Options, Out);
    return Out.Bytes();
}

// The largest difference of any sample between the tile and libwebp's decode of File.
int LargestDifference(const TBitmap& Tile, const std::vector<uint8_t>& File) {
    int W = 0, H = 0;
    uint8_t* Decoded = WebPDecodeBGR(File.data(), File.size(), &W, &H);
    EXPECT_NE(Decoded, nullptr);
    if (!Decoded) return 256;
    EXPECT_EQ(W, Tile.Width());
    EXPECT_EQ(H, Tile.Height());
    int Largest = 0;
    for (int Y = 0; Y < H; ++Y)
        for (size_t I = 0; I < size_t(W) * 3; ++I)
            Largest = std::max(Largest, std::abs(int(Decoded[size_t(Y) * size_t(W) * 3 + I]) - int(Tile.ScanLine(Y)[I])));
    WebPFree(Decoded);
    return Largest;
}

}  // namespace

TEST(WebpTileTest, LosslessAtTheTopQualityAndCloserAsTheQualityRises) {
    const TBitmap Tile = fixture::NoisyGradient(101, 37, 3);  // odd sides: rows padded in the bitmap
    const auto Lossless = Write(Tile, WebpLosslessQuality);
    EXPECT_EQ(std::string(Lossless.begin() + 8, Lossless.begin() + 16), "WEBPVP8L");
    EXPECT_EQ(LargestDifference(Tile, Lossless), 0);

    const auto Rough = Write(Tile, 10), Default = Write(Tile, TTileWriterOptions::WebpQualityRange.Default),
               Fine = Write(Tile, 99);
    EXPECT_EQ(std::string(Default.begin() + 8, Default.begin() + 16), "WEBPVP8 ");
    EXPECT_LT(Rough.size(), Default.size());
    EXPECT_LT(Default.size(), Fine.size());
    EXPECT_LT(LargestDifference(Tile, Fine), LargestDifference(Tile, Rough));
    EXPECT_LE(LargestDifference(Tile, Default), 40);
    // Out of range, the quality writes what its bound writes.
    EXPECT_EQ(Write(Tile, 250), Lossless);
    EXPECT_EQ(Write(Tile, -3), Write(Tile, 0));
}

TEST(WebpTileTest, TilesOverTheSideLimitAreRefusedAndEmptyOnesWriteNothing) {
    for (const auto& [W, H] : {std::pair{16384, 1}, std::pair{1, 16384}}) {
        TMemoryStream Out;
        try {
            SaveWebpTile(TBitmap(W, H, pf24bit), 85, Out);
            ADD_FAILURE() << "no error for " << W << " x " << H;
        } catch (const EWebP& E) {
            EXPECT_EQ(std::string(E.what()), "Tuile trop grande pour WebP (" + std::to_string(W) + " × " +
                                                 std::to_string(H) + " pixels ; au plus 16383 pixels de côté)");
        }
        EXPECT_EQ(Out.Size(), 0);
    }
    EXPECT_GT(Write(TBitmap(16383, 1, pf24bit), 85).size(), 0u);
    TMemoryStream Out;
    SaveWebpTile(TBitmap(0, 5, pf24bit), 85, Out);
    EXPECT_EQ(Out.Size(), 0);
}
