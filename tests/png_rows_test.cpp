// The PNG row reader and row-fed writer: rows read a band at a time are the working image's own,
// refusals match the whole picture's read, and rows fed one by one give the tile writer's bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "formats/Metadata.h"
#include "formats/Picture.h"
#include "formats/TileWriters.h"
#include "platform/Checked.h"
#include "png/PngImage.h"
#include "png/PngMetadata.h"
#include "png_test_support.h"
#include "tiles/WorkingImage.h"

using namespace q;
using namespace pngtest;
namespace fs = std::filesystem;

namespace {

// The folder name carries the process id, so test processes running at the same time do not write
// over each other's files. The destructor removes the folder with everything in it, so a loaded
// file's path is good only while this object lives.
struct TTempFolder {
    fs::path Path = fs::temp_directory_path() / ("quadrillette-png-rows-" + std::to_string(::getpid()));
    TTempFolder() { fs::create_directories(Path); }
    ~TTempFolder() { fs::remove_all(Path); }
    // A name used before is written anew, which lets the tests keep one file name for all their
    // cases. The stream is closed before the path is returned, so the content is complete when the
    // loader opens it.
    std::string Write(const std::string& Name, const Bytes& Content) const {
        const std::string File = (Path / Name).string();
        TFileStream Out(File, fmCreate);
        Out.WriteBuffer(Content.data(), Content.size());
        Out.Close();
        return File;
    }
};

// The reference that the row reader is held to: the file goes through the ordinary load, and the
// rows are joined top to bottom. Only the 3 * Width pixel bytes of each row are taken, so that
// padding in the bitmap's stride cannot enter the comparison.
Bytes WholeRows(const std::string& File) {
    std::unique_ptr<TBitmap> B = LoadWorkingImage(File);
    Bytes Out;
    for (int Y = 0; Y < B->Height(); ++Y) Out.insert(Out.end(), B->ScanLine(Y), B->ScanLine(Y) + 3 * B->Width());
    return Out;
}

// Every row, Band rows a call (0: all at once, -1: the reader's band height).
Bytes ReadAll(TRowReader& Reader, int Band) {
    const size_t RowBytes = size_t(Reader.Width()) * 3;
    // The filler makes a row that the reader counts but does not write show up as a difference,
    // where zeros could pass for black pixels.
    Bytes Out(RowBytes * size_t(Reader.Height()), 0xA5);
    const int Step = Band == 0 ? Reader.Height() : Band < 0 ? Reader.BandHeight() : Band;
    while (Reader.NextRow() < Reader.Height()) {
        // The last band is cut to the rows left: 23 rows in bands of 7 are read as 7, 7, 7 and 2.
        // The loop ends only because ReadRows moves NextRow on, or because it throws.
        const int Count = std::min(Step, Reader.Height() - Reader.NextRow());
        // The reader asks for the destination of each row by its number in the whole picture, not
        // in the band, so the offset needs no band start added.
        Reader.ReadRows(Count, [&](int Y) { return Out.data() + size_t(Y) * RowBytes; });
    }
    return Out;
}

// For pictures that must be accepted. WhyNot starts as "unset" to prove that a successful opening
// empties it. The checks here do not stop the test, so callers that go on to use the reader assert
// it themselves. The stream is the caller's and has to outlive the reader, which still draws on it
// for the rows.
std::unique_ptr<TRowReader> Open(TStream& Stream, const TDecodeLimits& Limits = TDecodeLimits()) {
    std::string WhyNot = "unset";
    std::unique_ptr<TRowReader> Reader = OpenPngRows(Stream, Limits, WhyNot);
    EXPECT_TRUE(Reader) << WhyNot;
    EXPECT_EQ(WhyNot, "");
    return Reader;
}

Bytes Ihdr(uint32_t W, uint32_t H, uint8_t Depth = 8, uint8_t ColorType = 2) {
    return Chunk("IHDR", IhdrData(W, H, Depth, ColorType));
}
Bytes Iend() { return Chunk("IEND", {}); }

// Scanlines of a W x H 8-bit RGB picture, filter 0, every sample V.
Bytes RgbRows(uint32_t W, uint32_t H, uint8_t V = 9) {
    // Each scanline is one filter byte followed by three bytes per pixel: a 5 x 3 picture has
    // lines of 16 bytes, 48 in all.
    const size_t Line = size_t(W) * 3 + 1;
    Bytes Raw(Line * H, V);
    // The fill also wrote V into the filter bytes. Left at the default 9 they would name no PNG
    // filter, the valid ones being 0 to 4.
    for (uint32_t Y = 0; Y < H; ++Y) Raw[Y * Line] = 0;
    return Raw;
}

// An EXIF block (big-endian TIFF header, one directory) holding only an orientation.
Bytes ExifOrientation(uint16_t Orientation) {
    // After the 8-byte TIFF header come a directory count of 1 and a single entry: tag 0x0112,
    // type 3 (16-bit), count 1. The value sits in the upper half of its 4-byte field, as
    // big-endian order requires, so orientation 6 is stored as 0, 6, 0, 0. The last four zeros say
    // that no directory follows.
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, uint8_t(Orientation >> 8),
            uint8_t(Orientation), 0, 0, 0, 0, 0, 0};
}

// Only EPngError counts as a refusal; another exception passes through and fails the test. The
// text returned when nothing is thrown matches none of the expected messages.
std::string Refusal(const std::function<void()>& Run) {
    try {
        Run();
    } catch (const EPngError& E) {
        return E.Message();
    }
    return "(no refusal)";
}

}  // namespace

TEST(PngRows, EveryKindGivesTheWorkingImagesRows) {
    const TTempFolder Folder;
    struct TCase {
        const char* Name;
        int ColorType, BitDepth;
        int Palette = 0;        // entries
        // Alpha of the first palette entries; by the PNG standard the entries beyond the list are
        // opaque. Thus {255, 0} makes index 1 alone fully transparent.
        Bytes PaletteAlpha = {};
        bool Key = false;
        double Gamma = 0;
    };
    const TCase Cases[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1},
        {"grey 2", PNG_COLOR_TYPE_GRAY, 2},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16},
        {"grey 8 key", PNG_COLOR_TYPE_GRAY, 8, 0, {}, true},
        {"grey 16 key", PNG_COLOR_TYPE_GRAY, 16, 0, {}, true},
        {"grey 8 gamma key", PNG_COLOR_TYPE_GRAY, 8, 0, {}, true, 0.7},
        {"rgb 8", PNG_COLOR_TYPE_RGB, 8},
        {"rgb 16", PNG_COLOR_TYPE_RGB, 16},
        {"rgb 8 key", PNG_COLOR_TYPE_RGB, 8, 0, {}, true},
        {"rgb 16 key", PNG_COLOR_TYPE_RGB, 16, 0, {}, true},
        {"rgb 8 gamma", PNG_COLOR_TYPE_RGB, 8, 0, {}, false, 0.3},
        {"rgb 8 gamma key", PNG_COLOR_TYPE_RGB, 8, 0, {}, true, 0.3},
        {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, 2},
        {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, 4},
        {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, 11},
        {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, 200},
        {"palette 8 gamma", PNG_COLOR_TYPE_PALETTE, 8, 200, {}, false, 0.6},
        {"palette key", PNG_COLOR_TYPE_PALETTE, 4, 11, {255, 0}},
        {"palette alpha", PNG_COLOR_TYPE_PALETTE, 8, 30, {0, 128, 255, 7}},
        {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 0, {}, false, 0.5},
        {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"rgba 8 gamma", PNG_COLOR_TYPE_RGB_ALPHA, 8, 0, {}, false, 0.45},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TFixture F;
        // A width that is no multiple of 8 leaves the last byte of packed rows partly used: at
        // depth 1 the 37 samples take 5 bytes, of which the last holds only 5 samples.
        F.Width = 37;
        F.Height = 23;
        F.ColorType = C.ColorType;
        F.BitDepth = C.BitDepth;
        F.IdatSize = 97;  // data spread over many IDAT chunks
        F.Gamma = C.Gamma;
        // The casts wrap modulo 256, which spreads the colours: entry 7 gets red 259 - 256 = 3.
        for (int I = 0; I < C.Palette; ++I) F.Palette.push_back(png_color{uint8_t(I * 37), uint8_t(255 - I), uint8_t(I * 5)});
        F.PaletteAlpha = C.PaletteAlpha;
        FillRows(F, 11);
        if (C.Key) {
            // A key that some pixels hold: the first pixel's samples.
            F.HasKey = true;
            const Bytes& Row = F.Rows[0];
            const auto Sample = [&](int I) {
                return F.BitDepth == 16 ? uint16_t((Row[2 * I] << 8) | Row[2 * I + 1])
                                        : uint16_t(F.BitDepth == 8 ? Row[I] : Row[0] >> (8 - F.BitDepth));
            };
            if (C.ColorType == PNG_COLOR_TYPE_GRAY)
                F.Key.gray = Sample(0);
            else
                F.Key = png_color_16{0, Sample(0), Sample(1), Sample(2), 0};
            // Puts the key colour into every row, at byte 12. For 8-bit RGB the six bytes are
            // pixels 0 and 1 copied over pixels 4 and 5; for 16-bit RGB they are pixel 0 copied
            // over pixel 2. Source and target do not overlap, so row 0 can be copied onto itself
            // and still serve the rows after it.
            for (auto& R : F.Rows) std::copy(Row.begin(), Row.begin() + (C.ColorType == PNG_COLOR_TYPE_GRAY ? 2 : 6), R.begin() + 6 * 2);
        }
        const Bytes File = WriteWithLibpng(F);
        ASSERT_FALSE(File.empty());
        const Bytes Whole = WholeRows(Folder.Write("kind.png", File));
        for (int Band : {1, 7, -1, 0}) {
            SCOPED_TRACE(Band);
            // Each band height needs a new stream and reader, because ReadAll leaves a reader at
            // its last row.
            TMemoryStream Stream(File);
            const auto Reader = Open(Stream);
            ASSERT_TRUE(Reader);
            EXPECT_EQ(Reader->Width(), 37);
            EXPECT_EQ(Reader->Height(), 23);
            EXPECT_EQ(ReadAll(*Reader, Band), Whole);
        }
    }
}

// Metadata is that of the whole picture's read, wherever its chunks stand; a picture to be turned
// or interlaced is declined with its reason.
TEST(PngRows, MetadataAndDeclinedPictures) {
    const TTempFolder Folder;
    Bytes Profile(64, 7);
    // Bytes 16 to 19 of an ICC header name the colour space of the data, here the one that fits
    // the RGB pictures below.
    std::memcpy(&Profile[16], "RGB ", 4);
    // The chunk holds a profile name ended by a zero, then compression method 0, then the deflated
    // profile.
    const Bytes Iccp = Chunk("iCCP", Concat({Bytes{'p', 0, 0}, Compress(Profile)}));
    // 0x0B13 is 2835 pixels per unit on both axes, and the final 1 makes the unit a metre.
    const Bytes Phys = Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1});
    const Bytes Data = Chunk("IDAT", Compress(RgbRows(5, 3)));
    TFixture Interlaced;
    Interlaced.Width = Interlaced.Height = 9;
    Interlaced.Interlaced = true;
    FillRows(Interlaced, 2);
    struct TCase {
        const char* Name;
        Bytes File;
        // Empty when the picture must open; otherwise the exact reason for which the reader is
        // declined.
        std::string WhyNot;
    };
    const TCase Cases[] = {
        {"profile and resolution", PngFile({Ihdr(5, 3), Iccp, Phys, Data, Iend()}), ""},
        {"upright EXIF after the data", PngFile({Ihdr(5, 3), Phys, Data, Chunk("eXIf", ExifOrientation(1)), Iend()}), ""},
        {"turned", PngFile({Ihdr(5, 3), Chunk("eXIf", ExifOrientation(6)), Data, Iend()}), "l'image doit être tournée"},
        {"turned after the data", PngFile({Ihdr(5, 3), Data, Chunk("eXIf", ExifOrientation(3)), Iend()}),
         "l'image doit être tournée"},
        {"interlaced", WriteWithLibpng(Interlaced), "l'image est entrelacée"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TMemoryStream Stream(C.File);
        std::string WhyNot;
        const auto Reader = OpenPngRows(Stream, TDecodeLimits(), WhyNot);
        // Declining is not an error: nothing is thrown, the result is null and the reason is in
        // WhyNot. The cases with eXIf behind the image data show that the opening looks at the
        // chunks after IDAT too, before a row is read.
        EXPECT_EQ(WhyNot, C.WhyNot);
        ASSERT_EQ(Reader == nullptr, !C.WhyNot.empty());
        if (!Reader) continue;
        TPicture Whole;
        Whole.LoadFromFile(Folder.Write("meta.png", C.File));
        EXPECT_EQ(Reader->Metadata(), PictureMetadataOf(*Whole.Graphic()));
        EXPECT_EQ(ReadAll(*Reader, 2), WholeRows(Folder.Write("meta.png", C.File)));
    }
    TMemoryStream Stream(PngFile({Ihdr(5, 3), Iccp, Phys, Data, Iend()}));
    // The metadata is copied out, since the reader is a temporary that is gone at the end of this
    // statement.
    const TPictureMetadata M = Open(Stream)->Metadata();
    EXPECT_EQ(M.IccProfile, Profile);
    EXPECT_EQ(M.Resolution, (TResolution{TResolutionUnit::PerMetre, 2835, 2835}));
}

// Damaged files raise the codec's error, at the opening when the chunk stream shows it and at the
// row that meets it otherwise, and every later call raises again.
TEST(PngRows, DamagedFilesRaiseTheirError) {
    const Bytes Split = Compress(RgbRows(40, 40, 3));
    const Bytes Half1(Split.begin(), Split.begin() + Split.size() / 2), Half2(Split.begin() + Split.size() / 2, Split.end());
    Bytes BadCrc = Chunk("IDAT", Half1);
    // The last byte belongs to the chunk's CRC, so the compressed data themselves stay intact.
    BadCrc.back() ^= 0x55;
    Bytes Corrupt = Compress(RgbRows(40, 40, 3));
    // Bytes 0 and 1 are the zlib header; the damage starts behind them, in the deflate data.
    Corrupt[2] ^= 0xFF;
    Corrupt[3] ^= 0xFF;
    Bytes CutInData = PngFile({Ihdr(40, 40), Chunk("IDAT", Split), Iend()});
    // The 40 bytes take away the whole IEND chunk (12), the CRC of IDAT (4) and 24 bytes before
    // it.
    CutInData.resize(CutInData.size() - 40);
    Bytes ShortOfOneRow = RgbRows(40, 40);
    // A scanline here is 121 bytes, so the last one keeps 116 of them.
    ShortOfOneRow.resize(ShortOfOneRow.size() - 5);
    Bytes BadText = Chunk("tEXt", {'a', 0, 'b'});
    BadText.back() ^= 1;
    struct TCase {
        const char* Name;
        Bytes File;
        // True when OpenPngRows itself must throw. A wrong CRC in a text chunk is met there, while
        // one in an IDAT chunk comes out only when the rows are read.
        bool AtOpening;
        std::string Message;
    };
    const TCase Cases[] = {
        {"signature", Bytes(8, 0), true, SPngInvalidFileHeader.String()},
        {"cut inside the data", CutInData, true, SPngInvalidCRC.String()},
        {"no end chunk", PngFile({Ihdr(40, 40), Chunk("IDAT", Split)}), true, SPngUnexpectedEnd.String()},
        {"text CRC after the data", PngFile({Ihdr(40, 40), Chunk("IDAT", Split), BadText, Iend()}), true, SPngInvalidCRC.String()},
        {"first IDAT CRC", PngFile({Ihdr(40, 40), BadCrc, Chunk("IDAT", Half2), Iend()}), false, SPngInvalidCRC.String()},
        {"corrupt deflate", PngFile({Ihdr(40, 40), Chunk("IDAT", Corrupt), Iend()}), false,
         std::string(SPngZLIBError) + "data error (-3)"},
        {"IDAT run cut by tEXt", PngFile({Ihdr(40, 40), Chunk("IDAT", Half1), Chunk("tEXt", {'a', 0, 'b'}), Chunk("IDAT", Half2), Iend()}),
         false, SPngMissingMultipleIDAT.String()},
        // The whole picture's read leaves the missing rows black.
        {"data for 39 rows of 40", PngFile({Ihdr(40, 40), Chunk("IDAT", Compress(RgbRows(40, 39))), Iend()}), false,
         SPngMissingMultipleIDAT.String()},
        {"data ending inside the last row", PngFile({Ihdr(40, 40), Chunk("IDAT", Compress(ShortOfOneRow)), Iend()}),
         false, SPngMissingMultipleIDAT.String()},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TMemoryStream Stream(C.File);
        std::string WhyNot;
        std::unique_ptr<TRowReader> Reader;
        const std::string AtOpening = Refusal([&] { Reader = OpenPngRows(Stream, TDecodeLimits(), WhyNot); });
        if (C.AtOpening) {
            EXPECT_EQ(AtOpening, C.Message);
            continue;
        }
        ASSERT_TRUE(Reader) << AtOpening;
        Bytes Row(40 * 3);
        EXPECT_EQ(Refusal([&] { ReadAll(*Reader, 5); }), C.Message);
        // A failed reader stays failed: another call gives the same message and does not move
        // NextRow.
        const int Next = Reader->NextRow();
        EXPECT_EQ(Refusal([&] { Reader->ReadRows(1, [&](int) { return Row.data(); }); }), C.Message);
        EXPECT_EQ(Reader->NextRow(), Next);
    }
}

// Flipped bytes (the CRCs not checked, so that the damage reaches the decoder) and cut copies
// end as the whole picture's read ends them: the same rows, or a refusal on both roads; only
// image data ending early are refused by the rows alone.
TEST(PngRows, DamagedCopiesEndAsTheWholeRead) {
    TFixture F;
    F.Width = 13;
    F.Height = 9;
    F.ColorType = PNG_COLOR_TYPE_PALETTE;
    F.BitDepth = 4;
    F.IdatSize = 40;
    for (int I = 0; I < 16; ++I) F.Palette.push_back(png_color{uint8_t(I * 16), uint8_t(I), uint8_t(255 - I)});
    F.PaletteAlpha = {0, 128, 255};
    FillRows(F, 5);
    const Bytes Seed = WriteWithLibpng(F);
    TDecodeLimits Limits;
    Limits.Crc = TCrcPolicy::Skip;
    std::vector<Bytes> Copies;
    for (size_t N = 0; N < Seed.size(); ++N) Copies.emplace_back(Seed.begin(), Seed.begin() + std::ptrdiff_t(N));
    // The flips start behind the 8-byte signature, whose damage would end every such copy at the
    // first check.
    for (size_t I = 8; I < Seed.size(); ++I)
        for (uint8_t Mask : {0x01, 0x80, 0xFF}) {
            Copies.push_back(Seed);
            Copies.back()[I] ^= Mask;
        }
    int BothRead = 0, BothRefused = 0;
    for (size_t K = 0; K < Copies.size(); ++K) {
        SCOPED_TRACE(K);
        std::string WholeRefusal;
        Bytes Whole;
        try {
            TPNGObject Png;
            Png.SetLimits(Limits);
            LoadPng(Png, Copies[K]);
            const std::unique_ptr<TBitmap> B = WorkingImageOf(Png);
            for (int Y = 0; Y < B->Height(); ++Y) Whole.insert(Whole.end(), B->ScanLine(Y), B->ScanLine(Y) + 3 * B->Width());
        } catch (const EPngError& E) {
            WholeRefusal = E.Message();
        }
        TMemoryStream Stream(Copies[K]);
        std::string WhyNot, RowsRefusal;
        Bytes Rows;
        try {
            const auto Reader = OpenPngRows(Stream, Limits, WhyNot);
            // A flip can also make a picture that is declined rather than refused: mask 0x01 on
            // the interlace byte of IHDR turns 0 into 1. There are then no rows to compare.
            if (!Reader) continue;
            Rows = ReadAll(*Reader, 4);
        } catch (const EPngError& E) {
            RowsRefusal = E.Message();
        }
        if (RowsRefusal.empty()) {
            EXPECT_EQ(WholeRefusal, "");
            EXPECT_EQ(Rows, Whole);
            ++BothRead;
        } else if (RowsRefusal != SPngMissingMultipleIDAT.String() || !WholeRefusal.empty()) {
            EXPECT_NE(WholeRefusal, "") << RowsRefusal;
            ++BothRefused;
        }
    }
    // Both outcomes must occur, or the comparisons above could pass without having tested
    // anything.
    EXPECT_GT(BothRead, 0);
    EXPECT_GT(BothRefused, 0);
}

// A header far over the pixel limit opens, holding memory for rows of its width only; its sides
// are still held to Limits.Side, and its data running out ends the reading.
TEST(PngRows, AHugePictureOpensWithoutItsArea) {
    const uint32_t W = 65535;
    const Bytes Huge = PngFile({Ihdr(W, W), Chunk("IDAT", Compress(RgbRows(W, 2))), Iend()});
    const Bytes OneRow = PngFile({Ihdr(W, 1), Chunk("IDAT", Compress(RgbRows(W, 1))), Iend()});
    TMemoryStream Stream(Huge), RowStream(OneRow);
    const auto Reader = Open(Stream);
    ASSERT_TRUE(Reader);
    // Equal holdings for heights 65535 and 1 show that the memory does not grow with the height.
    EXPECT_EQ(Reader->HeldBytes(), Open(RowStream)->HeldBytes());
    EXPECT_LT(Reader->HeldBytes(), size_t(W) * 16);
    Bytes Row(size_t(W) * 3);
    // Both rows go into the same buffer, which then holds the second; they are the only rows the
    // data contain.
    Reader->ReadRows(2, [&](int) { return Row.data(); });
    EXPECT_EQ(Row, Bytes(Row.size(), 9));
    EXPECT_EQ(Refusal([&] { Reader->ReadRows(1, [&](int) { return Row.data(); }); }), SPngMissingMultipleIDAT.String());
    EXPECT_EQ(Refusal([&] { Reader->ReadRows(1, [&](int) { return Row.data(); }); }), SPngMissingMultipleIDAT.String());

    TDecodeLimits Narrow;
    Narrow.Side = 60000;
    TMemoryStream Again(Huge);
    std::string WhyNot;
    // A side over the limit is thrown as an error at the opening, not returned as a reason in
    // WhyNot.
    EXPECT_EQ(Refusal([&] { OpenPngRows(Again, Narrow, WhyNot); }),
              PictureTooLargeText(W, W, Narrow));
}

// Rows fed in any way give the bytes the PNG tile writer writes for the whole tile.
TEST(PngRowWriter, WritesTheTileWritersBytes) {
    const TTileWriter* Writer = GetTileWriters().Find("png");
    ASSERT_TRUE(Writer);
    auto Metadata = std::make_shared<TPictureMetadata>();
    Metadata->Resolution = {TResolutionUnit::PerInch, 300, 150};
    Metadata->IccProfile = Bytes(300, 3);
    const std::pair<int, int> Sizes[] = {{1, 1}, {5, 3}, {33, 17}, {3, 1000}, {300, 120}};
    for (const auto& [W, H] : Sizes)
        for (int Level = 0; Level <= 9; ++Level)
            for (const bool WithMetadata : {false, true}) {
                SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H) + " level " + std::to_string(Level) +
                             (WithMetadata ? " with metadata" : ""));
                TBitmap Tile(W, H, pf24bit);
                uint32_t State = uint32_t(W * 7 + H);
                for (int Y = 0; Y < H; ++Y)
                    for (int X = 0; X < W * 3; ++X) {
                        // A small generator seeded by the tile's size, so that a failing size
                        // gives the same pixels again. The unsigned arithmetic wraps by
                        // definition, and the top byte is used because the low bits of such a
                        // generator repeat quickly.
                        State = State * 1103515245u + 12345u;
                        // Noise on every fifth diagonal and a smooth ramp elsewhere give deflate
                        // both literals and matches to choose from at the different levels.
                        Tile.ScanLine(Y)[X] = uint8_t((X + Y) % 5 == 0 ? State >> 24 : X * 3 + Y);
                    }
                TTileWriterOptions Options;
                Options.DeflateLevel = Level;
                if (WithMetadata) Options.Metadata = Metadata;
                TMemoryStream Expected;
                Writer->Write(Tile, Options, Expected);
                const TPictureMetadata* M = WithMetadata ? Metadata.get() : nullptr;

                // One row at a time up the bottom-up bitmap's negative stride.
                TMemoryStream OneByOne;
                TPngRowWriter Rows(OneByOne, W, H, Level, M);
                for (int Y = 0; Y < H; ++Y) Rows.AddRows(Tile.ScanLine(Y), -ptrdiff_t(Tile.Stride()), 1);
                // Finish has to come before the bytes are compared, as the writer cannot know
                // earlier that the output is to be closed.
                Rows.Finish();
                EXPECT_EQ(OneByOne.Bytes(), Expected.Bytes());

                // Uneven bands from a plain top-down buffer.
                Bytes Plain;
                for (int Y = 0; Y < H; ++Y) Plain.insert(Plain.end(), Tile.ScanLine(Y), Tile.ScanLine(Y) + 3 * W);
                TMemoryStream Banded;
                TPngRowWriter Bands(Banded, W, H, Level, M);
                // Y advances by the old Band before the next one is computed. The heights run 1,
                // 3, 5, 2, 4, 6, then 3 again; with 17 rows the first five cover 15 and the sixth
                // is cut to 2.
                for (int Y = 0, Band = 1; Y < H; Y += Band, Band = Band % 5 + 2) {
                    const int Count = std::min(Band, H - Y);
                    Bands.AddRows(Plain.data() + size_t(Y) * 3 * W, ptrdiff_t(3 * W), Count);
                }
                Bands.Finish();
                EXPECT_EQ(Banded.Bytes(), Expected.Bytes());
            }
}
