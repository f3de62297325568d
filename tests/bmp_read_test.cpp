// The BMP reader on files built byte by byte: header variants, bit fields, run-length data,
// short files and the malformed files it must refuse without harm.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "damage_support.h"

namespace q {
namespace {

using TBytes = std::vector<uint8_t>;

void Le(TBytes& B, uint32_t V, int N) {
    for (int I = 0; I < N; ++I) B.push_back(uint8_t(V >> (8 * I)));
}

// A BMP file described field by field; the defaults make a valid 40-byte-header file.
struct TBmpFile {
    uint32_t HeaderSize = 40;
    int32_t Width = 1;
    int32_t Height = 1;
    uint16_t Planes = 1;
    uint16_t Bits = 24;
    uint32_t Compression = 0;
    uint32_t SizeImage = 0;
    uint32_t ClrUsed = 0;
    std::vector<uint32_t> Masks;   // after a 40-byte header, inside a longer one
    std::vector<TColor> Table;     // 3-byte entries after a core header, else 4-byte
    uint32_t Gap = 0;              // bytes of 0xEE between the table and the pixels
    std::optional<uint32_t> OffBits;  // bfOffBits when it is not where the pixels are
    TBytes Pixels;

    TBytes Build() const {
        TBytes B = {'B', 'M'};
        const uint32_t Entry = HeaderSize == 12 ? 3 : 4;
        const uint32_t MaskBytes = HeaderSize == 40 ? uint32_t(4 * Masks.size()) : 0;
        const uint32_t Off = 14 + HeaderSize + MaskBytes + Entry * uint32_t(Table.size()) + Gap;
        Le(B, Off + uint32_t(Pixels.size()), 4);
        Le(B, 0, 4);
        Le(B, OffBits.value_or(Off), 4);
        Le(B, HeaderSize, 4);
        if (HeaderSize == 12) {
            Le(B, uint32_t(Width), 2);
            Le(B, uint32_t(Height), 2);
            Le(B, Planes, 2);
            Le(B, Bits, 2);
        } else {
            Le(B, uint32_t(Width), 4);
            Le(B, uint32_t(Height), 4);
            Le(B, Planes, 2);
            Le(B, Bits, 2);
            Le(B, Compression, 4);
            Le(B, SizeImage, 4);
            Le(B, 2835, 4);
            Le(B, 2835, 4);
            Le(B, ClrUsed, 4);
            Le(B, 0, 4);
            if (HeaderSize > 40)
                for (size_t I = 0; I < 4; ++I) Le(B, I < Masks.size() ? Masks[I] : 0, 4);
            // Past the masks, colour space fields that are never read; a shorter header stops early.
            B.resize(14 + HeaderSize, 0x5A);
        }
        if (HeaderSize == 40)
            for (uint32_t M : Masks) Le(B, M, 4);
        for (TColor C : Table) {
            B.insert(B.end(), {GetBValue(C), GetGValue(C), GetRValue(C)});
            if (Entry == 4) B.push_back(0);
        }
        B.insert(B.end(), Gap, 0xEE);
        B.insert(B.end(), Pixels.begin(), Pixels.end());
        return B;
    }
};

std::unique_ptr<TBitmap> Load(const TBytes& Bytes) {
    TMemoryStream Stream(Bytes);
    auto Bitmap = std::make_unique<TBitmap>();
    Bitmap->LoadFromStream(Stream);
    return Bitmap;
}

// The message a load fails with, or "" when it succeeds.
std::string LoadError(const TBytes& Bytes) {
    try {
        Load(Bytes);
    } catch (const Exception& E) {
        return E.Message();
    }
    return "";
}

// Colours of all pixels, row by row from the top.
std::vector<TColor> Colors(const TBitmap& B) {
    std::vector<TColor> C;
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) C.push_back(B.GetPixel(X, Y));
    return C;
}

constexpr TColor A = 0x102030, Bc = 0x405060, Cc = 0x708090, D = 0xA0B0C0;

TEST(BmpRead, EmptyStreamGivesEmptyBitmap) {
    auto B = Load({});
    EXPECT_TRUE(B->Empty());
    EXPECT_EQ(B->Width(), 0);
    EXPECT_EQ(B->Height(), 0);
}

// Whatever the file, a load is one change to whoever watches the bitmap, and a palette read
// from the file is no palette edit.
TEST(BmpRead, LoadIsOneChange) {
    TBmpFile Direct;
    Direct.Pixels = {1, 2, 3, 0};
    TBmpFile Paletted;
    Paletted.Bits = 8, Paletted.ClrUsed = 2, Paletted.Table = {A, Bc}, Paletted.Pixels = {1, 0, 0, 0};
    TBmpFile Rle = Paletted;
    Rle.Compression = 1, Rle.Pixels = {1, 1, 0, 1};
    const std::vector<std::pair<const char*, TBytes>> Cases = {
        {"empty stream", {}},
        {"24 bits", Direct.Build()},
        {"8 bits", Paletted.Build()},
        {"RLE8", Rle.Build()},
    };
    for (const auto& [Name, Bytes] : Cases) {
        SCOPED_TRACE(Name);
        TBitmap Bitmap(3, 2, pf4bit);
        Bitmap.SetModified(false);
        int Changes = 0;
        Bitmap.OnChange = [&](TGraphic*) { ++Changes; };
        TMemoryStream Stream(Bytes);
        Bitmap.LoadFromStream(Stream);
        EXPECT_EQ(Changes, 1);
        EXPECT_TRUE(Bitmap.Modified());
        EXPECT_FALSE(Bitmap.PaletteModified());
    }
}

// Uncompressed depths with their tables and row orders; each case names the colours it must give.
TEST(BmpRead, UncompressedVariants) {
    struct TCase {
        const char* Name;
        TBmpFile File;
        TPixelFormat Format;
        std::vector<TColor> Expected;
    };
    auto Paletted = [](uint32_t HeaderSize, uint16_t Bits, std::vector<TColor> Table, TBytes Pixels) {
        TBmpFile F;
        F.HeaderSize = HeaderSize;
        F.Width = 3;
        F.Height = 2;
        F.Bits = Bits;
        F.Table = std::move(Table);
        F.Pixels = std::move(Pixels);
        return F;
    };
    std::vector<TColor> Table256(256, 0x010101);
    Table256[0] = A, Table256[7] = Bc, Table256[255] = Cc;
    TBmpFile Core8 = Paletted(12, 8, Table256, {7, 0, 255, 0, 255, 255, 7, 7});
    TBmpFile Info8Used20 = Paletted(40, 8, std::vector<TColor>(20, D), {19, 0, 0, 0, 19, 19, 19, 0});
    Info8Used20.ClrUsed = 20;
    Info8Used20.Table[0] = A;
    TBmpFile Core1 = Paletted(12, 1, {A, Bc}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0});
    TBmpFile Info4 = Paletted(40, 4, std::vector<TColor>(16, D), {0x01, 0xF0, 0, 0, 0x23, 0x40, 0, 0});
    Info4.Table[0] = A, Info4.Table[1] = Bc, Info4.Table[2] = Cc;
    // Indices 3 and 14 lie beyond a 3-entry table: black.
    TBmpFile Short4 = Paletted(40, 4, {A, Bc, Cc}, {0x01, 0xE0, 0, 0, 0x23, 0x00, 0, 0});
    Short4.ClrUsed = 3;

    TBmpFile TopDown24;
    TopDown24.Width = 2, TopDown24.Height = -2;
    TopDown24.Pixels = {0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0, 0, 0x90, 0x80, 0x70, 0xC0, 0xB0, 0xA0, 0, 0};
    TBmpFile Plain32;
    Plain32.Width = 2, Plain32.Height = 1, Plain32.Bits = 32;
    Plain32.Pixels = {0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0x77};
    // 16 bits uncompressed: 5-5-5 with the top bit ignored; 0x7FFF is white, 0x8000 black.
    TBmpFile Plain16;
    Plain16.Width = 3, Plain16.Height = 1, Plain16.Bits = 16;
    Plain16.Pixels = {0xFF, 0x7F, 0x00, 0x80, 0x1F, 0x7C, 0, 0};
    // A 24-bit file may carry a table; it does not change the colours.
    TBmpFile Table24 = Plain32;
    Table24.Bits = 24, Table24.Width = 1, Table24.ClrUsed = 2, Table24.Table = {D, D};
    Table24.Pixels = {0x30, 0x20, 0x10, 0};

    const std::vector<TCase> Cases = {
        {"core header, 8 bits, 256 three-byte entries", Core8, pf8bit, {Cc, Cc, Bc, Bc, A, Cc}},
        {"8 bits, biClrUsed 20", Info8Used20, pf8bit, {D, D, D, D, A, A}},
        {"core header, 1 bit", Core1, pf1bit, {A, Bc, A, Bc, A, Bc}},
        {"4 bits", Info4, pf4bit, {Cc, D, D, A, Bc, D}},
        {"4 bits, indices past a short table", Short4, pf4bit, {Cc, clBlack, A, A, Bc, clBlack}},
        {"24 bits top-down", TopDown24, pf24bit, {RGB(0x10, 0x20, 0x30), RGB(0x40, 0x50, 0x60), RGB(0x70, 0x80, 0x90), RGB(0xA0, 0xB0, 0xC0)}},
        {"32 bits, fourth byte ignored", Plain32, pf32bit, {RGB(0x10, 0x20, 0x30), RGB(0x40, 0x50, 0x60)}},
        {"16 bits 5-5-5", Plain16, pf15bit, {clWhite, clBlack, RGB(0xFF, 0, 0xFF)}},
        {"24 bits with a table", Table24, pf24bit, {RGB(0x10, 0x20, 0x30)}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto B = Load(C.File.Build());
        EXPECT_EQ(B->PixelFormat(), C.Format);
        EXPECT_EQ(Colors(*B), C.Expected);
    }
}

// Bit-field masks from after a 40-byte header or from inside 108- and 124-byte headers.
TEST(BmpRead, BitFields) {
    struct TCase {
        const char* Name;
        uint32_t HeaderSize;
        uint16_t Bits;
        std::vector<uint32_t> Masks;
        TBytes Pixel;
        TPixelFormat Format;
        TColor Expected;
    };
    const std::vector<TCase> Cases = {
        {"5-6-5 after the header", 40, 16, {0xF800, 0x07E0, 0x001F}, {0x1F, 0xF8}, pf16bit, RGB(0xFF, 0, 0xFF)},
        {"5-6-5 in a 108-byte header", 108, 16, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07}, pf16bit, RGB(0, 0xFF, 0)},
        {"5-5-5 in a 124-byte header", 124, 16, {0x7C00, 0x03E0, 0x001F}, {0x00, 0x7C}, pf15bit, RGB(0xFF, 0, 0)},
        // 4-4-4: each nibble repeated, 0x9 -> 0x99.
        {"4-4-4", 40, 16, {0x0F00, 0x00F0, 0x000F}, {0xC9, 0x03}, pf24bit, RGB(0x33, 0xCC, 0x99)},
        {"8-8-8 standard", 124, 32, {0xFF0000, 0xFF00, 0xFF}, {0x30, 0x20, 0x10, 0xFF}, pf32bit, RGB(0x10, 0x20, 0x30)},
        {"8-8-8 high bytes", 108, 32, {0xFF000000, 0xFF0000, 0xFF00}, {0xFF, 0x30, 0x20, 0x10}, pf24bit, RGB(0x10, 0x20, 0x30)},
        {"10-10-10", 40, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, {0xFF, 0x03, 0x00, 0x20}, pf24bit, RGB(0x80, 0, 0xFF)},
        {"no masks at all", 40, 32, {0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, pf24bit, clBlack},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TBmpFile F;
        F.HeaderSize = C.HeaderSize;
        F.Bits = C.Bits;
        F.Compression = 3;
        F.Masks = C.Masks;
        F.Pixels = C.Pixel;
        F.Pixels.resize(4, 0);
        auto B = Load(F.Build());
        EXPECT_EQ(B->PixelFormat(), C.Format);
        EXPECT_EQ(B->GetPixel(0, 0), C.Expected);
    }
}

// A bottom-up file that stops inside its rows: the top rows it lacks stay 0 (table entry 0, or black).
TEST(BmpRead, ShortFilesKeepMissingRowsZero) {
    TBmpFile F;
    F.Width = 2, F.Height = 3;
    F.Pixels = {0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0, 0, 0x90, 0x80};
    EXPECT_EQ(Colors(*Load(F.Build())),
              (std::vector<TColor>{0, 0, RGB(0, 0x80, 0x90), 0, RGB(0x10, 0x20, 0x30), RGB(0x40, 0x50, 0x60)}));

    TBmpFile P;
    P.Width = 4, P.Height = 2, P.Bits = 8, P.ClrUsed = 2, P.Table = {A, Bc};
    P.Pixels = {1, 0, 1};
    EXPECT_EQ(Colors(*Load(P.Build())), (std::vector<TColor>{A, A, A, A, Bc, A, Bc, A}));

    // biSizeImage limits the pixel bytes read, as the stream's end does.
    TBmpFile Sized = P;
    Sized.Pixels = {1, 1, 1, 1, 1, 1, 1, 1};
    Sized.SizeImage = 4;
    EXPECT_EQ(Colors(*Load(Sized.Build())), (std::vector<TColor>{A, A, A, A, Bc, Bc, Bc, Bc}));
}

TBmpFile Rle(uint16_t Bits, int32_t Width, int32_t Height, TBytes Data) {
    TBmpFile F;
    F.Width = Width, F.Height = Height, F.Bits = Bits;
    F.Compression = Bits == 8 ? 1 : 2;
    F.SizeImage = uint32_t(Data.size());
    F.Table.assign(size_t(1) << Bits, 0);
    F.Table[0] = 0x000000, F.Table[1] = A, F.Table[2] = Bc, F.Table[3] = Cc, F.Table[4] = D;
    F.Pixels = std::move(Data);
    return F;
}

// Run-length data: runs, absolute runs with their padding, end of line, delta, end of bitmap;
// anything that falls outside the image is dropped. Rows are listed from the top.
TEST(BmpRead, RunLengthData) {
    struct TCase {
        const char* Name;
        TBmpFile File;
        std::vector<TColor> Expected;
    };
    const TColor O = 0;
    const std::vector<TCase> Cases = {
        {"RLE8 runs, absolute, end of line",
         Rle(8, 4, 2, {0x02, 1, 0x00, 0x03, 2, 3, 4, 0x00, 0x00, 0x00, 0x00, 0x04, 4, 3, 2, 1, 0x00, 0x01}),
         {D, Cc, Bc, A, A, A, Bc, Cc}},
        {"RLE8 delta", Rle(8, 4, 3, {0x01, 1, 0x00, 0x02, 2, 1, 0x01, 2, 0x00, 0x01}), {O, O, O, O, O, O, O, Bc, A, O, O, O}},
        {"RLE8 top-down", Rle(8, 2, -2, {0x02, 1, 0x00, 0x00, 0x02, 2, 0x00, 0x01}), {A, A, Bc, Bc}},
        {"RLE8 data ending early", Rle(8, 3, 2, {0x03, 4, 0x00, 0x00, 0x01}), {O, O, O, D, D, D}},
        {"RLE4 runs alternate nibbles, odd absolute run",
         Rle(4, 5, 2, {0x05, 0x12, 0x00, 0x00, 0x00, 0x03, 0x34, 0x20, 0x02, 0x44, 0x00, 0x01}),
         {Cc, D, Bc, D, D, A, Bc, A, Bc, A}},
        {"RLE4 delta and end of bitmap", Rle(4, 3, 2, {0x00, 0x02, 0x02, 0x01, 0x01, 0x30, 0x00, 0x01, 0x01, 0x40}),
         {O, O, Cc, O, O, O}},
        // A run past the row's end is cut, not wrapped; the next line starts clean.
        {"RLE8 run past the row end", Rle(8, 3, 2, {0xFF, 1, 0x00, 0x00, 0x01, 2, 0x00, 0x01}), {Bc, O, O, A, A, A}},
        {"RLE8 absolute run past the row end", Rle(8, 2, 1, {0x00, 0x05, 1, 2, 3, 4, 4, 0x00}), {A, Bc}},
        {"RLE4 run past the row end", Rle(4, 3, 1, {0x09, 0x12, 0x00, 0x01}), {A, Bc, A}},
        {"delta past the image", Rle(8, 2, 2, {0x00, 0x02, 0xFF, 0xFF, 0x02, 1, 0x01, 2}), {O, O, O, O}},
        {"more lines than the image", Rle(8, 1, 2, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 1, 0x00, 0x01}), {O, O}},
        {"delta right past the row end", Rle(8, 2, 1, {0x00, 0x02, 0xFF, 0x00, 0x01, 1, 0x01, 1}), {O, O}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto B = Load(C.File.Build());
        EXPECT_EQ(B->PixelFormat(), C.File.Bits == 8 ? pf8bit : pf4bit);
        EXPECT_EQ(Colors(*B), C.Expected);
    }
}

// The pixels start at bfOffBits when it lies between the end of the table and the end of the
// file; an offset into the headers or past the end leaves them right after the table.
TEST(BmpRead, PixelsStartAtTheFileHeadersOffset) {
    const TColor Pixel = RGB(0x10, 0x20, 0x30), GapColor = 0xEEEEEE;
    auto File24 = [](uint32_t Gap, std::optional<uint32_t> OffBits) {
        TBmpFile F;
        F.Gap = Gap;
        F.OffBits = OffBits;
        F.Pixels = {0x30, 0x20, 0x10, 0};
        return F;
    };
    TBmpFile Paletted;
    Paletted.Width = 2, Paletted.Bits = 8, Paletted.ClrUsed = 2, Paletted.Table = {A, Bc}, Paletted.Gap = 3;
    Paletted.Pixels = {1, 0, 0, 0};
    TBmpFile IntoTable = Paletted;
    IntoTable.Gap = 0, IntoTable.OffBits = 14 + 40 + 4;
    TBmpFile Core = Paletted;
    Core.HeaderSize = 12, Core.ClrUsed = 0, Core.Table.resize(256);
    TBmpFile RunLengths = Rle(8, 2, 1, {0x01, 2, 0x01, 3, 0x00, 0x01});
    RunLengths.Gap = 5;
    TBmpFile Fields;
    Fields.Bits = 16, Fields.Compression = 3, Fields.Masks = {0xF800, 0x07E0, 0x001F}, Fields.Gap = 2;
    Fields.Pixels = {0x1F, 0xF8, 0, 0};
    // The gap's bytes come before the pixels, so a short gap leaves the last pixel cut off.
    TBmpFile ShortData = File24(7, std::nullopt);
    ShortData.Width = 2, ShortData.Pixels = {0x30, 0x20, 0x10, 0x60};

    struct TCase {
        const char* Name;
        TBmpFile File;
        std::vector<TColor> Expected;
    };
    const std::vector<TCase> Cases = {
        {"gap after the header", File24(8, std::nullopt), {Pixel}},
        {"offset at the end of the table", File24(0, std::nullopt), {Pixel}},
        {"offset into the file header", File24(0, 10), {Pixel}},
        {"offset 0", File24(0, 0), {Pixel}},
        {"offset at the end of the file", File24(8, 14 + 40 + 8 + 4), {GapColor}},
        {"offset past the end of the file", File24(8, 0xFFFFFFF0), {GapColor}},
        {"gap after the colour table", Paletted, {Bc, A}},
        {"offset into the colour table", IntoTable, {Bc, A}},
        {"gap after a core colour table", Core, {Core.Table[1], A}},
        {"run-length data after a gap", RunLengths, {Bc, Cc}},
        {"gap after the bit-field masks", Fields, {RGB(0xFF, 0, 0xFF)}},
        {"pixels cut short after a gap", ShortData, {Pixel, RGB(0, 0, 0x60)}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Colors(*Load(C.File.Build())), C.Expected);
    }

    // The offset counts from the file header, wherever the stream holds the file.
    TBytes Bytes = {'x', 'y', 'z'};
    const TBytes File = File24(8, std::nullopt).Build();
    Bytes.insert(Bytes.end(), File.begin(), File.end());
    TMemoryStream Stream(Bytes);
    Stream.SetPosition(3);
    TBitmap Bitmap;
    Bitmap.LoadFromStream(Stream);
    EXPECT_EQ(Colors(Bitmap), std::vector<TColor>{Pixel});
}

// OS/2 headers of 16 to 64 bytes: their first 40 bytes are those of the Windows info header,
// fields they stop before are 0, anything past 40 bytes is not read, and tables have 4-byte entries.
TEST(BmpRead, Os2HeadersOfEverySize) {
    struct TCase {
        uint32_t HeaderSize;
        uint16_t Bits;
        uint32_t Compression;
    };
    const std::vector<TCase> Cases = {{16, 24, 0}, {16, 8, 0}, {20, 4, 0}, {24, 8, 1}, {36, 8, 0},
                                      {52, 24, 0}, {56, 8, 1}, {60, 4, 2}, {64, 8, 0}, {64, 1, 0}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.HeaderSize) + " bytes, " + std::to_string(C.Bits) + " bits");
        TBmpFile F;
        F.HeaderSize = C.HeaderSize, F.Width = 2, F.Height = 2, F.Bits = C.Bits, F.Compression = C.Compression;
        std::vector<TColor> Expected;
        if (C.Bits == 24) {
            F.Pixels = {0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0, 0, 0x90, 0x80, 0x70, 0xC0, 0xB0, 0xA0, 0, 0};
            Expected = {RGB(0x70, 0x80, 0x90), RGB(0xA0, 0xB0, 0xC0), RGB(0x10, 0x20, 0x30), RGB(0x40, 0x50, 0x60)};
        } else {
            F.Table.assign(size_t(1) << C.Bits, D);
            F.Table[0] = A, F.Table[1] = Bc;
            if (C.Compression != 0) {
                const uint8_t One = C.Bits == 8 ? 1 : 0x11, Two = C.Bits == 8 ? 2 : 0x22;
                F = Rle(C.Bits, 2, 2, {0x02, One, 0x00, 0x00, 0x02, Two, 0x00, 0x01});
                F.HeaderSize = C.HeaderSize;
                Expected = {Bc, Bc, A, A};
            } else {
                const uint8_t Row = C.Bits == 1 ? 0x40 : C.Bits == 4 ? 0x01 : 0x00;
                F.Pixels = {Row, uint8_t(C.Bits == 8 ? 1 : 0), 0, 0, uint8_t(C.Bits == 1 ? 0xC0 : C.Bits == 4 ? 0x11 : 1), 1, 0, 0};
                Expected = {Bc, Bc, A, Bc};
            }
        }
        EXPECT_EQ(Colors(*Load(F.Build())), Expected);
    }
}

// Hostile run-length data over a large image ends quickly and writes nothing outside.
TEST(BmpRead, RunLengthFloodStaysInside) {
    TBytes Data;
    for (int I = 0; I < 20000; ++I) Data.insert(Data.end(), {0xFF, 1, 0x00, 0x02, 0xFF, 0x00});
    TBmpFile F = Rle(8, 7, 3, Data);
    F.SizeImage = 0;
    std::vector<TColor> Expected(14, 0);
    Expected.insert(Expected.end(), 7, A);
    EXPECT_EQ(Colors(*Load(F.Build())), Expected);
    // RLE4: the run's byte 0x01 alternates index 0 and index 1.
    TBmpFile F4 = Rle(4, 7, 3, Data);
    for (int X = 0; X < 7; ++X) Expected[14 + X] = X % 2 ? A : 0;
    EXPECT_EQ(Colors(*Load(F4.Build())), Expected);
}

TEST(BmpRead, MalformedFilesAreRefused) {
    const std::string Invalid = "Image bitmap incorrecte", ReadError = "Erreur de lecture du flux";
    auto With = [](auto Change) {
        TBmpFile F;
        F.Width = 2, F.Height = 2;
        F.Pixels.assign(16, 0x44);
        Change(F);
        return F.Build();
    };
    const TBytes Good = With([](TBmpFile&) {});
    TBytes NotBm = Good;
    NotBm[1] = 'A';
    TBytes Bitfields = With([](TBmpFile& F) { F.Bits = 32, F.Compression = 3, F.Masks = {0xFF, 0xFF00, 0xFF0000}; });
    TBytes Paletted = With([](TBmpFile& F) { F.Bits = 8, F.ClrUsed = 16, F.Table.assign(16, A); });
    TBytes Core = With([](TBmpFile& F) { F.HeaderSize = 12, F.Bits = 8, F.Table.assign(256, A); });
    const std::string TooLarge = "Image trop grande";

    struct TCase {
        const char* Name;
        TBytes Bytes;
        std::string Message;  // the start of the expected message
    };
    const std::vector<TCase> Cases = {
        {"not BM", NotBm, Invalid},
        {"short and not BM", {'n', 'o', 't', ' ', 'B', 'M'}, Invalid},
        {"one byte", {'B'}, ReadError},
        {"inside the file header", TBytes(Good.begin(), Good.begin() + 10), ReadError},
        {"inside the info header", TBytes(Good.begin(), Good.begin() + 30), ReadError},
        {"inside the core header", TBytes(Core.begin(), Core.begin() + 20), ReadError},
        {"inside the masks", TBytes(Bitfields.begin(), Bitfields.begin() + 60), ReadError},
        {"inside the colour table", TBytes(Paletted.begin(), Paletted.begin() + 80), ReadError},
        {"inside a core colour table", TBytes(Core.begin(), Core.begin() + 26 + 700), ReadError},
        {"header size 15", With([](TBmpFile& F) { F.HeaderSize = 15; }), Invalid},
        {"header size 65", With([](TBmpFile& F) { F.HeaderSize = 65; }), Invalid},
        {"header size 100", With([](TBmpFile& F) { F.HeaderSize = 100; }), Invalid},
        {"OS/2 Huffman", With([](TBmpFile& F) { F.HeaderSize = 64, F.Bits = 1, F.Compression = 3, F.Table = {A, Bc}; }),
         Invalid},
        {"OS/2 with bit fields", With([](TBmpFile& F) { F.HeaderSize = 64, F.Bits = 16, F.Compression = 3; }), Invalid},
        {"OS/2 RLE24", With([](TBmpFile& F) { F.HeaderSize = 64, F.Compression = 4; }), Invalid},
        {"header size 0", With([](TBmpFile& F) { F.HeaderSize = 0; }), Invalid},
        {"header size 0xFFFFFFFF", With([](TBmpFile& F) { F.HeaderSize = 0xFFFFFFFF; }), Invalid},
        {"planes 0", With([](TBmpFile& F) { F.Planes = 0; }), Invalid},
        {"planes 2", With([](TBmpFile& F) { F.Planes = 2; }), Invalid},
        {"core planes 3", With([](TBmpFile& F) { F.HeaderSize = 12, F.Planes = 3; }), Invalid},
        {"bit count 0", With([](TBmpFile& F) { F.Bits = 0; }), Invalid},
        {"bit count 2", With([](TBmpFile& F) { F.Bits = 2; }), Invalid},
        {"bit count 64", With([](TBmpFile& F) { F.Bits = 64; }), Invalid},
        {"JPEG compression", With([](TBmpFile& F) { F.Compression = 4; }), Invalid},
        {"PNG compression", With([](TBmpFile& F) { F.Compression = 5; }), Invalid},
        {"alpha bit fields", With([](TBmpFile& F) { F.Bits = 32, F.Compression = 6; }), Invalid},
        {"RLE8 on 4 bits", With([](TBmpFile& F) { F.Bits = 4, F.Compression = 1; }), Invalid},
        {"RLE4 on 8 bits", With([](TBmpFile& F) { F.Bits = 8, F.Compression = 2; }), Invalid},
        {"bit fields on 24 bits", With([](TBmpFile& F) { F.Compression = 3, F.Masks = {0xFF, 0xFF00, 0xFF0000}; }), Invalid},
        {"table of 257 entries", With([](TBmpFile& F) { F.Bits = 8, F.ClrUsed = 257, F.Table.assign(257, A); }), Invalid},
        {"table of 2^32-1 entries", With([](TBmpFile& F) { F.Bits = 8, F.ClrUsed = 0xFFFFFFFF; }), Invalid},
        {"width 0", With([](TBmpFile& F) { F.Width = 0; }), Invalid},
        {"height 0", With([](TBmpFile& F) { F.Height = 0; }), Invalid},
        {"negative width", With([](TBmpFile& F) { F.Width = -2; }), Invalid},
        {"height -2^31", With([](TBmpFile& F) { F.Height = INT32_MIN; }), TooLarge},
        {"2^31-1 squared", With([](TBmpFile& F) { F.Width = F.Height = INT32_MAX; }), TooLarge},
        {"65536 x 65536", With([](TBmpFile& F) { F.Width = F.Height = 65536; }), TooLarge},
        {"one row too many pixels", With([](TBmpFile& F) { F.Width = 1 << 29, F.Height = 1; }), TooLarge},
        {"RLE8 of 2^31-1 squared", With([](TBmpFile& F) { F.Bits = 8, F.Compression = 1, F.Width = F.Height = INT32_MAX; }),
         TooLarge},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(LoadError(C.Bytes).substr(0, C.Message.size()), C.Message);
    }
    EXPECT_EQ(LoadError(Good), "");
}

// Every prefix of a valid file loads or fails with a message; none crashes or reads past the end.
TEST(BmpRead, EveryTruncationIsSafe) {
    TBmpFile F = Rle(4, 5, 2, {0x05, 0x12, 0x00, 0x00, 0x00, 0x03, 0x34, 0x20, 0x02, 0x44, 0x00, 0x01});
    F.ClrUsed = 5;
    F.Table.resize(5);
    const TBytes Full = F.Build();
    for (size_t N = 1; N < Full.size(); ++N) {
        const std::string Error = LoadError(TBytes(Full.begin(), Full.begin() + N));
        EXPECT_TRUE(Error.empty() || Error == "Erreur de lecture du flux") << N << ": " << Error;
    }
}

// Damaged copies of valid files of each kind load or fail with one of the reader's messages.
// The width and height bytes are spared so that no damaged file asks for a large raster.
TEST(BmpRead, RandomDamageIsRefusedOrLoaded) {
    TBmpFile Paletted;
    Paletted.Width = 9, Paletted.Height = 5, Paletted.Bits = 8, Paletted.ClrUsed = 6;
    Paletted.Table = {A, Bc, Cc, D, 0, 0xFFFFFF};
    for (int I = 0; I < 5 * 12; ++I) Paletted.Pixels.push_back(uint8_t(I % 7));
    TBmpFile Fields;
    Fields.HeaderSize = 124, Fields.Width = 3, Fields.Height = -4, Fields.Bits = 16, Fields.Compression = 3;
    Fields.Masks = {0x0F00, 0x00F0, 0x000F};
    Fields.Pixels.assign(32, 0x5C);
    TBmpFile Core = Paletted;
    Core.HeaderSize = 12, Core.ClrUsed = 0, Core.Table.resize(256);
    const std::vector<TBytes> Seeds = {
        Paletted.Build(), Fields.Build(), Core.Build(),
        Rle(8, 6, 4, {0x03, 1, 0x00, 0x03, 2, 3, 4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x04, 4, 0x00, 0x01}).Build(),
        Rle(4, 7, 3, {0x05, 0x12, 0x00, 0x00, 0x00, 0x03, 0x34, 0x20, 0x00, 0x02, 0x02, 0x00, 0x02, 0x44, 0x00, 0x01}).Build(),
    };
    damage::TPlan Plan;
    Plan.RandomCopies = 3000;
    Plan.MaxHits = 4;
    Plan.CutOneIn = 4;
    Plan.SpareFrom = 18, Plan.SpareTo = 26;
    Plan.Seed = 12345;
    const damage::TOutcome Out = damage::LoadDamagedCopies(Seeds, Plan, [](const TBytes& Bytes) { Load(Bytes); });
    EXPECT_GT(Out.Loaded, 0);
    EXPECT_GT(Out.Refused(), 0);
    for (const auto& [Error, Count] : Out.Refusals)
        EXPECT_TRUE(Error == "Image bitmap incorrecte" || Error == "Erreur de lecture du flux" ||
                    Error.rfind("Image trop grande", 0) == 0)
            << Count << " x " << Error;
}

}  // namespace
}  // namespace q
