// Writing PNG pictures: the tile file byte for byte, IDAT splitting, the filter choice, every colour
// type and depth written back (plain and interlaced) and read by libpng, and conversion from bitmaps.
#include <gtest/gtest.h>

#include "png_test_support.h"
#include "tiles/Export.h"

using namespace q;
using namespace pngtest;

namespace {

Bytes FromHex(const std::string& Hex) {
    Bytes Out;
    // Takes two digits per byte, so "89" gives 137. A single digit left at the end is ignored.
    for (size_t I = 0; I + 1 < Hex.size(); I += 2) Out.push_back(uint8_t(std::stoi(Hex.substr(I, 2), nullptr, 16)));
    return Out;
}

void SetRgb(TBitmap& B, int X, int Y, uint8_t R, uint8_t G, uint8_t Bl) {
    // A 24-bit scan line stores blue, green, red. The position is not checked here, so X and Y
    // must lie inside a pf24bit bitmap.
    uint8_t* P = B.ScanLine(Y) + 3 * X;
    P[0] = Bl;
    P[1] = G;
    P[2] = R;
}

// A 24-bit tile whose pixels follow a pattern with some noise.
std::unique_ptr<TBitmap> PatternTile(int W, int H, uint32_t Seed = 1) {
    auto B = std::make_unique<TBitmap>(W, H, pf24bit);
    uint32_t S = Seed;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            // The generator wraps at 32 bits, and green takes bits 16 to 23 because the low bits
            // of such a generator repeat quickly. Seed 1 gives 0x41C67EA6 first, so the first
            // green is 0xC6. Red rises by 3 per pixel and blue is constant along a row, which
            // suits the Sub filter.
            S = S * 1103515245u + 12345u;
            SetRgb(*B, X, Y, uint8_t(X * 3 + Y), uint8_t(S >> 16), uint8_t(Y * 5));
        }
    return B;
}

Bytes EncodeTileBytes(TBitmap& Tile) {
    TMemoryStream Stream;
    // Goes through the registered tile writer with default options, so these tests cover the
    // export path and not just TPNGObject. The writer must be registered under "png", as the
    // result of Find is used at once.
    GetTileWriters().Find("png")->Write(Tile, TTileWriterOptions(), Stream);
    return Stream.Bytes();
}

// For opaque pictures, since alpha has to be 255 everywhere. The first wrong pixel ends the check,
// so a broken file gives one message and not thousands.
void ExpectLibpngSees(const Bytes& File, const TBitmap& Tile) {
    const TRgba Image = ReadWithLibpng(File);
    ASSERT_EQ(Image.Width, uint32_t(Tile.Width()));
    ASSERT_EQ(Image.Height, uint32_t(Tile.Height()));
    for (int Y = 0; Y < Tile.Height(); ++Y)
        for (int X = 0; X < Tile.Width(); ++X) {
            const uint8_t* P = &Image.Pixels[(size_t(Y) * Image.Width + X) * 4];
            const TColor C = Tile.GetPixel(X, Y);
            ASSERT_EQ(RGB(P[0], P[1], P[2]), C) << X << "," << Y;
            ASSERT_EQ(P[3], 255);
        }
}

// Filter type of each scanline of a non-interlaced picture.
std::vector<int> FilterBytes(const Bytes& File, size_t RowLength) {
    const Bytes Raw = Inflate(ImageData(File));
    std::vector<int> Out;
    // RowLength is in bytes without the filter byte. Three RGB pixels make 9, so the filter types
    // of a two-row picture stand at positions 0 and 10.
    for (size_t Pos = 0; Pos < Raw.size(); Pos += RowLength + 1) Out.push_back(Raw[Pos]);
    return Out;
}

}  // namespace

TEST(PngEncode, TileIsWrittenByteForByte) {
    TBitmap Tile(3, 2, pf24bit);
    SetRgb(Tile, 0, 0, 255, 0, 0);
    SetRgb(Tile, 1, 0, 0, 255, 0);
    SetRgb(Tile, 2, 0, 0, 0, 255);
    SetRgb(Tile, 0, 1, 10, 20, 30);
    SetRgb(Tile, 1, 1, 40, 50, 60);
    SetRgb(Tile, 2, 1, 255, 255, 255);
    // Each line of text is one part of the file: the signature, then records made of length, type,
    // data and checksum.
    const Bytes Expected = FromHex(
        "89504e470d0a1a0a"
        "0000000d" "4948445200000003000000020802000000" "1216f14d"
        "00000017" "49444154" "78da63fccfc0c008c68c5c22724070fdec6100359105ff" "ba5c1e40"
        "00000000" "49454e44" "ae426082");
    // The golden bytes are themselves a PNG of this tile as libpng reads it, checksums and all,
    // with both rows Sub-filtered.
    ExpectLibpngSees(Expected, Tile);
    EXPECT_EQ(FilterBytes(Expected, 9), (std::vector<int>{1, 1}));
    // Equal bytes ask for more than equal pixels: the filter choice, the deflate settings and the
    // record layout are all fixed by this. A change in compression level can fail here while
    // libpng still reads the same tile.
    EXPECT_EQ(EncodeTileBytes(Tile), Expected);
}

TEST(PngEncode, HundredPixelTileIsSubFilteredInOneIdat) {
    auto Tile = PatternTile(100, 100);
    const Bytes File = EncodeTileBytes(*Tile);
    const auto R = Records(File);
    ASSERT_EQ(R.size(), 3u);
    EXPECT_EQ(R[0].Type, "IHDR");
    EXPECT_EQ(R[0].Data, IhdrData(100, 100, 8, 2));
    EXPECT_EQ(R[1].Type, "IDAT");
    EXPECT_EQ(R[2].Type, "IEND");
    // 100 pixels of 3 bytes make rows of 300. After Sub, red is mostly 3 and blue mostly 0, while
    // the noisy green stays noisy.
    const auto Filters = FilterBytes(File, 300);
    EXPECT_EQ(Filters, std::vector<int>(100, 1));
    ExpectLibpngSees(File, *Tile);
}

TEST(PngEncode, LargeDataIsSplitIntoFullIdatRecords) {
    // Noise does not compress: the data take several 65535-byte records and a shorter last one.
    auto Tile = PatternTile(300, 300, 7);
    for (int Y = 0; Y < 300; ++Y)
        for (int X = 0; X < 300; ++X) {
            // Green keeps its noise and is read for both other samples, so it must not be
            // overwritten here. The raw data come to 300 rows of 901 bytes, 270300 in all, well
            // over one record.
            uint8_t* P = Tile->ScanLine(Y) + 3 * X;
            P[0] = uint8_t(P[1] * 31 + X);
            P[2] = uint8_t(P[1] * 17 + Y * 7);
        }
    const Bytes File = EncodeTileBytes(*Tile);
    std::vector<size_t> Sizes;
    for (const auto& R : Records(File))
        if (R.Type == "IDAT") Sizes.push_back(R.Data.size());
    // Has to stop the test on failure, since Sizes.back() below needs a list that is not empty.
    ASSERT_GE(Sizes.size(), 3u);
    for (size_t I = 0; I + 1 < Sizes.size(); ++I) EXPECT_EQ(Sizes[I], 65535u);
    // Rules out an empty record after the last full one.
    EXPECT_GT(Sizes.back(), 0u);
    EXPECT_LT(Sizes.back(), 65535u);
    ExpectLibpngSees(File, *Tile);
}

TEST(PngEncode, FilterChoiceFollowsScoresAndTies) {
    struct TCase {
        const char* Name;
        TFilterSet Set;
        int Width;          // of an 8-bit palette picture: one byte per pixel
        std::vector<uint8_t> Row0, Row1;
        std::vector<int> Expected;
    };
    const TFilterSet All = 0x1F;
    // Filter 0 is not in this set, yet it is still the expected result when neither Sub nor Up
    // scores.
    const TFilterSet SubUp = FilterBit(rfSub) | FilterBit(rfUp);
    // In the last case, row 1 gives 13, 10, 10, 10, 10, 10 with Sub, 3 six times with Up or Paeth,
    // and 8, 7, 7, 7, 7, 7 with Average. These tie, so Sub wins as the lowest number. A lone
    // filter needs no score: Up is used on row 0 too, where the row above counts as zeros.
    const std::vector<TCase> Cases = {
        {"two-byte rows score nothing", All, 2, {5, 9}, {1, 200}, {0, 0}},
        // Row 1 repeats row 0: Up gives all zeros (score 4); Sub gives 7,1,1,1,1,1 (score 4 as well).
        {"tie keeps Sub", SubUp, 6, {7, 8, 9, 10, 11, 12}, {7, 8, 9, 10, 11, 12}, {1, 1}},
        {"no score means filter 0", SubUp, 4, {1, 50, 3, 90}, {200, 7, 100, 9}, {0, 0}},
        {"a lone filter is always used", FilterBit(rfUp), 4, {1, 50, 3, 90}, {1, 50, 3, 90}, {2, 2}},
        {"equal scores keep the earliest filter", All, 6, {10, 20, 30, 40, 50, 60}, {13, 23, 33, 43, 53, 63}, {1, 1}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TBitmap B(C.Width, 2, pf8bit);
        std::memcpy(B.ScanLine(0), C.Row0.data(), C.Width);
        std::memcpy(B.ScanLine(1), C.Row1.data(), C.Width);
        TPNGObject Png;
        Png.Assign(B);
        Png.FilterSet = C.Set;
        const Bytes File = SavePng(Png);
        EXPECT_EQ(FilterBytes(File, size_t(C.Width)), C.Expected);
        // Whatever the filter, libpng reads the indices back.
        const TRgba Back = ReadWithLibpng(File);
        ASSERT_EQ(Back.Height, 2u);
        // libpng expands the indices to colours, so row 0 is compared with the bitmap's own colour
        // table.
        for (int X = 0; X < C.Width; ++X)
            EXPECT_EQ(RGB(Back.Pixels[4 * X], Back.Pixels[4 * X + 1], Back.Pixels[4 * X + 2]),
                      QuadToColor(B.ColorTable()[C.Row0[X]]));
    }
}

TEST(PngEncode, UpFilterOnFirstRowOfEveryPassLeavesBytes) {
    // A single-colour picture with Up: the first row of each pass is its own bytes, every later row
    // of the pass is zeros.
    TBitmap B(9, 9, pf24bit);
    for (int Y = 0; Y < 9; ++Y)
        for (int X = 0; X < 9; ++X) SetRgb(B, X, Y, 40, 80, 120);
    TPNGObject Png;
    Png.Assign(B);
    Png.FilterSet = FilterBit(rfUp);
    Png.SetInterlacing(1);
    const Bytes File = SavePng(Png);
    const Bytes Raw = Inflate(ImageData(File));
    size_t Pos = 0;
    const uint8_t Colour[3] = {40, 80, 120};
    // Pass 1 takes columns 0 and 8 of rows 0 and 8, hence 2 x 2; pass 7 takes all 9 columns of
    // rows 1, 3, 5 and 7. The seven passes add up to 81 pixels, so no pixel is sent twice.
    const std::pair<uint32_t, uint32_t> Passes[] = {{2, 2}, {1, 2}, {3, 1}, {2, 3}, {5, 2}, {4, 5}, {9, 4}};
    for (const auto& [Columns, Rows] : Passes) {  // columns and rows of each pass of a 9 x 9 picture
        for (uint32_t R = 0; R < Rows; ++R) {
            ASSERT_LT(Pos, Raw.size());
            EXPECT_EQ(Raw[Pos], 2);
            // The row above must start as zeros again in each pass. If the last row of the pass
            // before were kept, this single-colour picture would show zeros where the colour bytes
            // belong.
            for (uint32_t I = 0; I < Columns * 3; ++I)
                EXPECT_EQ(Raw[Pos + 1 + I], R == 0 ? Colour[I % 3] : 0);
            Pos += 1 + Columns * 3;
        }
    }
    // The passes take 243 sample bytes and 19 filter bytes, 262 in all, with nothing after them.
    EXPECT_EQ(Pos, Raw.size());
    ExpectLibpngSees(File, B);
}

TEST(PngEncode, OnePixelInterlacedWritesOnlyPassOne) {
    TBitmap B(1, 1, pf24bit);
    SetRgb(B, 0, 0, 1, 2, 3);
    TPNGObject Png;
    Png.Assign(B);
    Png.SetInterlacing(1);
    const Bytes File = SavePng(Png);
    // One row: filter type 1, then the samples unchanged, because Sub takes the missing left pixel
    // as zero. The six empty passes add no bytes.
    EXPECT_EQ(Inflate(ImageData(File)), (Bytes{1, 1, 2, 3}));
    // Byte 12 of IHDR is the interlace method, after width, height, depth, colour type,
    // compression and filter.
    EXPECT_EQ(Records(File)[0].Data[12], 1);
    ExpectLibpngSees(File, B);
}

// Every colour type and depth that libpng writes is read by us and written back, plain and
// interlaced with all filters allowed; libpng must read our file to the same pixels.
TEST(PngEncode, EveryColourTypeRoundTripsThroughLibpng) {
    struct TKind {
        int ColorType, BitDepth;
    };
    const TKind Kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                           {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    for (const TKind& K : Kinds) {
        TFixture F;
        F.Width = 13;
        F.Height = 11;
        F.ColorType = K.ColorType;
        F.BitDepth = K.BitDepth;
        if (K.ColorType == 3)
            for (int I = 0; I < (1 << K.BitDepth); ++I)
                F.Palette.push_back(png_color{uint8_t(I * 37), uint8_t(255 - I * 11), uint8_t(I * 5 + 3)});
        FillRows(F, uint32_t(K.ColorType * 100 + K.BitDepth));
        // The reference is libpng's reading of its own file, so a mistake in our reader or our
        // writer shows as a difference.
        const TRgba Original = ReadWithLibpng(WriteWithLibpng(F));
        ASSERT_EQ(Original.Width, 13u);
        for (int Interlace = 0; Interlace <= 1; ++Interlace) {
            SCOPED_TRACE("colour type " + std::to_string(K.ColorType) + " depth " + std::to_string(K.BitDepth) +
                         " interlace " + std::to_string(Interlace));
            TPNGObject Png;
            // A new object is loaded for each interlace setting, so the second save does not start
            // from what the first one left behind.
            LoadPng(Png, WriteWithLibpng(F));
            Png.SetInterlacing(uint8_t(Interlace));
            Png.FilterSet = 0x1F;
            const Bytes Ours = SavePng(Png);
            const TRgba Back = ReadWithLibpng(Ours);
            ASSERT_EQ(Back.Width, 13u);
            EXPECT_EQ(Back.Pixels, Original.Pixels);
        }
    }
}

TEST(PngEncode, PalettedBitmapsKeepIndicesAndTable) {
    for (TPixelFormat Format : {pf1bit, pf4bit, pf8bit}) {
        const int Bits = BitsPerPixel(Format);
        SCOPED_TRACE(Bits);
        TBitmap B(11, 5, Format);
        std::vector<TRGBQuad> Table;
        // The fields run blue, green, red, so entry 1 is blue 1, green 3, red 254, and PLTE has to
        // turn that order round. Blue equals the index, so no two entries share a colour and
        // SetPixel can be given an entry by its colour.
        for (int I = 0; I < (1 << Bits); ++I) Table.push_back(TRGBQuad{uint8_t(I), uint8_t(I * 3), uint8_t(255 - I), 0});
        B.SetColorTable(Table);
        // Steps of 7 mix the indices within a row: with 16 entries row 0 starts 0, 7, 14, 5.
        // Eleven pixels also leave the last byte partly used at 1 and 4 bits.
        for (int Y = 0; Y < 5; ++Y)
            for (int X = 0; X < 11; ++X) B.SetPixel(X, Y, QuadToColor(Table[(X * 7 + Y) % Table.size()]));
        TPNGObject Png;
        Png.Assign(B);
        const Bytes File = SavePng(Png);
        const auto R = Records(File);
        ASSERT_EQ(R.size(), 4u);
        EXPECT_EQ(R[0].Data, IhdrData(11, 5, uint8_t(Bits), 3));
        EXPECT_EQ(R[1].Type, "PLTE");
        // Three bytes for each of 1 << Bits entries: 6, 48 or 768.
        EXPECT_EQ(R[1].Data.size(), size_t(3 << Bits));
        EXPECT_EQ(R[1].Data[3], 255 - 1);  // entry 1: red, green, blue
        EXPECT_EQ(R[1].Data[4], 3);
        EXPECT_EQ(R[1].Data[5], 1);
        ExpectLibpngSees(File, B);
    }
}

TEST(PngEncode, OtherBitmapFormatsBecomeRgb) {
    for (TPixelFormat Format : {pf15bit, pf16bit, pf32bit}) {
        auto Source = PatternTile(7, 4);
        TBitmap B(7, 4, pf24bit);
        B.Assign(*Source);
        // The 15 and 16 bit formats lose low bits of the samples, so the written file is compared
        // with B after this step and not with Source.
        B.SetPixelFormat(Format);
        TPNGObject Png;
        Png.Assign(B);
        EXPECT_EQ(Png.HeaderChunk().ColorType, 2);
        EXPECT_EQ(Png.HeaderChunk().BitDepth, 8);
        ExpectLibpngSees(SavePng(Png), B);
    }
}

TEST(PngEncode, TransparentBitmapsGetAKeyColour) {
    TBitmap Rgb(4, 4, pf24bit);
    Rgb.SetTransparentColor(clRed);
    Rgb.SetTransparent(true);
    TPNGObject Png;
    Png.Assign(Rgb);
    auto R = Records(SavePng(Png));
    ASSERT_EQ(R.size(), 4u);
    EXPECT_EQ(R[1].Type, "tRNS");
    // For RGB, tRNS holds three 16-bit samples with the high byte first, so red 255 is written as
    // 0, 255.
    EXPECT_EQ(R[1].Data, (Bytes{0, 255, 0, 0, 0, 0}));
    EXPECT_EQ(Png.TransparencyKind(), tkColorKey);

    TBitmap Pal(4, 4, pf8bit);
    std::vector<TRGBQuad> Table(256, TRGBQuad{1, 1, 1, 0});
    // The key colour stands in this entry alone, so the search can only end at index 5.
    Table[5] = ColorToQuad(RGB(10, 200, 30));
    Pal.SetColorTable(Table);
    Pal.SetTransparentColor(RGB(10, 200, 30));
    Pal.SetTransparent(true);
    Png.Assign(Pal);
    R = Records(SavePng(Png));
    ASSERT_EQ(R.size(), 5u);
    EXPECT_EQ(R[2].Type, "tRNS");
    // A palette's tRNS has one alpha value per entry and may stop early. Entries 0 to 4 are
    // opaque, entry 5 is transparent, and the other 250 need no value.
    EXPECT_EQ(R[2].Data, (Bytes{255, 255, 255, 255, 255, 0}));

    Pal.SetTransparentColor(RGB(9, 9, 9));  // in no entry: entry 0 becomes the transparent one
    Png.Assign(Pal);
    EXPECT_EQ(Records(SavePng(Png))[2].Data, (Bytes{0}));
}

TEST(PngEncode, AssignReplacesEverythingAndRefusesEmptyBitmaps) {
    TPNGObject Png;
    TBitmap Pal(3, 3, pf8bit);
    Pal.SetTransparent(true);
    Png.Assign(Pal);
    // Header, palette, transparency, data and end. The 24-bit tile assigned next needs three
    // chunks, so a palette or tRNS left over would show in the count.
    ASSERT_EQ(Png.ChunkList.size(), 5u);
    auto Tile = PatternTile(2, 2);
    Png.Assign(*Tile);
    ASSERT_EQ(Png.ChunkList.size(), 3u);
    EXPECT_FALSE(Png.Transparent());

    TBitmap Empty;
    // An empty bitmap is refused both by a direct Assign and by the tile writer, with the same
    // exception.
    EXPECT_THROW(Png.Assign(Empty), EPngEmptyBitmap);
    TMemoryStream Out;
    EXPECT_THROW(GetTileWriters().Find("png")->Write(Empty, TTileWriterOptions(), Out), EPngEmptyBitmap);
}

TEST(PngEncode, GammaIsUndoneWhenWritingBack) {
    // Read with gAMA 1.0 (100000): sample 128 is held as 186 and written back as 128, at 8 and 16 bits.
    for (int Depth : {8, 16}) {
        for (int Interlace = 0; Interlace <= 1; ++Interlace) {
            TFixture F;
            F.Width = 3;
            F.Height = 2;
            F.BitDepth = Depth;
            F.Gamma = 1.0;
            FillRows(F, 3);
            // At depth 16 the even bytes are the high ones, so each sample becomes 0x8000 and its
            // high byte is the same 128 as at depth 8.
            for (auto& Row : F.Rows)
                for (size_t I = 0; I < Row.size(); ++I) Row[I] = Depth == 16 && I % 2 ? 0 : 128;
            TPNGObject Png;
            LoadPng(Png, WriteWithLibpng(F));
            EXPECT_EQ(Png.HeaderChunk().ImageRow(0)[0], 186);
            Png.SetInterlacing(uint8_t(Interlace));
            const TRgba Back = ReadWithLibpng(SavePng(Png));
            ASSERT_EQ(Back.Width, 3u);
            // On the curve 255 * (s / 255)^(1 / 2.2), both 127 and 128 round to 186, and the plain
            // inverse power of 186 is about 127.4. Writing back therefore has to choose 128 of the
            // two. Every fourth byte is alpha and stays 255.
            for (size_t I = 0; I < Back.Pixels.size(); ++I) EXPECT_EQ(Back.Pixels[I], I % 4 == 3 ? 255 : 128);
        }
    }
}
