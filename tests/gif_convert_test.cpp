// Bitmaps assigned to a GIF image: the tile's road (octree, Floyd-Steinberg, 87a with a
// 256-entry local table) read back by giflib, the imports by pixel format, and transparency.
#include <gtest/gtest.h>

#include <random>

#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "gif_oracle.h"
#include "tiles/Export.h"

using namespace q;

namespace {

// Encodes through the writer registered under "gif" with default options, so the checks on these
// bytes cover that writer's own settings and not those of a TGIFImage set up by the test.
std::vector<uint8_t> TileBytes(TBitmap& Tile) {
    TMemoryStream Stream;
    GetTileWriters().Find("gif")->Write(Tile, TTileWriterOptions(), Stream);
    return Stream.Bytes();
}

std::vector<uint8_t> Save(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    return Stream.Bytes();
}

}  // namespace

TEST(GifConvert, TileLayoutAndExactColoursThroughGiflib) {
    // 200 distinct colours in 3 x 2 blocks: the octree keeps each, the dither adds no error.
    const int W = 60, H = 40;
    TBitmap Tile(W, H, pf24bit);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            // C runs from 0 to 199: row pair 0 to 19 times 10, plus column block 0 to 9. Red and
            // green wrap at 256, but blue is 255 - C and differs for each C, which keeps the 200
            // colours distinct. At X = 13, Y = 5, C is 22 and the colour is (46, 247, 233).
            const int C = (Y / 2) * 10 + X / 6;
            Tile.SetPixel(X, Y, RGB(uint8_t(C * 37), uint8_t(C * 11 + 5), uint8_t(255 - C)));
        }
    std::vector<uint8_t> Bytes = TileBytes(Tile);
    // Sizes are little-endian words; 60 and 40 fit the low byte, so the high bytes are 0. In 0x77
    // the top bit is clear, meaning no global table. The descriptor starts at 0x2C, and its 0x87
    // announces a local table of 2^(7+1) = 256 entries.
    const std::vector<uint8_t> Head = {'G', 'I', 'F', '8', '7', 'a', W, 0, H, 0, 0x77, 0, 0,
                                       0x2C, 0, 0, 0, 0, W, 0, H, 0, 0x87};
    // Fatal on purpose: the fixed offsets read below must lie inside the buffer.
    ASSERT_GT(Bytes.size(), Head.size() + 768 + 3);
    EXPECT_EQ(std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + 23), Head);
    // The header, screen descriptor and image descriptor take 6 + 7 + 10 = 23 bytes and the table
    // 256 * 3 = 768, so the image data starts at offset 791.
    EXPECT_EQ(Bytes[23 + 768], 8);  // minimum code size
    EXPECT_EQ(Bytes.back(), 0x3B);
    // The empty sub-block that ends the image data comes right before the trailer.
    EXPECT_EQ(Bytes[Bytes.size() - 2], 0);

    gif_oracle::TGif Oracle = gif_oracle::Decode(Bytes);
    ASSERT_EQ(Oracle.Frames.size(), 1u);
    const gif_oracle::TFrame& F = Oracle.Frames[0];
    ASSERT_EQ(F.Colors.size(), 768u);
    EXPECT_EQ(F.TransparentIndex, -1);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            // Colours are stored as three bytes per entry, hence index * 3. Comparing colours
            // instead of indices leaves the writer free to order its table as it likes.
            const uint8_t* C = &F.Colors[size_t(F.Indices[size_t(Y * W + X)]) * 3];
            ASSERT_EQ(RGB(C[0], C[1], C[2]), Tile.GetPixel(X, Y)) << X << "," << Y;
        }
}

TEST(GifConvert, PhotographTileDecodesToTheFrameItWrote) {
    const int W = 97, H = 71;
    TBitmap Tile(W, H, pf24bit);
    // The checks compare giflib's reading with the frame held in memory, not with fixed pixel
    // values, so the noise needs no particular sequence.
    std::mt19937 Random(5);
    // Red peaks at 192 + 8 = 200 and green at 210 + 12 = 222, so both are smooth ramps with noise.
    // Blue is X * Y cut to a byte and wraps, which gives far more than 256 colours and forces a
    // real reduction.
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            Tile.SetPixel(X, Y, RGB(uint8_t(X * 2 + Random() % 9), uint8_t(Y * 3 + Random() % 13), uint8_t(X * Y)));
    TGIFImage Image;
    Image.SetReductionMethod(crOctree);
    Image.SetReductionBitCount(8);
    Image.SetDitherKind(dkFloydSteinberg);
    Image.Assign(Tile);
    ASSERT_EQ(Image.Images().Count(), 1);
    TGIFSubImage* Frame = Image.Images()[0];
    EXPECT_EQ(Frame->ColorMap().Count(), 256);
    gif_oracle::TGif Oracle = gif_oracle::Decode(Save(Image));
    // Equal indices show that the compressed stream is lossless: any loss of colour happened in
    // Assign, before saving.
    EXPECT_EQ(Oracle.Frames[0].Indices, std::vector<uint8_t>(Frame->Data(), Frame->Data() + Frame->DataSize()));
    EXPECT_EQ(Oracle.Frames[0].Colors, std::vector<uint8_t>(Frame->ColorMap().Data(), Frame->ColorMap().Data() + 768));
    // The tile itself is left as it was.
    EXPECT_EQ(Tile.PixelFormat(), pf24bit);
}

TEST(GifConvert, OneColourTileStillCarries256Entries) {
    TBitmap Tile(5, 3, pf24bit);
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 5; ++X) Tile.SetPixel(X, Y, RGB(12, 34, 56));
    TGIFImage Image;
    Image.SetReductionMethod(crOctree);
    Image.SetDitherKind(dkFloydSteinberg);
    Image.Assign(Tile);
    TGIFSubImage* Frame = Image.Images()[0];
    // The reduction keeps the table at its full size even when one entry is used, and the tile's
    // colour comes first, so all 15 pixels are index 0.
    EXPECT_EQ(Frame->ColorMap().Count(), 256);
    EXPECT_EQ(Frame->ColorMap().Colors(0), RGB(12, 34, 56));
    EXPECT_EQ(std::vector<uint8_t>(Frame->Data(), Frame->Data() + 15), std::vector<uint8_t>(15, 0));
    EXPECT_EQ(Image.Width(), 5);
    EXPECT_EQ(Image.Height(), 3);
}

TEST(GifConvert, PalettedSourcesAreImportedAsTheyAre) {
    // 8 bits: table and indices copied unchanged.
    TBitmap Eight(3, 2, pf8bit);
    // TRGBQuad lists blue first, so {1, 2, 3, 0} comes back as RGB(3, 2, 1).
    Eight.SetColorTable({TRGBQuad{1, 2, 3, 0}, TRGBQuad{4, 5, 6, 0}, TRGBQuad{7, 8, 9, 0}});
    const uint8_t Rows8[2][3] = {{2, 0, 1}, {1, 1, 2}};
    // Rows are filled one at a time through ScanLine, so nothing is assumed about how they lie in
    // memory relative to each other.
    for (int Y = 0; Y < 2; ++Y) std::memcpy(Eight.ScanLine(Y), Rows8[Y], 3);
    TGIFImage Image;
    Image.Assign(Eight);
    TGIFSubImage* Frame = Image.Images()[0];
    // The count stays at 3 in memory and is not rounded up to a power of two.
    EXPECT_EQ(Frame->ColorMap().Count(), 3);
    EXPECT_EQ(Frame->ColorMap().Colors(0), RGB(3, 2, 1));
    EXPECT_EQ(std::vector<uint8_t>(Frame->Data(), Frame->Data() + 6), (std::vector<uint8_t>{2, 0, 1, 1, 1, 2}));

    // 4 bits of odd width: high nibble first, the last low nibble ignored.
    TBitmap Four(3, 1, pf4bit);
    Four.ScanLine(0)[0] = 0x5A;
    // 0xCF gives the third pixel, 12; its low nibble 15 would belong to a fourth pixel that a
    // width of 3 does not have.
    Four.ScanLine(0)[1] = 0xCF;
    Image.Assign(Four);
    // Assign replaces the earlier frame, so the pointer has to be fetched again after each call.
    Frame = Image.Images()[0];
    EXPECT_EQ(Frame->ColorMap().Count(), 16);
    EXPECT_EQ(std::vector<uint8_t>(Frame->Data(), Frame->Data() + 3), (std::vector<uint8_t>{5, 10, 12}));

    // 1 bit: most significant bit first.
    TBitmap One(10, 1, pf1bit);
    // 0xA1 is 10100001, the first eight pixels; the top two bits of 0x80 supply the last two, 1
    // and 0.
    One.ScanLine(0)[0] = 0xA1;
    One.ScanLine(0)[1] = 0x80;
    Image.Assign(One);
    Frame = Image.Images()[0];
    EXPECT_EQ(std::vector<uint8_t>(Frame->Data(), Frame->Data() + 10),
              (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 1, 1, 0}));
    gif_oracle::TGif Oracle = gif_oracle::Decode(Save(Image));
    EXPECT_EQ(Oracle.Frames[0].Indices, std::vector<uint8_t>(Frame->Data(), Frame->Data() + 10));
}

TEST(GifConvert, TrueColourWithoutReductionCollectsColoursInOrder) {
    TBitmap Small(4, 2, pf24bit);
    // In order of first appearance red becomes 0, blue 1, lime 2 and white 3; repeats reuse their
    // entry.
    const TColor Colours[8] = {clRed, clBlue, clRed, clLime, clLime, clWhite, clBlue, clRed};
    for (int I = 0; I < 8; ++I) Small.SetPixel(I % 4, I / 4, Colours[I]);
    TGIFImage Image;
    Image.SetReductionMethod(crNone);
    Image.Assign(Small);
    TGIFSubImage* Frame = Image.Images()[0];
    ASSERT_EQ(Frame->ColorMap().Count(), 4);
    EXPECT_EQ(Frame->ColorMap().Colors(2), clLime);
    EXPECT_EQ(std::vector<uint8_t>(Frame->Data(), Frame->Data() + 8), (std::vector<uint8_t>{0, 1, 0, 2, 2, 3, 1, 0}));

    TBitmap Photo(20, 20, pf24bit);
    // The values I * 97 are 400 different colours, more than the 256 a table can hold, and crNone
    // forbids merging them.
    for (int I = 0; I < 400; ++I) Photo.SetPixel(I % 20, I / 20, TColor(I * 97));
    try {
        Image.Assign(Photo);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Color table overflow");
    }
    // A failed Assign leaves neither the previous picture nor a half-built frame.
    EXPECT_EQ(Image.Images().Count(), 0);
}

TEST(GifConvert, SettingsAndEmptySource) {
    TGIFImage Image;
    EXPECT_EQ(Image.ReductionMethod(), crWebSafe216);
    EXPECT_EQ(Image.DitherKind(), dkNone);
    for (int Bad : {2, 9}) {
        try {
            Image.SetReductionBitCount(Bad);
            FAIL();
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), "Invalid Bits Per Pixel value");
        }
    }
    // A refused value does not disturb the current setting.
    EXPECT_EQ(Image.ReductionBitCount(), 8);
    TBitmap Empty;
    Image.Assign(Empty);
    EXPECT_EQ(Image.Images().Count(), 1);
    // The empty bitmap counts as a frame in the list, yet the file goes from a 0 x 0 screen
    // straight to the trailer, with no image descriptor.
    EXPECT_EQ(Save(Image), (std::vector<uint8_t>{'G', 'I', 'F', '8', '7', 'a', 0, 0, 0, 0, 0x77, 0, 0, 0x3B}));
    // A custom palette cannot come with a bitmap: refused rather than leaving a frame without pixels.
    TBitmap Tile(2, 2, pf24bit);
    Image.SetReductionMethod(crCustomPalette);
    EXPECT_THROW(Image.Assign(Tile), GIFException);
}

TEST(GifConvert, TransparentBitmapGetsABlackTransparentEntry) {
    TBitmap Tile(4, 4, pf24bit);
    for (int Y = 0; Y < 4; ++Y)
        for (int X = 0; X < 4; ++X) Tile.SetPixel(X, Y, X < 2 ? clLime : (Y < 1 ? clRed : clBlue));
    Tile.SetTransparentColor(clLime);
    Tile.SetTransparent(true);
    TGIFImage Image;
    Image.SetReductionMethod(crOctree);
    Image.Assign(Tile);
    TGIFSubImage* Frame = Image.Images()[0];
    // Sorted by use (lime 8, blue 6, red 2), cut to the used colours, then black for the mask.
    ASSERT_EQ(Frame->ColorMap().Count(), 4);
    EXPECT_FALSE(Frame->ColorMap().Sorted());  // adding black undid the mark
    EXPECT_EQ(Frame->ColorMap().Colors(3), clBlack);
    ASSERT_TRUE(Frame->HasTransparency);
    EXPECT_EQ(Frame->TransparentIndex(), 3);
    std::vector<uint8_t> Bytes = Save(Image);
    // Transparency is stored in a graphic control extension, which needs version 89a; the opaque
    // tile above was written as 87a.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes.data()), 6), "GIF89a");
    gif_oracle::TGif Oracle = gif_oracle::Decode(Bytes);
    EXPECT_EQ(Oracle.Frames[0].TransparentIndex, 3);
    // Lime pixels carry the mask's index 3, while blue is 1 and red 2, their places after sorting.
    EXPECT_EQ(Oracle.Frames[0].Indices, (std::vector<uint8_t>{3, 3, 2, 2, 3, 3, 1, 1, 3, 3, 1, 1, 3, 3, 1, 1}));
}

TEST(GifConvert, SortByUsageOrdersRemapsAndCuts) {
    TGIFImage Image;
    auto Owned = std::make_unique<TGIFSubImage>(&Image);
    // The raw pointer is taken before ownership moves to the image, and stays usable because the
    // image keeps the same object.
    TGIFSubImage* Frame = Owned.get();
    Image.Add(std::move(Owned));
    // The bounds come first because they size the pixel data that the memcpy below fills with 6
    // bytes.
    Frame->SetBounds(0, 0, 6, 1);
    for (TColor C : {clRed, clLime, clBlue, clWhite}) Frame->ColorMap().Add(C);
    // Index 2 is used three times, 1 twice, 0 once and 3 not at all. The remapping is therefore 2
    // to 0, 1 to 1 and 0 to 2.
    const uint8_t Pixels[6] = {2, 1, 2, 2, 1, 0};
    std::memcpy(Frame->Data(), Pixels, 6);
    auto Control = std::make_unique<TGIFGraphicControlExtension>(Frame);
    Control->SetTransparent(true);
    Control->SetTransparentColorIndex(1);
    Frame->Extensions().Add(std::move(Control));
    EXPECT_TRUE(Frame->ColorMap().SortByUsage());
    ASSERT_EQ(Frame->ColorMap().Count(), 3);  // white is unused and dropped
    EXPECT_EQ(Frame->ColorMap().Colors(0), clBlue);
    EXPECT_EQ(Frame->ColorMap().Colors(1), clLime);
    EXPECT_EQ(Frame->ColorMap().Colors(2), clRed);
    EXPECT_EQ(std::vector<uint8_t>(Frame->Data(), Frame->Data() + 6), (std::vector<uint8_t>{0, 1, 0, 0, 1, 2}));
    // Lime is still entry 1 after the sort, so the transparent index goes on naming the same
    // colour.
    EXPECT_EQ(Frame->TransparentIndex(), 1);
}

TEST(GifConvert, AssigningAGIFCopiesFramesAndExtensions) {
    TGIFImage Source;
    TBitmap Eight(2, 2, pf8bit);
    Eight.SetColorTable({TRGBQuad{1, 2, 3, 0}, TRGBQuad{4, 5, 6, 0}});
    for (int Y = 0; Y < 2; ++Y) Eight.ScanLine(Y)[0] = Eight.ScanLine(Y)[1] = 0;
    // The loop sets all four pixels to 0; this one makes the second table entry used as well.
    Eight.ScanLine(1)[1] = 1;
    Source.Add(Eight);
    auto Comment = std::make_unique<TGIFCommentExtension>(Source.Images()[0]);
    Comment->Text = {"tuile"};
    Source.Images()[0]->Extensions().Add(std::move(Comment));
    TGIFImage Copy;
    Copy.Assign(Source);
    ASSERT_EQ(Copy.Images().Count(), 1);
    EXPECT_EQ(Save(Copy), Save(Source));
    auto* Text = dynamic_cast<TGIFCommentExtension*>(Copy.Images()[0]->Extensions()[0]);
    ASSERT_NE(Text, nullptr);
    // A copied extension must point to the copy's frame; a pointer to the source's frame would
    // dangle once the source is gone.
    EXPECT_EQ(Text->Frame(), Copy.Images()[0]);
}
