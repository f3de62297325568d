// What the GIF writer produces: exact bytes for small frames, and giflib reading back every
// frame we write (sizes, code widths, table resets, interlacing, both encoders).
#include <gtest/gtest.h>

#include <random>

#include "gif/GIFEncoder.h"
#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "gif_oracle.h"

using namespace q;

namespace {

std::vector<uint8_t> Save(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    return Stream.Bytes();
}

// One frame of Width x Height whose table has Colors distinct colours and whose pixels follow Fill.
TGIFSubImage* AddFrame(TGIFImage& Image, int Width, int Height, int Colors,
                       const std::function<uint8_t(int X, int Y)>& Fill) {
    auto Frame = std::make_unique<TGIFSubImage>(&Image);
    Frame->SetBounds(0, 0, Width, Height);
    for (int I = 0; I < Colors; ++I) Frame->ColorMap().Add(RGB(uint8_t(I), uint8_t(255 - I), uint8_t(I * 7)));
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) Frame->Scanline(Y)[X] = Fill(X, Y);
    TGIFSubImage* Result = Frame.get();
    Image.Add(std::move(Frame));
    return Result;
}

}  // namespace

TEST(GifEncode, OnePixelTwoColoursGoldenBytes) {
    TGIFImage Image;
    AddFrame(Image, 1, 1, 2, [](int, int) { return uint8_t(1); });
    const std::vector<uint8_t> Expected = {
        'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x00, 0, 0,  // header: no global table, 1 bit
        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80,                    // descriptor with a 2-entry local table
        0, 255, 0, 1, 254, 7,                                  // the table
        2, 2, 0x4C, 0x01, 0,                                   // code size 2: clear 4, pixel 1, end 5 in 3 bits
        0x3B};
    EXPECT_EQ(Save(Image), Expected);
}

TEST(GifEncode, TableOfThreeIsPaddedToFour) {
    TGIFImage Image;
    AddFrame(Image, 2, 1, 3, [](int X, int) { return uint8_t(X); });
    std::vector<uint8_t> Bytes = Save(Image);
    EXPECT_EQ(Bytes[10], 0x11);  // resolution 1, size bits 1 (no global table)
    EXPECT_EQ(Bytes[22], 0x81);  // local table of 2^(1+1) entries
    // Fourth entry black, then the minimum code size 2.
    EXPECT_EQ(std::vector<uint8_t>(Bytes.begin() + 32, Bytes.begin() + 36), (std::vector<uint8_t>{0, 0, 0, 2}));
}

TEST(GifEncode, EmptyImageRefusedAndEmptyFrameWritesHeaderOnly) {
    TGIFImage Image;
    TMemoryStream Stream;
    try {
        Image.SaveToStream(Stream);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Unsupported GIF version");
    }
    Image.Add(std::make_unique<TGIFSubImage>(&Image));
    EXPECT_EQ(Save(Image), (std::vector<uint8_t>{'G', 'I', 'F', '8', '7', 'a', 0, 0, 0, 0, 0x77, 0, 0, 0x3B}));
}

TEST(GifEncode, VersionFollowsExtensionsAndSortedTables) {
    TGIFImage Image;
    TGIFSubImage* Frame = AddFrame(Image, 2, 2, 4, [](int X, int Y) { return uint8_t(X + 2 * Y); });
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Save(Image).data()), 6), "GIF87a");
    Image.GlobalColorMap().Add(clRed);
    Image.GlobalColorMap().Add(clBlue);
    Image.GlobalColorMap().SetSorted(true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Save(Image).data()), 6), "GIF87a");
    Frame->Extensions().Add(std::make_unique<TGIFGraphicControlExtension>(Frame));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Save(Image).data()), 6), "GIF89a");
}

TEST(GifEncode, InterlaceBitDroppedWithLocalTableKeptWithout) {
    TGIFImage Image;
    TGIFSubImage* Frame = AddFrame(Image, 3, 5, 2, [](int X, int Y) { return uint8_t((X + Y) & 1); });
    Frame->SetInterlaced(true);
    std::vector<uint8_t> Bytes = Save(Image);
    EXPECT_EQ(Bytes[22], 0x80);
    gif_oracle::TGif Oracle = gif_oracle::Decode(Bytes);
    EXPECT_FALSE(Oracle.Frames[0].Interlaced);

    // Same frame over a global table: the interlace bit stays and the rows go in pass order.
    Image.GlobalColorMap().Assign(Frame->ColorMap());
    Frame->ColorMap().Clear();
    Frame->SetInterlaced(true);
    Bytes = Save(Image);
    EXPECT_EQ(Bytes[13 + 6 + 9], 0x40);
    Oracle = gif_oracle::Decode(Bytes);
    ASSERT_TRUE(Oracle.Frames[0].Interlaced);
    EXPECT_EQ(Oracle.Frames[0].Indices, std::vector<uint8_t>(Frame->Data(), Frame->Data() + Frame->DataSize()));
}

struct TRoundTrip {
    const char* Name;
    int Width, Height, Colors;
    enum { Random, Uniform, Stripes, Gradient } Pattern;
    bool Interlaced;
    uint8_t Compression;
};

class GifEncodeOracle : public ::testing::TestWithParam<TRoundTrip> {};

// giflib reads every frame back to exactly our indices and table.
TEST_P(GifEncodeOracle, GiflibReadsOurIndices) {
    const TRoundTrip& C = GetParam();
    std::mt19937 Random(uint32_t(C.Width * 131 + C.Height));
    TGIFImage Image;
    Image.SetCompressionKind(C.Compression);
    TGIFSubImage* Frame = AddFrame(Image, C.Width, C.Height, C.Colors, [&](int X, int Y) -> uint8_t {
        switch (C.Pattern) {
            case TRoundTrip::Random: return uint8_t(Random() % uint32_t(C.Colors));
            case TRoundTrip::Uniform: return uint8_t(C.Colors - 1);
            case TRoundTrip::Stripes: return uint8_t((X / 7 + Y / 3) % C.Colors);
            case TRoundTrip::Gradient: return uint8_t((X * C.Colors / std::max(1, C.Width) + Y) % C.Colors);
        }
        return 0;
    });
    if (C.Interlaced) {
        Image.GlobalColorMap().Assign(Frame->ColorMap());
        Frame->ColorMap().Clear();
        Frame->SetInterlaced(true);
    }
    std::vector<uint8_t> Bytes = Save(Image);
    gif_oracle::TGif Oracle = gif_oracle::Decode(Bytes);
    ASSERT_EQ(Oracle.Frames.size(), 1u);
    const gif_oracle::TFrame& F = Oracle.Frames[0];
    ASSERT_EQ(F.Width, C.Width);
    ASSERT_EQ(F.Height, C.Height);
    EXPECT_EQ(F.Indices, std::vector<uint8_t>(Frame->Data(), Frame->Data() + Frame->DataSize()));
    const TGIFColorMap& Map = C.Interlaced ? Image.GlobalColorMap() : Frame->ColorMap();
    std::vector<uint8_t> Colors(Map.Data(), Map.Data() + 3 * Map.Count());
    Colors.resize(F.Colors.size(), 0);
    EXPECT_EQ(F.Colors, Colors);
}

INSTANTIATE_TEST_SUITE_P(
    Gif, GifEncodeOracle,
    ::testing::Values(TRoundTrip{"Tiny2", 1, 1, 2, TRoundTrip::Random, false, ckLZW},
                      TRoundTrip{"Random2", 97, 61, 2, TRoundTrip::Random, false, ckLZW},
                      TRoundTrip{"Random5", 64, 64, 5, TRoundTrip::Random, false, ckLZW},
                      // Random 256-colour data fills the table many times: clears at 12 bits.
                      TRoundTrip{"Random256", 400, 300, 256, TRoundTrip::Random, false, ckLZW},
                      // A uniform area grows the width to 12 and restarts after the table fills.
                      TRoundTrip{"Uniform256", 1000, 1000, 256, TRoundTrip::Uniform, false, ckLZW},
                      TRoundTrip{"Stripes16", 255, 77, 16, TRoundTrip::Stripes, false, ckLZW},
                      TRoundTrip{"Gradient200", 333, 45, 200, TRoundTrip::Gradient, false, ckLZW},
                      TRoundTrip{"Interlaced1Row", 9, 1, 4, TRoundTrip::Random, true, ckLZW},
                      TRoundTrip{"Interlaced4Rows", 9, 4, 4, TRoundTrip::Random, true, ckLZW},
                      TRoundTrip{"Interlaced", 50, 37, 64, TRoundTrip::Stripes, true, ckLZW},
                      TRoundTrip{"RunsTiny", 1, 1, 2, TRoundTrip::Random, false, ckRunLength},
                      TRoundTrip{"RunsRandom4", 90, 70, 4, TRoundTrip::Random, false, ckRunLength},
                      TRoundTrip{"RunsRandom256", 200, 100, 256, TRoundTrip::Random, false, ckRunLength},
                      TRoundTrip{"RunsStripes", 255, 77, 16, TRoundTrip::Stripes, false, ckRunLength},
                      TRoundTrip{"RunsUniform2", 700, 700, 2, TRoundTrip::Uniform, false, ckRunLength},
                      TRoundTrip{"RunsUniform256", 1000, 1000, 256, TRoundTrip::Uniform, false, ckRunLength},
                      TRoundTrip{"RunsGradient", 333, 45, 200, TRoundTrip::Gradient, false, ckRunLength},
                      TRoundTrip{"RunsInterlaced", 50, 37, 8, TRoundTrip::Stripes, true, ckRunLength}),
    [](const ::testing::TestParamInfo<TRoundTrip>& Info) { return std::string(Info.param.Name); });

TEST(GifEncode, SubBlocksAreFullExceptTheLast) {
    TGIFImage Image;
    std::mt19937 Random(7);
    AddFrame(Image, 300, 200, 256, [&](int, int) { return uint8_t(Random()); });
    std::vector<uint8_t> Bytes = Save(Image);
    size_t Pos = 13 + 10 + 768;
    ASSERT_EQ(Bytes[Pos++], 8);
    std::vector<int> Lengths;
    while (Bytes[Pos] != 0) {
        Lengths.push_back(Bytes[Pos]);
        Pos += 1 + Bytes[Pos];
    }
    ASSERT_GT(Lengths.size(), 2u);
    for (size_t I = 0; I + 1 < Lengths.size(); ++I) EXPECT_EQ(Lengths[I], 255);
    EXPECT_LT(Lengths.back(), 256);
    EXPECT_EQ(Pos + 2, Bytes.size());  // terminator, trailer
}

TEST(GifEncode, PixelOutsideTheTableIsRefused) {
    TGIFImage Image;
    AddFrame(Image, 4, 4, 3, [](int X, int) { return uint8_t(X); });
    TMemoryStream Stream;
    try {
        Image.SaveToStream(Stream);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Color not in color table");
    }
}

TEST(GifEncode, NoPixelsWritesOnlyTheEndCode) {
    TMemoryStream Stream;
    TLZWEncoder Encoder;
    Encoder.EncodeImage(Stream, 1, 2, nullptr, 0, false, 0, 0);
    // Code size 2; one sub-block with end code 5 in 3 bits; terminator.
    EXPECT_EQ(Stream.Bytes(), (std::vector<uint8_t>{2, 1, 5, 0}));
}

TEST(GifEncode, HashTableProbesAndStaysBounded) {
    THashTable Table;
    // Keys whose home slots collide still find their own codes.
    for (uint32_t K = 0; K < 4000; ++K) Table.Store(K * 8009u % 0xFFF00u, K);
    for (uint32_t K = 0; K < 4000; ++K) EXPECT_EQ(Table.Find(K * 8009u % 0xFFF00u), int(K)) << K;
    EXPECT_EQ(Table.Find(0xFFEFF), -1);
}

TEST(GifEncode, GIFStreamRefusesItsOwnTransfers) {
    TMemoryStream Target;
    TGIFStream Stream(Target);
    uint8_t B = 0;
    EXPECT_THROW(Stream.Read(&B, 1), Exception);
    EXPECT_THROW(Stream.Seek(0, soBeginning), Exception);
}

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& Bytes) {
    uint64_t H = 0xcbf29ce484222325ull;
    for (uint8_t B : Bytes) H = (H ^ B) * 0x100000001b3ull;
    return H;
}

}  // namespace

// The LZW streams of larger frames, held to digests of their bytes: any change in which strings
// the code table finds, when it is cleared or how codes are packed changes the digest. The
// digests were taken before the encoder was rewritten to look 8-bit strings up in a linear-probed
// table and to put codes out whole bytes at a time, from the encoder whose streams giflib had read
// back in every round trip here; the rewrite had to keep every byte. giflib still reads them.
TEST(GifEncode, LzwStreamsKeepTheirBytes) {
    struct TCase {
        const char* Name;
        int Width, Height, Colors;
        bool Interlaced;
        uint64_t Digest;
    };
    const TCase Cases[] = {
        {"photo-like 256", 600, 400, 256, false, 0xf4ee6bb364f58ff6ull},
        {"photo-like 256 interlaced", 333, 201, 256, true, 0xcd45a0410e077a23ull},
        {"photo-like 128", 400, 300, 128, false, 0xcc36f2c3f2e2212bull},
        {"photo-like 64", 400, 300, 64, false, 0x5690ac745f6d5476ull},
        {"photo-like 16", 300, 200, 16, false, 0x072b61d06872a58dull},
    };
    for (const TCase& C : Cases) {
        // Smooth shading with noise, as a dithered photograph gives: short strings mostly, long
        // ones in flat parts, and several table fills.
        std::mt19937 Random(uint32_t(C.Width + C.Colors));
        TGIFImage Image;
        TGIFSubImage* Frame = AddFrame(Image, C.Width, C.Height, C.Colors, [&](int X, int Y) -> uint8_t {
            const int Base = (X / 3 + Y / 5) % C.Colors;
            const int Noise = (X / 40 + Y / 40) % 3 == 0 ? 0 : int(Random() % 3);
            return uint8_t((Base + Noise) % C.Colors);
        });
        if (C.Interlaced) {
            Image.GlobalColorMap().Assign(Frame->ColorMap());
            Frame->ColorMap().Clear();
            Frame->SetInterlaced(true);
        }
        const std::vector<uint8_t> Bytes = Save(Image);
        EXPECT_EQ(Fnv1a(Bytes), C.Digest) << C.Name;
        const gif_oracle::TGif Read = gif_oracle::Decode(Bytes);
        ASSERT_EQ(Read.Frames.size(), 1u) << C.Name;
        EXPECT_TRUE(Read.Frames[0].Indices == std::vector<uint8_t>(Frame->Data(), Frame->Data() + Frame->DataSize()))
            << C.Name;
    }
}
