// BMP read a band of rows at a time and written as rows arrive: every layout the reader takes
// gives the rows of the whole picture's load, damaged and short files end as that load ends,
// and the row-fed writer writes WriteBmp's bytes however its rows are fed.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "bmp/Bmp.h"
#include "picture_fixture.h"
#include "rows_support.h"

using namespace q;
using rows::Bytes;

namespace {

struct TBmpLayoutCase {
    const char* Name;
    int Width;
    int Height;
    int Bits;
    bool TopDown = false;
    uint32_t Compression = 0;
    std::vector<uint32_t> Masks = {};  // red, green, blue
    uint32_t Colours = 0;              // the header's colour count; 0: the depth's full table
    uint32_t HeaderSize = 40;
    uint32_t Gap = 0;                  // bytes between the table and the pixels
    int64_t SizeImage = -1;            // -1: the rows' own size
};

void Put16(Bytes& B, uint32_t V) {
    B.push_back(uint8_t(V));
    B.push_back(uint8_t(V >> 8));
}
void Put32(Bytes& B, uint32_t V) {
    Put16(B, V & 0xFFFF);
    Put16(B, V >> 16);
}

// A BMP file of pseudo-random pixels, laid out as the case asks.
Bytes MakeBmp(const TBmpLayoutCase& S) {
    const bool Core = S.HeaderSize == 12;
    const uint32_t Entries = S.Colours ? S.Colours : S.Bits <= 8 ? 1u << S.Bits : 0;
    const uint32_t EntrySize = Core ? 3 : 4;
    const bool MaskBlock = S.HeaderSize == 40 && S.Compression == 3;
    const uint32_t Stride = (uint32_t(S.Width) * uint32_t(S.Bits) + 31) / 32 * 4;
    const uint32_t Image = Stride * uint32_t(S.Height);
    const uint32_t OffBits = 14 + S.HeaderSize + (MaskBlock ? 12 : 0) + Entries * EntrySize + S.Gap;
    Bytes B = {'B', 'M'};
    Put32(B, OffBits + Image);
    Put32(B, 0);
    Put32(B, OffBits);
    Put32(B, S.HeaderSize);
    if (Core) {
        Put16(B, uint32_t(S.Width));
        Put16(B, uint32_t(S.Height));
        Put16(B, 1);
        Put16(B, uint32_t(S.Bits));
    } else {
        Put32(B, uint32_t(S.Width));
        Put32(B, uint32_t(S.TopDown ? -S.Height : S.Height));
        Put16(B, 1);
        Put16(B, uint32_t(S.Bits));
        Put32(B, S.Compression);
        Put32(B, S.SizeImage < 0 ? Image : uint32_t(S.SizeImage));
        Put32(B, 2835);
        Put32(B, 2835);
        Put32(B, S.Colours);
        Put32(B, 0);
        const size_t HeaderEnd = 14 + S.HeaderSize;
        if (S.HeaderSize >= 108)
            for (uint32_t M : S.Masks) Put32(B, M);
        B.resize(HeaderEnd, 0);
        if (MaskBlock)
            for (uint32_t M : S.Masks) Put32(B, M);
    }
    for (uint32_t I = 0; I < Entries; ++I) {
        B.push_back(uint8_t(I * 37 + 11));
        B.push_back(uint8_t(I * 91 + 3));
        B.push_back(uint8_t(255 - I * 13));
        if (!Core) B.push_back(0x5A);  // the reserved byte, which no reader takes for a colour
    }
    B.insert(B.end(), S.Gap, 0x77);
    uint32_t Seed = uint32_t(S.Width * 131 + S.Bits);
    for (uint32_t I = 0; I < Image; ++I) {
        Seed = Seed * 1103515245u + 12345u;
        B.push_back(uint8_t(Seed >> 23));
    }
    return B;
}

std::unique_ptr<TRowReader> Open(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot) {
    return OpenBmpRows(Stream, Limits, WhyNot);
}

const std::vector<TBmpLayoutCase>& Layouts() {
    static const std::vector<TBmpLayoutCase> Specs = {
        {"1 bit", 13, 150, 1},
        {"1 bit, one colour", 13, 70, 1, false, 0, {}, 1},
        {"4 bits", 13, 150, 4},
        {"4 bits, 5 colours", 11, 9, 4, false, 0, {}, 5},
        {"8 bits", 13, 150, 8},
        {"8 bits, 20 colours", 13, 66, 8, false, 0, {}, 20},
        {"16 bits plain", 13, 150, 16},
        {"16 bits 5-6-5", 13, 70, 16, false, 3, {0xF800, 0x07E0, 0x001F}},
        {"16 bits 5-5-5 fields", 7, 9, 16, false, 3, {0x7C00, 0x03E0, 0x001F}},
        {"16 bits 4-4-4", 7, 9, 16, false, 3, {0x0F00, 0x00F0, 0x000F}},
        {"24 bits", 13, 150, 24},
        {"32 bits plain", 13, 150, 32},
        {"32 bits 8-8-8 fields", 5, 70, 32, false, 3, {0xFF0000, 0x00FF00, 0x0000FF}},
        {"32 bits 10-10-10", 5, 9, 32, false, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}},
        {"1 bit top-down", 13, 150, 1, true},
        {"8 bits top-down", 13, 150, 8, true},
        {"16 bits 5-6-5 top-down", 9, 80, 16, true, 3, {0xF800, 0x07E0, 0x001F}},
        {"24 bits top-down", 13, 150, 24, true},
        {"32 bits top-down", 13, 150, 32, true},
        {"core header, 24 bits", 13, 70, 24, false, 0, {}, 0, 12},
        {"core header, 8 bits", 13, 70, 8, false, 0, {}, 0, 12},
        {"108-byte header, 5-6-5", 9, 70, 16, false, 3, {0xF800, 0x07E0, 0x001F}, 0, 108},
        {"124-byte header, 32 bits", 9, 70, 32, false, 3, {0x0000FF00, 0x00FF0000, 0xFF000000}, 0, 124},
        {"gap before the pixels", 13, 70, 24, false, 0, {}, 0, 40, 37},
        {"image size short of the rows", 13, 150, 8, false, 0, {}, 0, 40, 0, 16 * 20 + 5},
        {"1 x 1", 1, 1, 24},
    };
    return Specs;
}

}  // namespace

TEST(BmpRowsTest, EveryLayoutGivesTheRowsOfTheWholeLoadInAnyBand) {
    rows::TTempFolder Folder("bmp-rows");
    for (const TBmpLayoutCase& S : Layouts()) {
        SCOPED_TRACE(S.Name);
        const Bytes File = MakeBmp(S);
        const rows::TRows Whole = rows::WholeRows(Folder.Write("picture.bmp", File));
        for (const int Band : {1, 7, -1, 0}) {
            SCOPED_TRACE(Band);
            std::string WhyNot = "unset";
            TMemoryStream Stream(File);
            const std::unique_ptr<TRowReader> Reader = OpenBmpRows(Stream, TDecodeLimits(), WhyNot);
            ASSERT_TRUE(Reader);
            EXPECT_EQ(WhyNot, "");
            EXPECT_EQ(Reader->BandHeight(), std::min(64, S.Height));
            EXPECT_TRUE(Reader->Metadata().IccProfile.empty());
            EXPECT_EQ(rows::ReadAll(*Reader, Band), Whole);
        }
    }
}

TEST(BmpRowsTest, ReadsFromAFileStreamAsFromMemory) {
    rows::TTempFolder Folder("bmp-rows-file");
    const Bytes File = MakeBmp({"8 bits", 21, 200, 8});
    const std::string Name = Folder.Write("picture.bmp", File);
    TFileStream Stream(Name, fmOpenRead);
    std::string WhyNot;
    const std::unique_ptr<TRowReader> Reader = OpenBmpRows(Stream, TDecodeLimits(), WhyNot);
    ASSERT_TRUE(Reader);
    EXPECT_EQ(rows::ReadAll(*Reader, 5), rows::WholeRows(Name));
}

TEST(BmpRowsTest, CompressedAndEmptyFilesAreLeftToTheWholeRoad) {
    for (const uint32_t Rle : {1u, 2u}) {
        Bytes File = MakeBmp({"rle", 8, 8, Rle == 1 ? 8 : 4, false, Rle});
        TMemoryStream Stream(File);
        std::string WhyNot;
        EXPECT_FALSE(OpenBmpRows(Stream, TDecodeLimits(), WhyNot));
        EXPECT_EQ(WhyNot, "l'image est compressée");
    }
    TMemoryStream Empty;
    std::string WhyNot = "unset";
    EXPECT_FALSE(OpenBmpRows(Empty, TDecodeLimits(), WhyNot));
    EXPECT_EQ(WhyNot, "");
}

// A file cut short loads whole with its missing rows left zero (the colour of index 0, or black):
// the rows read by bands are the same, the bottom rows of a bottom-up file being the ones there.
TEST(BmpRowsTest, ShortFilesReadAsTheWholeLoadReadsThem) {
    rows::TTempFolder Folder("bmp-rows-short");
    for (const TBmpLayoutCase& S : {TBmpLayoutCase{"8 bits", 13, 150, 8}, TBmpLayoutCase{"24 bits top-down", 13, 150, 24, true},
                              TBmpLayoutCase{"16 bits 4-4-4", 7, 90, 16, false, 3, {0x0F00, 0x00F0, 0x000F}}}) {
        SCOPED_TRACE(S.Name);
        Bytes File = MakeBmp(S);
        File.resize(File.size() * 2 / 3 + 1);
        const rows::TOutcome Whole = rows::WholeOutcome(Folder.Write("short.bmp", File));
        ASSERT_TRUE(Whole.Read) << Whole.Refusal;
        std::string WhyNot;
        for (const int Band : {1, -1, 0}) EXPECT_EQ(*rows::StreamedOutcome(Open, File, Band, WhyNot), Whole);
    }
}

// Every prefix and every byte flipped: each copy is refused with the same message, or gives the
// same rows, on both roads; the row reader may only decline a copy that became compressed.
TEST(BmpRowsTest, DamagedFilesEndAsTheWholeLoadEnds) {
    rows::TTempFolder Folder("bmp-rows-damage");
    const Bytes Seeds[] = {
        MakeBmp({"8 bits", 5, 4, 8, false, 0, {}, 3}),
        MakeBmp({"16 bits 5-6-5", 3, 3, 16, true, 3, {0xF800, 0x07E0, 0x001F}}),
        MakeBmp({"24 bits core", 3, 3, 24, false, 0, {}, 0, 12}),
    };
    // Copies that grow past a small pixel limit are refused by the whole load, unread by bands.
    TDecodeLimits Small;
    Small.Pixels = 1 << 16;
    int Copies = 0, Compared = 0;
    for (const Bytes& Seed : Seeds)
        for (const Bytes& Copy : rows::DamagedCopies(Seed, {0x01, 0x80, 0xFF})) {
            ++Copies;
            std::string WhyNot;
            const std::unique_ptr<rows::TOutcome> Streamed = rows::StreamedOutcome(Open, Copy, 3, WhyNot, Small);
            if (!Streamed) {
                EXPECT_TRUE(WhyNot == "l'image est compressée" || Copy.empty()) << WhyNot;
                continue;
            }
            const rows::TOutcome Whole = rows::WholeOutcome(Folder.Write("damaged.bmp", Copy), Small);
            if (Streamed->Refusal == rows::PastThePixelLimit) {
                EXPECT_EQ(Whole.Refusal.rfind("Image trop grande", 0), 0u) << rows::Describe(Whole);
                continue;
            }
            ASSERT_EQ(*Streamed, Whole) << rows::Describe(*Streamed) << " / " << rows::Describe(Whole);
            ++Compared;
        }
    EXPECT_GT(Compared, Copies / 2);
}

TEST(BmpRowsTest, AHugePictureOpensHoldingOneBandOfItsWidth) {
    Bytes File = MakeBmp({"small", 4, 4, 24});
    // 100000 x 100000 pixels declared, far past the pixel limit; the file holds none of them.
    std::memcpy(File.data() + 18, "\xA0\x86\x01\x00\xA0\x86\x01\x00", 8);
    File.resize(File.size() - 20);
    TMemoryStream Stream(File);
    std::string WhyNot;
    const std::unique_ptr<TRowReader> Reader = OpenBmpRows(Stream, TDecodeLimits(), WhyNot);
    ASSERT_TRUE(Reader);
    EXPECT_EQ(Reader->Width(), 100000);
    EXPECT_EQ(Reader->Height(), 100000);
    EXPECT_LE(Reader->HeldBytes(), size_t(64) * 300000 + 4096);
    EXPECT_GE(Reader->HeldBytes(), size_t(64) * 300000);
    std::vector<uint8_t> Row(300000, 0xA5);
    Reader->ReadRows(2, [&](int) { return Row.data(); });
    EXPECT_EQ(Row, std::vector<uint8_t>(300000, 0));  // rows the file lacks are black
    EXPECT_EQ(Reader->NextRow(), 2);

    // The sides are still held to their limit.
    TDecodeLimits Narrow;
    Narrow.Side = 50000;
    TMemoryStream Again(File);
    EXPECT_THROW(OpenBmpRows(Again, Narrow, WhyNot), EInvalidGraphic);
}

// ---------------------------------------------------------------------------------------------
// The row-fed writer

namespace {

Bytes WholeBmp(const TBitmap& Tile) {
    TMemoryStream S;
    WriteBmp(Tile, S);
    return S.Bytes();
}

// Feeds Tile's rows to a writer into Stream in chunks of the given sizes (repeated), from the
// bitmap itself (bottom-up, negative stride) or from a plain top-down copy.
void Feed(TStream& Stream, const TBitmap& Tile, const std::vector<int>& Chunks, bool Plain) {
    const int W = Tile.Width(), H = Tile.Height();
    Bytes Copy;
    const size_t PlainStride = size_t(W) * 3 + 5;  // no BMP padding: rows may lie anywhere
    if (Plain)
        for (int Y = 0; Y < H; ++Y) {
            Copy.insert(Copy.end(), Tile.ScanLine(Y), Tile.ScanLine(Y) + size_t(W) * 3);
            Copy.insert(Copy.end(), 5, 0xEE);
        }
    TBmpRowWriter Writer(Stream, W, H);
    size_t Next = 0;
    for (int Y = 0; Y < H;) {
        const int Count = std::min(Chunks[Next++ % Chunks.size()], H - Y);
        if (Plain) Writer.AddRows(Copy.data() + size_t(Y) * PlainStride, ptrdiff_t(PlainStride), Count);
        else Writer.AddRows(Tile.ScanLine(Y), -ptrdiff_t(Tile.Stride()), Count);
        Y += Count;
    }
    Writer.Finish();
}

}  // namespace

TEST(BmpRowWriterTest, WritesTheBytesOfTheWholeTileHoweverItsRowsArrive) {
    const std::pair<int, int> Sizes[] = {{1, 1}, {2, 3}, {5, 7}, {17, 4}, {33, 65}, {3, 1000}};
    const std::vector<int> Feeds[] = {{1}, {1, 2, 3, 5, 8}, {64}, {100000}};
    for (const auto& [W, H] : Sizes)
        for (const std::vector<int>& Chunks : Feeds)
            for (const bool Plain : {false, true}) {
                SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H) + (Plain ? " plain" : " bitmap") +
                             " first chunk " + std::to_string(Chunks[0]));
                const TBitmap Tile = fixture::NoisyGradient(W, H, 8, uint32_t(W * H));
                TMemoryStream Stream;
                Feed(Stream, Tile, Chunks, Plain);
                EXPECT_EQ(Stream.Bytes(), WholeBmp(Tile));
                EXPECT_EQ(Stream.Position(), Stream.Size());
            }
}

TEST(BmpRowWriterTest, WritesAfterWhatTheStreamHoldsAndNothingForAnEmptyTile) {
    const TBitmap Tile = fixture::Gradient(9, 11);
    TMemoryStream Stream;
    Stream.WriteBuffer("prefix", 6);
    Feed(Stream, Tile, {4}, false);
    Bytes Expected = {'p', 'r', 'e', 'f', 'i', 'x'};
    const Bytes Whole = WholeBmp(Tile);
    Expected.insert(Expected.end(), Whole.begin(), Whole.end());
    EXPECT_EQ(Stream.Bytes(), Expected);

    for (const auto& [W, H] : {std::pair{0, 5}, std::pair{5, 0}}) {
        TMemoryStream None;
        TBmpRowWriter Writer(None, W, H);
        Writer.AddRows(nullptr, 0, 0);
        Writer.Finish();
        EXPECT_EQ(None.Size(), 0);
    }
}

TEST(BmpRowWriterTest, RefusesRowsPastThePictureAndAnEndBeforeTheLastRow) {
    const TBitmap Tile = fixture::Gradient(4, 3);
    TMemoryStream Stream;
    TBmpRowWriter Writer(Stream, 4, 3);
    Writer.AddRows(Tile.ScanLine(0), -ptrdiff_t(Tile.Stride()), 2);
    EXPECT_THROW(Writer.Finish(), std::logic_error);
    EXPECT_THROW(Writer.AddRows(Tile.ScanLine(0), -ptrdiff_t(Tile.Stride()), 2), std::logic_error);
    // A picture whose file would pass 4 GiB is refused before a byte is written.
    TMemoryStream Large;
    EXPECT_THROW(TBmpRowWriter(Large, 40000, 40000), EInvalidGraphicOperation);
    EXPECT_EQ(Large.Size(), 0);
}

// The safe file stream writes into a temporary file, or spools into an unnamed one for a device
// or a FIFO: both are seeked in while written, so rows placed at their offsets land there.
TEST(BmpRowWriterTest, PlacesRowsThroughASafeFileStream) {
    rows::TTempFolder Folder("bmp-row-writer");
    const TBitmap Tile = fixture::NoisyGradient(23, 130, 8);
    const std::string Name = (Folder.Path / "tile.bmp").string();
    {
        TSafeFileStream Out(Name);
        Feed(Out, Tile, {7, 1, 64}, false);
        Out.Commit();
    }
    TMemoryStream Back;
    Back.LoadFromFile(Name);
    EXPECT_EQ(Back.Bytes(), WholeBmp(Tile));
}
