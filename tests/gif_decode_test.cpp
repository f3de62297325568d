// Reading GIF files: fixtures that giflib writes decode to giflib's indices, hand-packed code
// streams exercise the decoder's corners, and damaged or hostile files fail cleanly.
#include <gtest/gtest.h>

#include <random>

#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "gif_oracle.h"
#include "damage_support.h"

using namespace q;

namespace {

// Holds a loaded image together with the warnings it raised. The handler stays installed, so later
// loads or decoding through the same image add to the same list.
struct TLoad {
    std::unique_ptr<TGIFImage> Image = std::make_unique<TGIFImage>();
    // On the heap, so that the handler's target survives moves of the result.
    std::shared_ptr<std::vector<std::string>> Warnings = std::make_shared<std::vector<std::string>>();
};

TLoad Load(const std::vector<uint8_t>& Bytes) {
    TLoad L;
    // The lambda holds its own shared reference to the list, so the list lives at least as long as
    // the handler, even if the TLoad is assigned over.
    L.Image->WarningHandler = [W = L.Warnings](const TGIFObject*, int, const std::string& T) { W->push_back(T); };
    TMemoryStream Stream(Bytes);
    L.Image->LoadFromStream(Stream);
    return L;
}

// Returns the text of the GIFException, or an empty string when the load succeeds. PositionAfter
// is written on failure alone, so callers preset it to -1 to see that it was set. Exceptions of
// other types pass through and fail the test.
std::string LoadError(const std::vector<uint8_t>& Bytes, int64_t* PositionAfter = nullptr) {
    TGIFImage Image;
    TMemoryStream Stream(Bytes);
    try {
        Image.LoadFromStream(Stream);
    } catch (const GIFException& E) {
        if (PositionAfter) *PositionAfter = Stream.Position();
        return E.what();
    }
    return "";
}

// Asking a packed frame for its pixels unpacks it for good, so a test that looks at Packed() must
// do so before calling this.
std::vector<uint8_t> Indices(const TGIFSubImage& F) { return std::vector<uint8_t>(F.Data(), F.Data() + F.DataSize()); }

// Codes packed least significant bit first, each at its width.
std::vector<uint8_t> Pack(const std::vector<std::pair<int, int>>& Codes) {
    std::vector<uint8_t> Out;
    uint32_t Bits = 0;
    int Count = 0;
    for (auto [Code, Width] : Codes) {
        // New codes go above the bits still waiting. At most 7 bits wait and a code has at most
        // 12, so 32 bits are plenty. Codes 256, 5, 257 at 9 bits give 0x04040B00, written as the
        // bytes 00 0B 04 04.
        Bits |= uint32_t(Code) << Count;
        Count += Width;
        while (Count >= 8) {
            Out.push_back(uint8_t(Bits));
            Bits >>= 8;
            Count -= 8;
        }
    }
    // The last byte is filled up with zero bits, which a decoder may read as part of a further
    // code.
    if (Count > 0) Out.push_back(uint8_t(Bits));
    return Out;
}

// Data sub-blocks of BlockSize bytes and the terminator.
std::vector<uint8_t> Blocks(const std::vector<uint8_t>& Data, size_t BlockSize = 255) {
    std::vector<uint8_t> Out;
    for (size_t Pos = 0; Pos < Data.size(); Pos += BlockSize) {
        // The length is stored in one byte, so BlockSize must lie between 1 and 255. With the
        // default, 300 bytes of data become blocks of 255 and 45 and then the 0; empty data gives
        // the 0 alone.
        size_t N = std::min(BlockSize, Data.size() - Pos);
        Out.push_back(uint8_t(N));
        Out.insert(Out.end(), Data.begin() + long(Pos), Data.begin() + long(Pos + N));
    }
    Out.push_back(0);
    return Out;
}

// A file with a global table of 2^Bits grey entries and one frame; Before goes ahead of the
// descriptor (extensions), ImageData after the table.
std::vector<uint8_t> OneFrame(int W, int H, int Bits, const std::vector<uint8_t>& ImageData,
                              const std::vector<uint8_t>& Before = {}, uint8_t Packed = 0, bool Trailer = true) {
    // The screen descriptor ends at offset 13. In its packed byte 0x80 announces the global table
    // and Bits - 1 gives its size, so Bits = 3 means 2^3 = 8 entries.
    std::vector<uint8_t> F = {'G', 'I', 'F', '8', '9', 'a', uint8_t(W), uint8_t(W >> 8), uint8_t(H), uint8_t(H >> 8),
                              uint8_t(0x80 | (Bits - 1)), 0, 0};
    for (int I = 0; I < (1 << Bits); ++I) F.insert(F.end(), {uint8_t(I), uint8_t(I), uint8_t(I)});
    F.insert(F.end(), Before.begin(), Before.end());
    // The frame covers the whole screen from (0, 0). Without Before, the descriptor starts at 13 +
    // 3 * 2^Bits, an offset that later tests use to patch single fields. Packed = 0x40 marks an
    // interlaced frame.
    F.insert(F.end(), {0x2C, 0, 0, 0, 0, uint8_t(W), uint8_t(W >> 8), uint8_t(H), uint8_t(H >> 8), Packed});
    F.insert(F.end(), ImageData.begin(), ImageData.end());
    // Leaving the trailer off lets a caller append more blocks or test a file that simply stops.
    if (Trailer) F.push_back(0x3B);
    return F;
}

// Callers spell out the clear code 2^n, the end code 2^n + 1 and each width themselves, so a
// stream can break the rules on purpose. Widths start at n + 1: for n = 2 the clear is 4 and the
// end 5, at 3 bits.
std::vector<uint8_t> CodeData(int MinCodeSize, const std::vector<std::pair<int, int>>& Codes, size_t BlockSize = 255) {
    std::vector<uint8_t> D = {uint8_t(MinCodeSize)};
    std::vector<uint8_t> B = Blocks(Pack(Codes), BlockSize);
    D.insert(D.end(), B.begin(), B.end());
    return D;
}

// A fixed seed gives the same indices on each run, all below Colors, so they stay inside the table
// they are used with.
std::vector<uint8_t> RandomIndices(size_t Count, int Colors, uint32_t Seed) {
    std::mt19937 Random(Seed);
    std::vector<uint8_t> R(Count);
    for (uint8_t& V : R) V = uint8_t(Random() % uint32_t(Colors));
    return R;
}

// Red rises, green falls and blue rises at half speed: entry 10 is (10, 245, 5). The channels
// differ, so swapped bytes or shifted entries show up in a comparison.
std::vector<uint8_t> Greys(int Count) {
    std::vector<uint8_t> C;
    for (int I = 0; I < Count; ++I) C.insert(C.end(), {uint8_t(I), uint8_t(255 - I), uint8_t(I / 2)});
    return C;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Fixtures written by giflib

struct TFixture {
    // Becomes part of the test's name, so it must be unique and made of characters that gtest
    // accepts there.
    const char* Name;
    int ScreenW, ScreenH;
    int GlobalColors;
    std::vector<gif_oracle::TFixtureFrame> Frames;
};

class GifDecodeFixture : public ::testing::TestWithParam<TFixture> {};

// giflib writes each fixture, then giflib and TGIFImage both read it. The indices are compared
// with giflib's reading and with the ones put in, so a mistake in the fixture cannot pass as
// agreement between the two readers.
TEST_P(GifDecodeFixture, DecodesToGiflibsIndices) {
    const TFixture& C = GetParam();
    std::vector<uint8_t> Bytes = gif_oracle::Write(C.ScreenW, C.ScreenH, Greys(C.GlobalColors), C.Frames);
    gif_oracle::TGif Oracle = gif_oracle::Decode(Bytes);
    TLoad L = Load(Bytes);
    // The message is evaluated when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(L.Warnings->empty()) << L.Warnings->front();
    EXPECT_EQ(L.Image->Width(), C.ScreenW);
    EXPECT_EQ(L.Image->Height(), C.ScreenH);
    // Fatal, because the loop indexes the frames by the fixture's count.
    ASSERT_EQ(L.Image->Images().Count(), int(C.Frames.size()));
    for (size_t I = 0; I < C.Frames.size(); ++I) {
        TGIFSubImage& F = *L.Image->Images()[int(I)];
        const gif_oracle::TFrame& O = Oracle.Frames[I];
        EXPECT_EQ(F.Left(), O.Left);
        EXPECT_EQ(F.Top(), O.Top);
        EXPECT_EQ(F.Interlaced(), O.Interlaced);
        EXPECT_EQ(Indices(F), O.Indices) << I;
        EXPECT_EQ(Indices(F), C.Frames[I].Indices) << I;
        // Covers both cases: frames with a local table, and frames that fall back on the global
        // one.
        const TGIFColorMap& Map = F.EffectiveColorMap();
        EXPECT_EQ(std::vector<uint8_t>(Map.Data(), Map.Data() + 3 * Map.Count()), O.Colors) << I;
        EXPECT_EQ(F.TransparentIndex(), O.TransparentIndex) << I;
    }
}

namespace {
gif_oracle::TFixtureFrame Frame(int L, int T, int W, int H, int Colors, uint32_t Seed, bool Local = false,
                                bool Interlaced = false, int Transparent = -1) {
    gif_oracle::TFixtureFrame F;
    F.Left = L;
    F.Top = T;
    F.Width = W;
    F.Height = H;
    F.Interlaced = Interlaced;
    // The count is that of the frame, not the screen, and the indices are in display order; any
    // interlacing belongs to the file alone.
    F.Indices = RandomIndices(size_t(W * H), Colors, Seed);
    if (Local) F.LocalColors = Greys(Colors);
    F.TransparentIndex = Transparent;
    return F;
}
}  // namespace

// Local256 has a global table of just 2 colours, so its indices make sense with the local one
// alone. InterlacedThreeRows is too low for the pass that starts at row 4, so that pass must be
// skipped without taking a row from the stream.
INSTANTIATE_TEST_SUITE_P(
    Gif, GifDecodeFixture,
    ::testing::Values(TFixture{"TwoColours", 37, 23, 2, {Frame(0, 0, 37, 23, 2, 1)}},
                      TFixture{"Local256", 300, 200, 2, {Frame(0, 0, 300, 200, 256, 2, true)}},
                      TFixture{"SixteenColours", 120, 90, 16, {Frame(0, 0, 120, 90, 16, 3)}},
                      TFixture{"Interlaced", 41, 29, 16, {Frame(0, 0, 41, 29, 16, 4, false, true)}},
                      TFixture{"InterlacedThreeRows", 5, 3, 4, {Frame(0, 0, 5, 3, 4, 5, false, true)}},
                      TFixture{"Transparent", 20, 20, 8, {Frame(0, 0, 20, 20, 8, 6, false, false, 3)}},
                      // giflib frees only the last local table it copied: the one local table goes last.
                      TFixture{"SeveralFrames", 64, 48, 32,
                               {Frame(0, 0, 64, 48, 32, 7), Frame(60, 40, 4, 8, 32, 9, false, true),
                                Frame(5, 6, 10, 12, 4, 8, true, false, 1)}}),
    [](const ::testing::TestParamInfo<TFixture>& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Hand-packed code streams

TEST(GifDecode, SinglePixelAndImplicitClear) {
    // Clear 256, pixel 5, end 257, at 9 bits.
    TLoad L = Load(OneFrame(1, 1, 8, CodeData(8, {{256, 9}, {5, 9}, {257, 9}})));
    EXPECT_EQ(Indices(*L.Image->Images()[0]), std::vector<uint8_t>{5});
    EXPECT_TRUE(L.Warnings->empty());
    // Without the leading clear the result is the same.
    L = Load(OneFrame(1, 1, 8, CodeData(8, {{5, 9}, {257, 9}})));
    EXPECT_EQ(Indices(*L.Image->Images()[0]), std::vector<uint8_t>{5});
    EXPECT_TRUE(L.Warnings->empty());
    // A clear followed by the end code stores the end code's low byte.
    L = Load(OneFrame(1, 1, 8, CodeData(8, {{256, 9}, {257, 9}})));
    // 257 is 0x101, whose low byte is 1. The first code after a clear is taken as a pixel without
    // being checked against the end code.
    EXPECT_EQ(Indices(*L.Image->Images()[0]), std::vector<uint8_t>{1});
}

TEST(GifDecode, CodeEqualToTheNextFreeCode) {
    // n = 2: 1, then 6 (not yet defined) = "1 1", then 7 = "1 1 1".
    TLoad L = Load(OneFrame(6, 1, 2, CodeData(2, {{4, 3}, {1, 3}, {6, 3}, {7, 3}, {5, 3}})));
    // A code equal to the next free one means the previous string plus its own first pixel. The
    // three codes give 1 + 2 + 3 = 6 pixels. Once 7 is defined, codes are 4 bits wide; the end
    // code packed at 3 bits still reads as 5, because the spare bit of the last byte is 0.
    EXPECT_EQ(Indices(*L.Image->Images()[0]), std::vector<uint8_t>(6, 1));
}

TEST(GifDecode, WidthsGrowToTwelveAndTheFullTableIsKept) {
    // Literal codes only, n = 2: every code adds an entry; the width follows the next free code
    // up to 12 bits, then the table stays full (no clear) and literals go on at 12 bits.
    std::vector<std::pair<int, int>> Codes = {{4, 3}};
    std::vector<uint8_t> Expected;
    // With n = 2, codes 4 and 5 are taken, so 6 is the first free entry.
    int NextFree = 6, Width = 3;
    for (int I = 0; I < 5000; ++I) {
        const int V = (I * 7 + I / 3) % 4;
        Codes.push_back({V, Width});
        Expected.push_back(uint8_t(V));
        // The first literal adds nothing, having no string before it. Entries 6 and 7 come with
        // the second and third, so literals 0 to 2 take 3 bits and literal 3 takes 4. The table
        // fills up at I = 4090, leaving 909 literals to read at 12 bits.
        if (I > 0 && NextFree < 4096) {
            ++NextFree;
            if (NextFree == (1 << Width) && Width < 12) ++Width;
        }
    }
    Codes.push_back({5, Width});
    TLoad L = Load(OneFrame(5000, 1, 2, CodeData(2, Codes)));
    EXPECT_EQ(Indices(*L.Image->Images()[0]), Expected);
    EXPECT_TRUE(L.Warnings->empty());
}

TEST(GifDecode, CodesAcrossSubBlocksOfAnySize) {
    std::vector<std::pair<int, int>> Codes = {{256, 9}};
    std::vector<uint8_t> Expected;
    for (int I = 0; I < 200; ++I) {
        // 37 is odd, so the 200 values are all different and a lost or repeated code shifts the
        // result visibly.
        Codes.push_back({(I * 37) & 255, 9});
        Expected.push_back(uint8_t((I * 37) & 255));
    }
    Codes.push_back({257, 9});
    // A 9-bit code spans at least two bytes, so blocks of one byte make each code cross a block
    // boundary, and the decoder has to carry its bits over the length bytes.
    for (size_t Block : {255, 7, 2, 1}) {
        // 200 literals of 9 bits stay below 512 table entries.
        TLoad L = Load(OneFrame(200, 1, 8, CodeData(8, Codes, Block)));
        EXPECT_EQ(Indices(*L.Image->Images()[0]), Expected) << Block;
        EXPECT_TRUE(L.Warnings->empty()) << Block;
    }
}

TEST(GifDecode, InterlacedRowsInPassOrder) {
    std::vector<std::pair<int, int>> Codes = {{16, 5}};
    for (int I = 0; I < 10; ++I) Codes.push_back({I, 5});
    Codes.push_back({17, 5});
    TLoad L = Load(OneFrame(1, 10, 4, CodeData(4, Codes), {}, 0x40));
    // Stream rows 0..9 land on rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    EXPECT_EQ(Indices(*L.Image->Images()[0]), (std::vector<uint8_t>{0, 5, 3, 6, 2, 7, 4, 8, 1, 9}));
    // With a single row the three later passes are all empty.
    L = Load(OneFrame(1, 1, 4, CodeData(4, {{16, 5}, {9, 5}, {17, 5}}), {}, 0x40));
    EXPECT_EQ(Indices(*L.Image->Images()[0]), std::vector<uint8_t>{9});
}

TEST(GifDecode, ShortDataKeepsTheTransparentFill) {
    // A graphic control extension: flag 1 turns transparency on, the delay is 0 and the
    // transparent index is 7, the value that undecoded pixels should keep.
    const std::vector<uint8_t> Control = {0x21, 0xF9, 4, 0x01, 0, 0, 7, 0};
    // End code after two of four pixels: no message, the rest transparent.
    TLoad L = Load(OneFrame(4, 1, 3, CodeData(3, {{8, 4}, {2, 4}, {3, 4}, {9, 4}}), Control));
    EXPECT_EQ(Indices(*L.Image->Images()[0]), (std::vector<uint8_t>{2, 3, 7, 7}));
    EXPECT_TRUE(L.Warnings->empty());
    // Terminator without an end code: the under-run is reported.
    std::vector<uint8_t> NoEnd = {3};
    // Four codes of 4 bits fill exactly two bytes, so no padding bits are left that could be read
    // as another code before the terminator.
    std::vector<uint8_t> B = Blocks(Pack({{8, 4}, {2, 4}, {3, 4}, {4, 4}}));
    NoEnd.insert(NoEnd.end(), B.begin(), B.end());
    L = Load(OneFrame(8, 1, 3, NoEnd, Control));
    EXPECT_EQ(Indices(*L.Image->Images()[0]), (std::vector<uint8_t>{2, 3, 4, 7, 7, 7, 7, 7}));
    EXPECT_EQ(*L.Warnings, std::vector<std::string>{"Decoder bit buffer under-run"});
}

TEST(GifDecode, FileCutInsideTheData) {
    std::vector<uint8_t> Full = OneFrame(50, 1, 8, CodeData(8, [] {
        std::vector<std::pair<int, int>> C = {{256, 9}};
        for (int I = 0; I < 50; ++I) C.push_back({I, 9});
        C.push_back({257, 9});
        return C;
    }()), {}, 0, false);
    // The 52 codes take 468 bits, or 59 bytes. Cutting 40 bytes removes the terminator and 39 of
    // them, leaving 160 bits: the clear and literals 0 to 15. The block's length byte still
    // promises 59.
    std::vector<uint8_t> Cut(Full.begin(), Full.begin() + long(Full.size() - 40));
    TLoad L = Load(Cut);
    ASSERT_EQ(L.Image->Images().Count(), 1);
    std::vector<uint8_t> Got = Indices(*L.Image->Images()[0]);
    EXPECT_EQ(Got[10], 10);
    // Without a transparent index the pixels that were not reached stay 0.
    EXPECT_EQ(Got[49], 0);
    EXPECT_EQ(L.Warnings->front(), "Premature end of data");
}

TEST(GifDecode, CircularEntryFailsTheLoad) {
    // After a clear, 7 (beyond the table) then 7 twice makes entry 7 its own prefix.
    std::vector<uint8_t> Bytes = OneFrame(20, 1, 2, CodeData(2, {{4, 3}, {7, 3}, {7, 3}, {7, 3}, {7, 4}, {5, 4}}));
    int64_t Position = -1;
    EXPECT_EQ(LoadError(Bytes, &Position), "Circular decoder table entry");
    // A failed load puts the stream back where it started, so the caller can try another reader on
    // it.
    EXPECT_EQ(Position, 0);
}

TEST(GifDecode, MinimumCodeSizeAboveElevenIsRefused) {
    EXPECT_EQ(LoadError(OneFrame(1, 1, 8, {12, 1, 0, 0})), "Invalid GIF data");
    // With 11 the codes start at 12 bits, the widest GIF has, so this is the last size that can
    // work. The two bytes hold one code, 0xFFF, and the load must come through without an
    // exception.
    EXPECT_EQ(LoadError(OneFrame(1, 1, 8, {11, 2, 0xFF, 0x0F, 0})), "");
}

// ---------------------------------------------------------------------------------------------
// Blocks around the image data

TEST(GifDecode, SignatureVersionsAndLeadingBytes) {
    std::vector<uint8_t> Good = OneFrame(1, 1, 1, CodeData(2, {{4, 3}, {1, 3}, {5, 3}}));
    std::vector<uint8_t> Prefixed = {1, 2, 3, 4};
    Prefixed.insert(Prefixed.end(), Good.begin(), Good.end());
    // The signature is searched for, so a few foreign bytes ahead of it do no harm.
    EXPECT_EQ(Load(Prefixed).Image->Images().Count(), 1);
    std::vector<uint8_t> Lower = Good;
    // Neither the letter case nor the version number decides whether the file is accepted.
    std::memcpy(Lower.data(), "gif12x", 6);
    EXPECT_EQ(Load(Lower).Image->Images().Count(), 1);
    std::vector<uint8_t> Bad = Good;
    Bad[0] = 'J';
    int64_t Position = -1;
    EXPECT_EQ(LoadError(Bad, &Position), "Invalid GIF signature");
    EXPECT_EQ(Position, 0);
    // Too few bytes for a signature and version count as a cut file, not as a wrong signature.
    EXPECT_EQ(LoadError({'G', 'I', 'F'}), "Premature end of data");
}

TEST(GifDecode, GlobalTableSizes) {
    for (int Bits : {1, 8}) {
        // The minimum code size is at least 2 even for a two-entry table. The data is just a clear
        // code, 4 at 3 bits or 256 at 9 bits, since the table size alone is under test.
        TLoad L = Load(OneFrame(1, 1, Bits, CodeData(std::max(2, Bits), {{1 << std::max(2, Bits), std::max(2, Bits) + 1}})));
        EXPECT_EQ(L.Image->GlobalColorMap().Count(), 1 << Bits);
    }
}

TEST(GifDecode, BlockStructureWarnings) {
    const std::vector<uint8_t> Data = CodeData(2, {{4, 3}, {1, 3}, {5, 3}});
    // Zero bytes between blocks, a comment after the image: a frame without image follows.
    std::vector<uint8_t> F = OneFrame(1, 1, 1, Data, {0, 0}, 0, false);
    F.insert(F.end(), {0, 0x21, 0xFE, 2, 'o', 'k', 0, 0x3B});
    TLoad L = Load(F);
    ASSERT_EQ(L.Image->Images().Count(), 2);
    EXPECT_TRUE(L.Image->Images()[1]->Empty());
    // An extension is held by the frame that follows it; with none left before the trailer, an
    // empty frame is made to carry it.
    EXPECT_EQ(L.Image->Images()[1]->Extensions().Count(), 1);
    EXPECT_TRUE(L.Warnings->empty());
    // A stray byte: frames so far are kept.
    F = OneFrame(1, 1, 1, Data, {}, 0, false);
    F.push_back(0x99);
    L = Load(F);
    EXPECT_EQ(L.Image->Images().Count(), 1);
    // The stray byte causes two messages: one for the unknown block, then one because reading
    // stopped without finding 0x3B.
    EXPECT_EQ(*L.Warnings, (std::vector<std::string>{"Unknown GIF block type", "Invalid Image trailer"}));
    // No trailer at all: no warning.
    L = Load(OneFrame(1, 1, 1, Data, {}, 0, false));
    EXPECT_TRUE(L.Warnings->empty());
    // A descriptor of width 0 takes the screen's size.
    F = OneFrame(3, 2, 1, CodeData(2, {{4, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {5, 3}}));
    // Header 13, two-entry table 6, then the low byte of the width at offset 5 of the descriptor.
    // Its high byte is already 0.
    F[13 + 6 + 5] = 0;
    L = Load(F);
    EXPECT_EQ(L.Image->Images()[0]->Width(), 3);
    EXPECT_EQ(*L.Warnings, std::vector<std::string>{"Image exceeds Logical Screen size"});
}

// ---------------------------------------------------------------------------------------------
// Hostile files

TEST(GifDecode, TensOfThousandsOfBlocks) {
    const std::vector<uint8_t> Pixel = CodeData(2, {{4, 3}, {1, 3}, {5, 3}});
    const std::vector<uint8_t> Comment = {0x21, 0xFE, 1, 'c', 0};
    std::vector<uint8_t> Comments;
    for (int I = 0; I < 30000; ++I) Comments.insert(Comments.end(), Comment.begin(), Comment.end());
    // All the comments stand before the one image, so they all belong to its frame.
    TLoad L = Load(OneFrame(1, 1, 1, Pixel, Comments));
    ASSERT_EQ(L.Image->Images().Count(), 1);
    EXPECT_EQ(L.Image->Images()[0]->Extensions().Count(), 30000);
    EXPECT_EQ(L.Image->Images()[0]->Pixels(0, 0), 1);

    std::vector<uint8_t> Frames = OneFrame(1, 1, 1, Pixel, {}, 0, false);
    // Frames has no trailer, so its last bytes are exactly one image: a descriptor of 10 bytes and
    // its data. Appending this slice repeats the frame.
    const std::vector<uint8_t> Next(Frames.end() - 10 - long(Pixel.size()), Frames.end());
    for (int I = 1; I < 30000; ++I) Frames.insert(Frames.end(), Next.begin(), Next.end());
    Frames.push_back(0x3B);
    TMemoryStream Stream(Frames);
    // Loading into an image that is already filled replaces its contents: the count below is
    // 30000, not 30001.
    L.Image->LoadFromStream(Stream);
    ASSERT_EQ(L.Image->Images().Count(), 30000);
    EXPECT_EQ(L.Image->Images()[29999]->Pixels(0, 0), 1);
    // Reading stops right after the trailer, which here is also the end of the stream.
    EXPECT_EQ(Stream.Position(), int64_t(Frames.size()));
    EXPECT_TRUE(L.Warnings->empty());
    L.Image->Clear();
    EXPECT_TRUE(L.Image->Empty());
}

TEST(GifDecode, PixelLimitBeforeAllocation) {
    std::vector<uint8_t> Huge = OneFrame(1, 1, 1, CodeData(2, {{4, 3}, {5, 3}}));
    // Offsets 6 to 9 hold the screen's width and height, so the file of a few bytes claims 65535 x
    // 65535 pixels.
    Huge[6] = Huge[7] = Huge[8] = Huge[9] = 0xFF;
    EXPECT_NE(LoadError(Huge).find("Image trop grande"), std::string::npos);
    // A frame is a picture of its own: the message names it, not the screen.
    std::vector<uint8_t> Frame = OneFrame(1, 1, 1, CodeData(2, {{4, 3}, {5, 3}}));
    const size_t Descriptor = 13 + 6;
    // 0x4E20 is 20000, low byte first. The frame would need 400,000,000 pixels, above the limit of
    // 268,435,456, while the screen stays at 1 x 1.
    Frame[Descriptor + 5] = Frame[Descriptor + 7] = 0x20;
    Frame[Descriptor + 6] = Frame[Descriptor + 8] = 0x4E;
    EXPECT_EQ(LoadError(Frame), "Image trop grande (20000 x 20000 pixels ; au plus 268435456 pixels)");
    // Frames of 12000 x 12000, each within the limit, load however many pixels they make together.
    std::vector<uint8_t> Many = {'G', 'I', 'F', '8', '9', 'a', 0xE0, 0x2E, 0xE0, 0x2E, 0x80, 0, 0, 0, 0, 0, 9, 9, 9};
    // 0x2EE0 is 12000, so a frame has 144,000,000 pixels and the three together 432,000,000. The
    // limit applies to each frame, not to their sum.
    for (int I = 0; I < 3; ++I) Many.insert(Many.end(), {0x2C, 0, 0, 0, 0, 0xE0, 0x2E, 0xE0, 0x2E, 0, 2, 1, 5, 0});
    Many.push_back(0x3B);
    TLoad L = Load(Many);
    ASSERT_EQ(L.Image->Images().Count(), 3);
    // The first frame is decoded during the load; the later ones keep their compressed data, so
    // their pixels take no memory yet.
    EXPECT_FALSE(L.Image->Images()[0]->Packed());
    EXPECT_TRUE(L.Image->Images()[1]->Packed());
    EXPECT_TRUE(L.Image->Images()[2]->Packed());
}

TEST(GifDecode, FramesAfterTheFirstKeepTheirDataUntilAskedFor) {
    const gif_oracle::TFixtureFrame First = Frame(0, 0, 50, 30, 16, 10);
    const gif_oracle::TFixtureFrame Interlaced = Frame(7, 3, 23, 17, 16, 11, true, true);
    const gif_oracle::TFixtureFrame Transparent = Frame(0, 0, 40, 9, 16, 12, false, false, 5);
    // giflib frees only the last local table it copied: the one local table goes last.
    std::vector<uint8_t> Bytes = gif_oracle::Write(50, 30, Greys(16), {First, Transparent, Interlaced});
    // The file ends inside a last frame, which is filled with its transparent index and warned of once.
    Bytes.pop_back();
    // The control extension sets transparent index 2 and the frame is 3 x 1. The data block
    // promises 9 bytes but holds one: clear code 4 in the low three bits and pixel 1 above it. The
    // result is 1, 2, 2.
    const std::vector<uint8_t> Short = {0x21, 0xF9, 4, 1, 0, 0, 2, 0, 0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0, 2, 9, 4 | 1 << 3};
    Bytes.insert(Bytes.end(), Short.begin(), Short.end());

    TLoad L = Load(Bytes);
    TGIFImageList& Frames = L.Image->Images();
    ASSERT_EQ(Frames.Count(), 4);
    // The damage is reported while loading, even though this frame's pixels are not decoded until
    // later.
    EXPECT_EQ(*L.Warnings, std::vector<std::string>{"Premature end of data"});
    EXPECT_FALSE(Frames[0]->Packed());
    EXPECT_EQ(Indices(*Frames[0]), First.Indices);
    for (int I = 1; I < 4; ++I) {
        EXPECT_TRUE(Frames[I]->Packed()) << I;
        EXPECT_FALSE(Frames[I]->Empty()) << I;
    }
    // With the decoded frame gone, the rest move down by one: Transparent is 0, Interlaced 1 and
    // the short frame 2, the order of Want. The list now starts with a packed frame.
    Frames.Delete(0);
    const std::vector<std::vector<uint8_t>> Want = {Transparent.Indices, Interlaced.Indices, {1, 2, 2}};

    // Rendering and saving read packed frames without unpacking them.
    TBitmap* Rendered = Frames[1]->Bitmap();
    ASSERT_NE(Rendered, nullptr);
    EXPECT_TRUE(Frames[1]->Packed());
    // The rows must come out in display order, so rendering undoes the interlacing itself although
    // the frame stays packed.
    for (int Y = 0; Y < Interlaced.Height; ++Y)
        ASSERT_EQ(std::vector<uint8_t>(Rendered->ScanLine(Y), Rendered->ScanLine(Y) + Interlaced.Width),
                  std::vector<uint8_t>(Want[1].begin() + Y * Interlaced.Width, Want[1].begin() + (Y + 1) * Interlaced.Width));
    TMemoryStream Saved;
    L.Image->SaveToStream(Saved);
    TLoad Again = Load(Saved.Bytes());
    ASSERT_EQ(Again.Image->Images().Count(), 3);
    for (int I = 0; I < 3; ++I) {
        // Tests the original after the save, and has to come before the loop below, which unpacks
        // it.
        EXPECT_TRUE(Frames[I]->Packed()) << I;
        EXPECT_EQ(Indices(*Again.Image->Images()[I]), Want[size_t(I)]) << I;
    }
    // Asking for the pixels decodes them for good, quietly this time.
    for (int I = 0; I < 3; ++I) {
        // Asking for the size comes first, on a frame that is still packed, and must already give
        // the full pixel count.
        EXPECT_EQ(Frames[I]->DataSize(), Want[size_t(I)].size()) << I;
        EXPECT_EQ(Indices(*Frames[I]), Want[size_t(I)]) << I;
        EXPECT_FALSE(Frames[I]->Packed()) << I;
    }
    // Still the one message from the load: decoding the short frame again adds no second one.
    EXPECT_EQ(L.Warnings->size(), 1u);
}

TEST(GifDecode, DamagedFilesNeverEscapeAsAnythingButErrors) {
    std::vector<gif_oracle::TFixtureFrame> Frames = {Frame(0, 0, 30, 20, 16, 1), Frame(3, 4, 9, 7, 4, 2, true, true, 1)};
    const std::vector<uint8_t> Good = gif_oracle::Write(30, 20, Greys(16), Frames, 0);
    damage::TPlan Plan;
    Plan.EveryPrefix = true;
    // Cutting the file at each length gives roughly one copy per byte, so prefixes and random
    // copies add up to about 3000 loads. The fixture has to stay smaller than that for the count
    // to be positive.
    Plan.RandomCopies = 3000 - int(Good.size());
    Plan.Seed = 99;
    const damage::TOutcome Out = damage::LoadDamagedCopies({Good}, Plan, [](const std::vector<uint8_t>& Bytes) {
        TGIFImage Image;
        TMemoryStream Stream(Bytes);
        Image.LoadFromStream(Stream);
    });
    // Both outcomes must occur: if all copies loaded or all were refused, the damage would
    // exercise just one side of the reader.
    EXPECT_GT(Out.Loaded, 0);
    EXPECT_GT(Out.Refused(), 0);
}
