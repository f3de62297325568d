// GIF read a band of rows at a time: the first frame drawn onto white as the whole picture's
// load draws it, for every placement, table and transparency, and damaged files ending as
// that load ends them.
#include <gtest/gtest.h>

#include <cstring>

#include "gif/GIFRows.h"
#include "gif_oracle.h"
#include "rows_support.h"

using namespace q;
using gif_oracle::TFixtureFrame;
using rows::Bytes;

namespace {

std::unique_ptr<TRowReader> Open(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot) {
    return OpenGifRows(Stream, Limits, WhyNot);
}

std::vector<uint8_t> Colours(int Count, int Salt) {
    std::vector<uint8_t> C;
    for (int I = 0; I < Count; ++I) {
        C.push_back(uint8_t(I * 37 + Salt));
        C.push_back(uint8_t(I * 91 + 2 * Salt));
        C.push_back(uint8_t(255 - I * 13));
    }
    return C;
}

TFixtureFrame Frame(int Left, int Top, int Width, int Height, int Indices, int Seed = 1) {
    TFixtureFrame F;
    F.Left = Left, F.Top = Top, F.Width = Width, F.Height = Height;
    uint32_t S = uint32_t(Seed);
    for (int I = 0; I < Width * Height; ++I) {
        S = S * 1103515245u + 12345u;
        F.Indices.push_back(uint8_t((S >> 20) % uint32_t(Indices)));
    }
    return F;
}

// Without its global table: the flag cleared and the table's bytes taken out.
Bytes WithoutGlobalTable(Bytes File) {
    const size_t Table = size_t(3) << ((File[10] & 7) + 1);
    File[10] &= 0x7F;
    File.erase(File.begin() + 13, File.begin() + 13 + std::ptrdiff_t(Table));
    return File;
}

// giflib keeps frames inside the screen; the screen is made smaller afterwards.
Bytes WithScreen(Bytes File, int Width, int Height) {
    File[6] = uint8_t(Width), File[7] = uint8_t(Width >> 8);
    File[8] = uint8_t(Height), File[9] = uint8_t(Height >> 8);
    return File;
}

struct TCase {
    const char* Name;
    Bytes File;
};

std::vector<TCase> Cases() {
    TFixtureFrame Transparent = Frame(0, 0, 31, 20, 16, 3);
    Transparent.TransparentIndex = 5;
    TFixtureFrame TransparentZero = Frame(3, 2, 20, 9, 4, 4);
    TFixtureFrame Local = Frame(4, 6, 17, 11, 8, 5);
    Local.LocalColors = Colours(8, 40);
    TransparentZero.TransparentIndex = 0;
    TFixtureFrame Second = Frame(0, 0, 31, 20, 16, 9);
    TFixtureFrame Disposed = Frame(0, 0, 31, 20, 16, 6);
    Disposed.Disposal = 2;
    return {
        {"whole screen", gif_oracle::Write(31, 20, Colours(16, 1), {Frame(0, 0, 31, 20, 16)})},
        {"tall, narrow", gif_oracle::Write(3, 300, Colours(4, 1), {Frame(0, 0, 3, 300, 4)})},
        {"frame inside the screen", gif_oracle::Write(40, 30, Colours(16, 1), {Frame(5, 7, 20, 13, 16)})},
        {"local table", WithoutGlobalTable(gif_oracle::Write(40, 30, Colours(2, 1), {Local}))},
        {"local table over a global one", gif_oracle::Write(40, 30, Colours(4, 9), {Local})},
        {"indices past the table", gif_oracle::Write(20, 10, Colours(2, 1), {Frame(0, 0, 20, 10, 4)})},
        {"transparent pixels", gif_oracle::Write(31, 20, Colours(16, 1), {Transparent})},
        {"transparent index 0", gif_oracle::Write(30, 20, Colours(4, 1), {TransparentZero})},
        {"frame past the screen's corner",
         WithScreen(gif_oracle::Write(40, 30, Colours(16, 1), {Frame(10, 12, 30, 18, 16)}), 25, 20)},
        {"frame below the screen", WithScreen(gif_oracle::Write(20, 30, Colours(16, 1), {Frame(0, 20, 20, 10, 16)}), 20, 15)},
        {"two frames", gif_oracle::Write(31, 20, Colours(16, 1), {Frame(0, 0, 31, 20, 16), Second})},
        {"two frames, the second disposed", gif_oracle::Write(31, 20, Colours(16, 1), {Frame(0, 0, 31, 20, 16), Disposed})},
    };
}

}  // namespace

TEST(GifRowsTest, TheFirstFrameGivesTheRowsOfTheWholeLoadInAnyBand) {
    rows::TTempFolder Folder("gif-rows");
    for (const TCase& C : Cases()) {
        SCOPED_TRACE(C.Name);
        const rows::TRows Whole = rows::WholeRows(Folder.Write("picture.gif", C.File));
        for (const int Band : {1, 7, -1, 0}) {
            SCOPED_TRACE(Band);
            std::string WhyNot = "unset";
            TMemoryStream Stream(C.File);
            const std::unique_ptr<TRowReader> Reader = OpenGifRows(Stream, TDecodeLimits(), WhyNot);
            ASSERT_TRUE(Reader);
            EXPECT_EQ(WhyNot, "");
            EXPECT_EQ(rows::ReadAll(*Reader, Band), Whole);
        }
    }
}

TEST(GifRowsTest, InterlacedAndTablelessFilesAreLeftToTheWholeRoad) {
    TFixtureFrame Interlaced = Frame(0, 0, 10, 10, 4);
    Interlaced.Interlaced = true;
    const struct {
        Bytes File;
        const char* WhyNot;
    } Declined[] = {
        {gif_oracle::Write(10, 10, Colours(4, 1), {Interlaced}), "l'image est entrelacée"},
        {WithoutGlobalTable(gif_oracle::Write(10, 10, Colours(4, 1), {Frame(0, 0, 10, 10, 4)})), ""},
        {WithScreen(gif_oracle::Write(10, 10, Colours(4, 1), {Frame(0, 0, 10, 10, 4)}), 0, 10), ""},
    };
    for (const auto& D : Declined) {
        TMemoryStream Stream(D.File);
        std::string WhyNot = "unset";
        EXPECT_FALSE(OpenGifRows(Stream, TDecodeLimits(), WhyNot));
        EXPECT_EQ(WhyNot, D.WhyNot);
    }
}

// Every prefix and every byte flipped: each copy is refused with the same message, or gives the
// same rows, on both roads (a damaged later frame fails the last rows' read as it fails the
// load); the row reader may only decline a copy for a reason it gives or to have it read whole.
TEST(GifRowsTest, DamagedFilesEndAsTheWholeLoadEnds) {
    rows::TTempFolder Folder("gif-rows-damage");
    TFixtureFrame Transparent = Frame(1, 1, 6, 4, 4, 3);
    Transparent.TransparentIndex = 2;
    const Bytes Seeds[] = {
        gif_oracle::Write(8, 6, Colours(4, 1), {Transparent}),
        gif_oracle::Write(6, 5, Colours(2, 1), {Frame(0, 0, 6, 5, 2), Frame(1, 1, 3, 3, 2, 7)}),
    };
    TDecodeLimits Small;
    Small.Pixels = 1 << 16;
    int Copies = 0, Compared = 0;
    for (const Bytes& Seed : Seeds)
        for (const Bytes& Copy : rows::DamagedCopies(Seed, {0x01, 0x40, 0xFF})) {
            ++Copies;
            std::string WhyNot;
            const std::unique_ptr<rows::TOutcome> Streamed = rows::StreamedOutcome(Open, Copy, 2, WhyNot, Small);
            if (!Streamed) {
                EXPECT_TRUE(WhyNot == "l'image est entrelacée" || WhyNot.empty()) << WhyNot;
                continue;
            }
            const rows::TOutcome Whole = rows::WholeOutcome(Folder.Write("damaged.gif", Copy), Small);
            // The whole load holds each frame to the pixel limit too; by bands only the sides are.
            if (Whole.Refusal.rfind("Image trop grande", 0) == 0) continue;
            ASSERT_NE(Streamed->Refusal, rows::PastThePixelLimit);
            ASSERT_EQ(*Streamed, Whole) << rows::Describe(*Streamed) << " / " << rows::Describe(Whole);
            ++Compared;
        }
    EXPECT_GT(Compared, Copies / 2);
}

TEST(GifRowsTest, AnErrorStaysForEveryLaterRead) {
    // A second frame asking for a code size no table holds fails the load, after every row here.
    Bytes File = gif_oracle::Write(6, 5, Colours(2, 1), {Frame(0, 0, 6, 5, 2), Frame(0, 0, 6, 5, 2, 7)});
    const size_t Second = File.size() - 1 - 1;
    size_t At = 0;
    for (size_t I = 30; I < Second; ++I)
        if (File[I] == 0x2C && File[I + 9] == 0) At = I + 10;  // the second image descriptor
    ASSERT_NE(At, 0u);
    File[At] = 12;
    TMemoryStream Stream(File);
    std::string WhyNot;
    const std::unique_ptr<TRowReader> Reader = OpenGifRows(Stream, TDecodeLimits(), WhyNot);
    ASSERT_TRUE(Reader);
    std::vector<uint8_t> Row(18);
    Reader->ReadRows(4, [&](int) { return Row.data(); });
    EXPECT_THROW(Reader->ReadRows(1, [&](int) { return Row.data(); }), GIFException);
    EXPECT_THROW(Reader->ReadRows(0, [&](int) { return Row.data(); }), GIFException);
}

TEST(GifRowsTest, AHugeScreenOpensHoldingOneRowOfItsFrame) {
    const Bytes File = WithScreen(gif_oracle::Write(40, 30, Colours(4, 1), {Frame(0, 0, 40, 30, 4)}), 65535, 65535);
    TMemoryStream Stream(File);
    std::string WhyNot;
    const std::unique_ptr<TRowReader> Reader = OpenGifRows(Stream, TDecodeLimits(), WhyNot);
    ASSERT_TRUE(Reader);
    EXPECT_EQ(Reader->Width(), 65535);
    EXPECT_LT(Reader->HeldBytes(), size_t(64) << 10);
    std::vector<uint8_t> Row(65535 * 3);
    Reader->ReadRows(1, [&](int) { return Row.data(); });
    EXPECT_EQ(Row[40 * 3], 0xFF);  // right of the frame, the screen is white

    TDecodeLimits Narrow;
    Narrow.Side = 1000;
    TMemoryStream Again(File);
    EXPECT_THROW(OpenGifRows(Again, Narrow, WhyNot), GIFException);
}
