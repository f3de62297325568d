// TIFF files built here tag by tag: the layouts the reader takes and the colours they give, what it
// refuses and in which words, damaged copies, and the row reader's own contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

#include "damage_support.h"
#include "formats/Picture.h"
#include "platform/Checked.h"
#include "platform/Stream.h"
#include "tiff/Tiff.h"

using namespace q;

namespace {

using Bytes = std::vector<uint8_t>;

// The numbers are the type codes TIFF writes in a directory entry. TiffFile gives a Short two
// bytes and the other type four.
enum TTagType : uint16_t { Short = 3, Long = 4 };
// Values are held in 32 bits whatever the type, and cut to the type's size only when TiffFile
// writes them. The count in the entry is the length of Values.
struct TTag {
    uint16_t Tag;
    uint16_t Type;
    std::vector<uint32_t> Values;
};
using TTags = std::map<uint16_t, TTag>;

// Tag numbers of the TIFF format. They are also the keys of TTags, whose ascending order gives the
// directory the sorted entries that the format asks for.
enum : uint16_t {
    ImageWidth = 256, ImageLength = 257, BitsPerSample = 258, Compression = 259, Photometric = 262,
    StripOffsets = 273, SamplesPerPixel = 277, RowsPerStrip = 278, StripByteCounts = 279, PlanarConfig = 284,
    ColorMap = 320, TileWidth = 322, TileLength = 323, TileOffsets = 324, TileByteCounts = 325,
    ExtraSamples = 338, SampleFormat = 339,
};

// Writes the low Size bytes of V, lowest first: 256 in two bytes becomes 00 01. B must already
// reach At + Size, since nothing is grown here.
void Put(Bytes& B, size_t At, uint32_t V, int Size) {
    for (int I = 0; I < Size; ++I) B[At + size_t(I)] = uint8_t(V >> (8 * I));
}

// A little-endian TIFF file: Data from offset 8, then the directory, then the values that do not
// fit in an entry. Strip and tile offsets are given counted from Data's start.
Bytes TiffFile(const Bytes& Data, TTags Tags) {
    // The header takes 8 bytes, so an offset of 0 in Data is byte 8 of the file. Tags is a copy,
    // and the caller's offsets stay as they were.
    for (const uint16_t T : {StripOffsets, TileOffsets})
        if (Tags.count(T))
            for (uint32_t& V : Tags[T].Values) V += 8;
    // Byte order mark, the number 42, then four bytes for the directory's offset, filled in once
    // the length of the data is known.
    Bytes F = {'I', 'I', 42, 0, 0, 0, 0, 0};
    F.insert(F.end(), Data.begin(), Data.end());
    // TIFF wants the directory on an even offset. The values placed after it then fall on even
    // offsets too, as every size added from here on is even.
    if (F.size() % 2) F.push_back(0);
    const size_t Directory = F.size();
    Put(F, 4, uint32_t(Directory), 4);
    // Two bytes for the count, 12 for each entry, and four left at zero, which say that no other
    // directory follows.
    F.resize(Directory + 2 + 12 * Tags.size() + 4);
    Put(F, Directory, uint32_t(Tags.size()), 2);
    size_t Entry = Directory + 2;
    for (const auto& [Id, T] : Tags) {
        const int Size = T.Type == Short ? 2 : 4;
        Put(F, Entry, Id, 2);
        Put(F, Entry + 2, T.Type, 2);
        Put(F, Entry + 4, uint32_t(T.Values.size()), 4);
        size_t At = Entry + 8;
        // An entry has four bytes for its values. One Long or two Shorts fit there, while the
        // three Shorts of an RGB BitsPerSample take 6 bytes, so they go to the end of the file and
        // the entry holds their offset.
        if (T.Values.size() * size_t(Size) > 4) {
            At = F.size();
            Put(F, Entry + 8, uint32_t(At), 4);
            F.resize(F.size() + T.Values.size() * size_t(Size));
        }
        // A lone Short fills the first two of the four bytes, and the other two stay zero from the
        // resize.
        for (const uint32_t V : T.Values) Put(F, At, V, Size), At += size_t(Size);
        Entry += 12;
    }
    return F;
}

// The tags of a W x H picture in one uncompressed strip of Size bytes.
TTags Strip(uint32_t W, uint32_t H, uint16_t Bits, uint16_t Samples, uint16_t Photo, size_t Size) {
    // BitsPerSample is repeated once per sample, as the format wants. Callers that lay out their
    // own strips or tiles pass a Size of 0 and then replace or drop the strip tags.
    TTags T;
    for (const TTag& Tag : std::vector<TTag>{{ImageWidth, Long, {W}},
                                             {ImageLength, Long, {H}},
                                             {BitsPerSample, Short, std::vector<uint32_t>(Samples, Bits)},
                                             {Compression, Short, {1}},
                                             {Photometric, Short, {Photo}},
                                             {StripOffsets, Long, {0}},
                                             {SamplesPerPixel, Short, {Samples}},
                                             {RowsPerStrip, Long, {H}},
                                             {StripByteCounts, Long, {uint32_t(Size)}}})
        T[Tag.Tag] = Tag;
    return T;
}

// A tag in More replaces the one with the same number, which lets a case spoil a single tag of an
// otherwise sound picture. Tags is taken by value, so the set passed in is not changed.
TTags With(TTags Tags, std::vector<TTag> More) {
    for (TTag& T : More) Tags[T.Tag] = std::move(T);
    return Tags;
}

// Numbers that are not in the set are ignored.
TTags Without(TTags Tags, std::vector<uint16_t> Ids) {
    for (const uint16_t Id : Ids) Tags.erase(Id);
    return Tags;
}

// A single-strip uncompressed picture of Data.
Bytes Simple(uint32_t W, uint32_t H, uint16_t Bits, uint16_t Samples, uint16_t Photo, const Bytes& Data,
             std::vector<TTag> More = {}) {
    // The byte count is the true length of Data, whatever W and H claim, so a picture can declare
    // far more pixels than it holds.
    return TiffFile(Data, With(Strip(W, H, Bits, Samples, Photo, Data.size()), std::move(More)));
}

// A colour map of 2^Bits entries whose entry I is (R(I), G(I), B(I)).
TTag ColourMap(int Bits, uint32_t (*R)(int), uint32_t (*G)(int), uint32_t (*B)(int)) {
    // TIFF stores the map as all the reds, then all the greens, then all the blues, hence the
    // outer loop over the functions. With 4 bits that makes 3 x 16 = 48 values.
    TTag T{ColorMap, Short, {}};
    for (auto* F : {R, G, B})
        for (int I = 0; I < (1 << Bits); ++I) T.Values.push_back(F(I));
    return T;
}

// The picture as the program reads it: its rows of blue, green and red, one after the other.
Bytes Decode(const Bytes& File, const TDecodeLimits& Limits = TDecodeLimits()) {
    TMemoryStream Stream(File);
    TTIFFImage Image;
    // Limits go in before the load, because it is the load that checks them.
    Image.SetLimits(Limits);
    Image.LoadFromStream(Stream);
    // The working bitmap leaves the image here and belongs to the caller, which reads it below.
    const std::unique_ptr<TBitmap> Working = Image.ReleaseWorkingBitmap();
    EXPECT_EQ(Working->PixelFormat(), pf24bit);
    Bytes Out;
    // Only the Width x 3 bytes of pixels are taken from each row, so any padding after them cannot
    // upset a comparison.
    for (int Y = 0; Y < Working->Height(); ++Y)
        Out.insert(Out.end(), Working->ScanLine(Y), Working->ScanLine(Y) + size_t(Working->Width()) * 3);
    return Out;
}

// The message of the refusal, which must be the codec's own.
std::string Refusal(const Bytes& File, const TDecodeLimits& Limits = TDecodeLimits()) {
    // Another exception, or no exception, comes back as a text that no case expects. The
    // comparison in the test then fails and shows what happened instead.
    try {
        Decode(File, Limits);
    } catch (const ETIFF& E) {
        return E.Message();
    } catch (const std::exception& E) {
        return std::string("(not an ETIFF) ") + E.what();
    }
    return "(loaded)";
}

// One level becomes three equal bytes, so the order of blue, green and red does not matter here.
Bytes Grey(std::initializer_list<int> Levels) {
    Bytes Out;
    for (const int L : Levels) Out.insert(Out.end(), {uint8_t(L), uint8_t(L), uint8_t(L)});
    return Out;
}

// Blends S over white with a shift in place of a division by 255. The added 255 makes both ends
// exact: A = 255 gives back S and A = 0 gives 255. For S = 50 and A = 128 it is (6400 + 32385 +
// 255) >> 8 = 152.
uint8_t OverWhite(int S, int A) { return uint8_t((S * A + (255 - A) * 255 + 255) >> 8); }

// Three rows of a 20-pixel grey picture, stored in two 16 x 16 tiles; pixel (X, Y) is X + 40 Y.
Bytes TiledGrey() {
    // Each tile holds 16 x 16 = 256 bytes, one after the other. Pixel (17, 1) is in the second
    // tile at 256 + 16 + 1 = 273, with the value 57. The rest of the tiles stays zero and must not
    // show in the decoded picture.
    Bytes Data(2 * 256);
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 20; ++X) Data[size_t(X / 16) * 256 + size_t(Y) * 16 + size_t(X % 16)] = uint8_t(X + 40 * Y);
    // Strip tags are dropped because the tile tags take their place.
    TTags T = Without(Strip(20, 3, 8, 1, 1, 0), {StripOffsets, StripByteCounts, RowsPerStrip});
    return TiffFile(Data, With(T, {{TileWidth, Short, {16}},
                                   {TileLength, Short, {16}},
                                   {TileOffsets, Long, {0, 256}},
                                   {TileByteCounts, Long, {256, 256}}}));
}

// Computed from the same formula and not from the tiles, so a mistake in placing a tile cannot
// hide on both sides.
Bytes TiledGreyPixels() {
    Bytes Out;
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 20; ++X) Out.insert(Out.end(), 3, uint8_t(X + 40 * Y));
    return Out;
}

// A 3 x 3 RGB picture in separate planes, a strip of RowsPerStrip rows per plane; pixel (X, Y)
// is red 10 X + Y, green 100 + X, blue 200 + Y.
Bytes PlanarRgb(uint32_t Rows) {
    Bytes Planes[3];
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 3; ++X) {
            Planes[0].push_back(uint8_t(10 * X + Y));
            Planes[1].push_back(uint8_t(100 + X));
            Planes[2].push_back(uint8_t(200 + Y));
        }
    Bytes Data;
    TTag Offsets{StripOffsets, Long, {}}, Counts{StripByteCounts, Long, {}};
    // The strips of a plane stay together, and the planes follow in the order red, green, blue.
    // With Rows = 2 each plane gives strips of 6 and 3 bytes, at offsets 0, 6, 9, 15, 18 and 24.
    for (const Bytes& Plane : Planes)
        for (uint32_t Y = 0; Y < 3; Y += Rows) {
            // The last strip holds only the rows that are left: for Rows = 2 and Y = 2 that is one
            // row of 3 bytes.
            const uint32_t N = std::min<uint32_t>(Rows, 3 - Y) * 3;
            Offsets.Values.push_back(uint32_t(Data.size()));
            Counts.Values.push_back(N);
            Data.insert(Data.end(), Plane.begin() + Y * 3, Plane.begin() + Y * 3 + N);
        }
    // PlanarConfig 2 means separate planes. Offsets and Counts replace the single strip that was
    // declared with a size of 0.
    return TiffFile(Data, With(Strip(3, 3, 8, 3, 2, 0),
                               {Offsets, Counts, {RowsPerStrip, Long, {Rows}}, {PlanarConfig, Short, {2}}}));
}

Bytes PlanarRgbPixels() {
    Bytes Out;
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 3; ++X) Out.insert(Out.end(), {uint8_t(200 + Y), uint8_t(100 + X), uint8_t(10 * X + Y)});
    return Out;
}

// A 2 x 3 RGB picture in strips of one row; the third strip lies past the end of the file.
Bytes ThirdStripMissing() {
    // Exactly two rows of 6 bytes. The first two strips can be read, so the failure comes in the
    // middle of the picture and not when it is opened.
    const Bytes Data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    return TiffFile(Data, With(Strip(2, 3, 8, 3, 2, 0), {{StripOffsets, Long, {0, 6, 5000}},
                                                         {StripByteCounts, Long, {6, 6, 6}},
                                                         {RowsPerStrip, Long, {1}}}));
}

}  // namespace

TEST(TiffRead, LayoutsGiveTheirColoursOnWhite) {
    // Packs: 2-bit 0 1 2 3 0; 1-bit 1 0 1 1 0 0 0 0 | 0 1.
    const auto Identity = [](int I) { return uint32_t(I * 4369); };  // 16-bit values, high byte 17 I
    const auto Zero = [](int) { return uint32_t(0); };
    // No entry goes above 255, which is how such a map is known from a 16-bit one. Index 200 must
    // keep its red of 200 and not lose it as the low byte of a 16-bit value.
    const auto Small = [](int I) { return uint32_t(I); };  // an old writer's 8-bit values
    const auto Half = [](int I) { return uint32_t(255 - I); };
    struct TCase {
        const char* Name;
        Bytes File;
        Bytes Pixels;
    };
    // Pixels are listed blue first. In the premultiplied case, alpha 128 leaves 127 of white, so
    // 100, 50, 25 become 227, 177, 152. With alpha 100 the red gives 200 + 155 = 355, held at 255.
    // In the PackBits case the leading 5 announces six literal bytes. The strips of one row are
    // stored in reverse, so only a reader that follows the offsets gets the rows right.
    const std::vector<TCase> Cases = {
        {"grey 8-bit", Simple(3, 1, 8, 1, 1, {0, 128, 255}), Grey({0, 128, 255})},
        {"grey 2-bit, white at zero", Simple(5, 1, 2, 1, 0, {0x1B, 0x00}), Grey({255, 170, 85, 0, 255})},
        {"bilevel", Simple(10, 1, 1, 1, 1, {0xB0, 0x40}), Grey({255, 0, 255, 255, 0, 0, 0, 0, 0, 255})},
        {"palette 4-bit", Simple(3, 1, 4, 1, 3, {0x1F, 0x00}, {ColourMap(4, Identity, Zero, Identity)}),
         {17, 0, 17, 255, 0, 255, 0, 0, 0}},
        {"palette of 8-bit values", Simple(2, 1, 8, 1, 3, {3, 200}, {ColourMap(8, Small, Half, Zero)}),
         {0, 252, 3, 0, 55, 200}},
        {"RGB", Simple(2, 1, 8, 3, 2, {10, 20, 30, 40, 50, 60}), {30, 20, 10, 60, 50, 40}},
        {"RGBA", Simple(3, 1, 8, 4, 2, {200, 100, 50, 128, 128, 0, 255, 1, 1, 2, 3, 0}, {{ExtraSamples, Short, {2}}}),
         {OverWhite(50, 128), OverWhite(100, 128), OverWhite(200, 128), 255, 254, 254, 255, 255, 255}},
        // Premultiplied samples take the rest from white; one above its alpha stays white.
        {"RGBA premultiplied", Simple(2, 1, 8, 4, 2, {100, 50, 25, 128, 200, 0, 0, 100}, {{ExtraSamples, Short, {1}}}),
         {152, 177, 227, 155, 155, 255}},
        {"RGB and a sample of no meaning", Simple(1, 1, 8, 4, 2, {1, 2, 3, 0}, {{ExtraSamples, Short, {0}}}),
         {3, 2, 1}},
        {"grey and alpha", Simple(2, 1, 8, 2, 1, {0, 0, 100, 255}, {{ExtraSamples, Short, {2}}}), Grey({255, 100})},
        {"PackBits", TiffFile({5, 9, 8, 7, 6, 5, 4}, With(Strip(2, 1, 8, 3, 2, 7), {{Compression, Short, {32773}}})),
         {7, 8, 9, 4, 5, 6}},
        {"strips of one row", TiffFile({1, 2, 3, 4, 5, 6}, With(Strip(1, 2, 8, 3, 2, 0),
                                                                {{StripOffsets, Long, {3, 0}},
                                                                 {StripByteCounts, Long, {3, 3}},
                                                                 {RowsPerStrip, Long, {1}}})),
         {6, 5, 4, 3, 2, 1}},
        {"separate planes, one strip each", PlanarRgb(3), PlanarRgbPixels()},
        {"separate planes, strips of two rows", PlanarRgb(2), PlanarRgbPixels()},
        {"tiles", TiledGrey(), TiledGreyPixels()},
    };
    // EXPECT lets the remaining layouts run after one has failed, and the name tells which it was.
    for (const TCase& C : Cases) EXPECT_EQ(Decode(C.File), C.Pixels) << C.Name;
}

TEST(TiffRead, RefusesWhatItDoesNotTakeInItsOwnWords) {
    const std::string Unsupported = "Image TIFF non prise en charge : ";
    // Six bytes serve both as one pixel of three 16-bit samples and as two pixels of three 8-bit
    // ones.
    const Bytes Rgb = {1, 2, 3, 4, 5, 6};
    TDecodeLimits Small;
    // The 11 x 10 picture has 110 pixels and all of its 110 bytes, so this limit is the only
    // reason to refuse it.
    Small.Pixels = 100;
    struct TCase {
        const char* Name;
        Bytes File;
        std::string Message;
        TDecodeLimits Limits;
        // When set, Message is only the start of the expected text, because the wording that
        // follows is not the codec's own.
        bool Prefix = false;  // libtiff's reason follows
    };
    // The tiled case is a picture of 4 x 4 whose tile alone would hold 2^30 pixels, so the tile's
    // size has to be checked apart from the picture's. The 100000 x 100000 case has 10^10 pixels,
    // more than 32 bits can count. In the last case the 48 bytes are all there and only the
    // strip's offset is wrong.
    const std::vector<TCase> Cases = {
        {"16-bit", Simple(1, 1, 16, 3, 2, Rgb), Unsupported + "échantillons de 16 bits", {}},
        {"floating point", Simple(1, 1, 32, 1, 1, {0, 0, 0, 0}, {{SampleFormat, Short, {3}}}),
         Unsupported + "échantillons en virgule flottante", {}},
        {"CMYK", Simple(1, 1, 8, 4, 5, {1, 2, 3, 4}), Unsupported + "couleurs séparées (CMJN)", {}},
        {"L*a*b*", Simple(1, 1, 8, 3, 8, {1, 2, 3}), Unsupported + "couleurs L*a*b*", {}},
        {"YCbCr not in JPEG", Simple(2, 1, 8, 3, 6, Rgb), Unsupported + "couleurs YCbCr sans compression JPEG", {}},
        {"LZMA", TiffFile(Rgb, With(Strip(2, 1, 8, 3, 2, 6), {{Compression, Short, {34925}}})),
         Unsupported + "compression LZMA", {}},
        {"unknown compression", TiffFile(Rgb, With(Strip(2, 1, 8, 3, 2, 6), {{Compression, Short, {4321}}})),
         Unsupported + "compression n° 4321", {}},
        {"nine samples", Simple(1, 1, 8, 9, 2, Bytes(9)), Unsupported + "9 échantillons par pixel", {}},
        {"two 4-bit samples", Simple(1, 1, 4, 2, 1, {0}, {{ExtraSamples, Short, {2}}}),
         Unsupported + "2 échantillons de 4 bits par pixel", {}},
        {"tiles beyond the pixel limit",
         TiffFile(Bytes(16), With(Without(Strip(4, 4, 8, 1, 1, 0), {StripOffsets, StripByteCounts, RowsPerStrip}),
                                  {{TileWidth, Long, {32768}},
                                   {TileLength, Long, {32768}},
                                   {TileOffsets, Long, {0}},
                                   {TileByteCounts, Long, {16}}})),
         Unsupported + "tuiles de 32768 x 32768 pixels", {}},
        {"declared beyond the pixel limit", Simple(100000, 100000, 8, 1, 1, {0}), PictureTooLargeText(100000, 100000),
         {}},
        {"beyond a limit of its own", Simple(11, 10, 8, 1, 1, Bytes(110)), PictureTooLargeText(11, 10, Small), Small},
        {"not a TIFF", Bytes{'P', '6', '\n', '1', ' ', '1'}, "Image TIFF incorrecte (", {}, true},
        {"empty", Bytes{}, "Image TIFF incorrecte (", {}, true},
        {"strip past the end", Simple(4, 4, 8, 3, 2, Bytes(48, 7), {{StripOffsets, Long, {4000}}}),
         "Image TIFF incorrecte (", {}, true},
    };
    for (const TCase& C : Cases) {
        const std::string Message = Refusal(C.File, C.Limits);
        // Searching backwards from position 0 can match only at the start. The last character is
        // looked at only after that match, so the message is not empty by then.
        if (C.Prefix)
            EXPECT_TRUE(Message.rfind(C.Message, 0) == 0 && Message.back() == ')') << C.Name << ": " << Message;
        else
            EXPECT_EQ(Message, C.Message) << C.Name;
    }
}

TEST(TiffRead, DamagedFilesAreReadOrRefusedNeverWorse) {
    const auto Ramp = [](int I) { return uint32_t(I * 257); };
    // One seed for each road through the decoder: alpha, palette, PackBits, separate planes and
    // tiles. They are a few bytes long because the plan makes copies for every prefix.
    const std::vector<Bytes> Seeds = {
        Simple(3, 2, 8, 4, 2, Bytes(24, 99), {{ExtraSamples, Short, {2}}}),
        Simple(5, 2, 4, 1, 3, {0x12, 0x34, 0x50, 0x67, 0x89, 0xA0}, {ColourMap(4, Ramp, Ramp, Ramp)}),
        TiffFile({5, 9, 8, 7, 6, 5, 4}, With(Strip(2, 1, 8, 3, 2, 7), {{Compression, Short, {32773}}})),
        PlanarRgb(2),
        TiledGrey(),
    };
    damage::TPlan Plan;
    Plan.EveryPrefix = true;
    Plan.FlipMasks = {0x01, 0x80, 0xFF};
    Plan.RandomCopies = 3000;
    Plan.CutOneIn = 5;
    // A fixed seed, so that a failure can be reproduced.
    Plan.Seed = 27;
    // Copies stay small, so that thousands read quickly: sizes grown by damage are refused.
    TDecodeLimits Limits;
    // That is 65536 pixels. The largest seed has 60, and its tiles 256 each, so no undamaged seed
    // comes near it.
    Limits.Pixels = 1 << 16;
    const damage::TOutcome Out =
        damage::LoadDamagedCopies<ETIFF>(Seeds, Plan, [&](const Bytes& File) { Decode(File, Limits); });
    // Both counts must be well above zero. Otherwise the test could pass with every copy refused
    // at the header, or with damage that changes nothing.
    EXPECT_GT(Out.Loaded, 100);
    EXPECT_GT(Out.Refused(), 100);
}

TEST(TiffRowReader, ReadsBandsDownwardOnceAndStaysFailed) {
    struct TCase {
        const char* Name;
        Bytes File;
        int BandHeight;
    };
    // The expected heights show how each layout is read: row by row although its strip has three
    // rows, by strips of two rows for separate planes, and by tiles 16 rows high, cut to the
    // picture's 3.
    for (const TCase& C : std::vector<TCase>{{"scanlines", Simple(3, 3, 8, 3, 2, Bytes(27, 5)), 1},
                                             {"separate planes", PlanarRgb(2), 2},
                                             {"tiles", TiledGrey(), 3}}) {
        // The whole load is the reference that the row reader has to match.
        const Bytes Whole = Decode(C.File);
        TMemoryStream Stream(C.File);
        TTiffRowReader Reader(Stream);
        EXPECT_EQ(Reader.BandHeight(), C.BandHeight) << C.Name;
        const size_t Row = size_t(Reader.Width()) * 3;
        Bytes Last(Row);
        // Rows skipped are decoded and dropped: the last row is the picture's.
        Reader.ReadRows(2, 1, [&](int Y) {
            // The callback gets the row's number in the picture, not its place in the band, and is
            // not called for the skipped rows 0 and 1.
            EXPECT_EQ(Y, 2);
            return Last.data();
        });
        EXPECT_EQ(Last, Bytes(Whole.end() - std::ptrdiff_t(Row), Whole.end())) << C.Name;
        EXPECT_EQ(Reader.NextRow(), 3);
        // Row 1 has gone by, and the reader does not go back. Asking for it is the caller's
        // mistake, so the exception is a logic_error and not the ETIFF of a bad file.
        EXPECT_THROW(Reader.ReadRows(1, 1, [&](int) { return Last.data(); }), std::logic_error) << C.Name;
    }

    TMemoryStream Stream(ThirdStripMissing());
    TTiffRowReader Reader(Stream);
    Bytes Row(6);
    // Both rows go into the same buffer, so what remains is the second one: 7 to 12 with blue
    // first.
    Reader.ReadRows(0, 2, [&](int) { return Row.data(); });
    EXPECT_EQ(Row, Bytes({9, 8, 7, 12, 11, 10}));
    EXPECT_THROW(Reader.ReadRows(2, 1, [&](int) { return Row.data(); }), ETIFF);
    // The same request again must also fail with ETIFF: a reader that has failed stays failed and
    // does not hand out rows after the break.
    EXPECT_THROW(Reader.ReadRows(2, 1, [&](int) { return Row.data(); }), ETIFF);
}

TEST(TiffRead, OpensByItsExtensionsFromWhereverItStarts) {
    const Bytes File = PlanarRgb(2);
    // The capitals check that the extension is matched without regard to case on the way through
    // TPicture too.
    const std::string Path = testing::TempDir() + "quadrillette_tiff_test.TIF";
    {
        TFileStream S(Path, fmCreate);
        S.WriteBuffer(File.data(), File.size());
        S.Close();
    }
    TPicture Picture;
    Picture.LoadFromFile(Path);
    // Removed before the checks, so that a failed ASSERT does not leave it behind.
    std::remove(Path.c_str());
    // Fatal, because the lines below use the graphic as a TIFF image.
    ASSERT_TRUE(Picture.Graphic()->InheritsFrom(TTIFFImage::StaticClass()));
    EXPECT_EQ(GetFileFormats().FindExt("tiff"), TTIFFImage::StaticClass());
    const std::unique_ptr<TBitmap> Working = Picture.Graphic()->ReleaseWorkingBitmap();
    // From the formulas of PlanarRgb with X = 2 and Y = 1: red 10 x 2 + 1 = 21, green 102, blue
    // 201.
    EXPECT_EQ(Working->GetPixel(2, 1), RGB(21, 102, 201));

    // Offsets count from the file's first byte, not the stream's.
    Bytes Shifted = {1, 2, 3};
    Shifted.insert(Shifted.end(), File.begin(), File.end());
    TMemoryStream Stream(Shifted);
    // Skips the three bytes put in front. The offsets inside the file were not adjusted for them,
    // so a reader that counted from the stream's start would look three bytes too early.
    Stream.SetPosition(3);
    TTIFFImage Image;
    Image.LoadFromStream(Stream);
    EXPECT_EQ(Image.Width(), 3);
    TMemoryStream Out;
    // The format is read only: saving is refused with an exception even when a picture is loaded.
    EXPECT_THROW(Image.SaveToStream(Out), EInvalidGraphicOperation);
}
