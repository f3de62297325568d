// The PNG object model and chunk stream: defaults, the chunk registry, chunks kept, dropped and
// skipped, transparency kinds, copies, and the gamma, time and text chunks.
#include <gtest/gtest.h>

#include "png_test_support.h"

using namespace q;
using namespace pngtest;

namespace {

// Builds tiny PNG files chunk by chunk, loads them into a TPNGObject and checks the chunk objects,
// the colours and the file saved again. Ihdr, Iend and OnePixelIdat supply the framing, so a test
// spells out only the chunks it is about. By default the header means 8-bit RGB, which needs three
// samples a pixel. Tests that index ChunkList or the saved records rely on file order, with IHDR
// at 0.
Bytes Ihdr(uint32_t W, uint32_t H, uint8_t Depth = 8, uint8_t ColorType = 2) {
    return Chunk("IHDR", IhdrData(W, H, Depth, ColorType));
}
Bytes Iend() { return Chunk("IEND", {}); }
// The leading 0 is the row's filter type, none; the pixel that follows is RGB(1, 2, 3).
Bytes OnePixelIdat() { return Chunk("IDAT", Compress({0, 1, 2, 3})); }

// A 4 x 1 palette picture with indices 0 1 2 3 and the given tRNS bytes (none when empty).
Bytes PaletteFile(const Bytes& Trns) {
    const Bytes Plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    // With no bytes given the tRNS chunk is left out altogether, which is not the same as a chunk
    // of length zero. When present it stands after PLTE and before IDAT, as the format requires.
    if (Trns.empty()) return PngFile({Ihdr(4, 1, 8, 3), Chunk("PLTE", Plte), Chunk("IDAT", Compress({0, 0, 1, 2, 3})), Iend()});
    return PngFile({Ihdr(4, 1, 8, 3), Chunk("PLTE", Plte), Chunk("tRNS", Trns), Chunk("IDAT", Compress({0, 0, 1, 2, 3})), Iend()});
}

std::vector<std::string> Types(const Bytes& File) {
    std::vector<std::string> Out;
    for (const auto& R : Records(File)) Out.push_back(R.Type);
    return Out;
}

}  // namespace

TEST(PngChunks, NewPictureDefaultsAndSetters) {
    TPNGObject Png;
    EXPECT_EQ(Png.FilterSet, 2);
    EXPECT_EQ(Png.DeflateLevel(), 7);
    EXPECT_EQ(Png.Interlacing(), 0);
    EXPECT_EQ(Png.IdatChunkLimit(), 65535u);
    EXPECT_TRUE(Png.Empty());
    EXPECT_FALSE(Png.Transparent());
    EXPECT_EQ(Png.Width(), 0);
    // A limit under 65535 is ignored without an error, so the getter still gives the old value;
    // the larger one below is taken.
    Png.SetIdatChunkLimit(1000);
    EXPECT_EQ(Png.IdatChunkLimit(), 65535u);
    Png.SetIdatChunkLimit(100000);
    EXPECT_EQ(Png.IdatChunkLimit(), 100000u);
    EXPECT_THROW(Png.SetInterlacing(2), EPngUnknownInterlace);
    EXPECT_THROW(Png.HeaderChunk(), EPngHeaderNotPresent);
    try {
        // With no header there is no picture whose width could change, so the setter throws
        // instead of creating one.
        Png.SetWidth(10);
        FAIL();
    } catch (const EPngError& E) {
        EXPECT_EQ(E.Message(), SPngCannotResize.String());
    }
    EXPECT_THROW(Png.SetHeight(10), EPngError);
    // One family: the codec's classes are EPngError, and EPngError is an EInvalidGraphic.
    EXPECT_THROW(Png.SetHeight(10), EInvalidGraphic);
    EXPECT_THROW(Png.HeaderChunk(), EInvalidGraphic);
}

TEST(PngChunks, RegistryMapsTypesToClasses) {
    std::vector<std::string> Registered;
    for (TChunkClass C : ChunkClassRegistry()) Registered.push_back(C->TypeFromClass());
    // The comparison is ordered, so registering a class in another place fails here as surely as
    // leaving one out.
    EXPECT_EQ(Registered, (std::vector<std::string>{"IEND", "IHDR", "IDAT", "PLTE", "gAMA", "tRNS", "tIME", "tEXt", "zTXt"}));
    EXPECT_EQ(TChunk::StaticClass()->TypeFromClass(), "");
    TPNGObject Png;
    EXPECT_EQ(CreateChunkForType(&Png, ChunkName("zTXt"))->ClassType(), TChunkzTXt::StaticClass());
    EXPECT_TRUE(CreateChunkForType(&Png, ChunkName("zTXt"))->InheritsFrom(TChunktEXt::StaticClass()));
    // Chunk types are case-sensitive: TEXT is not tEXt. An unregistered type gets the base class
    // but keeps its four letters, so it can be written out again.
    const auto Unknown = CreateChunkForType(&Png, ChunkName("TEXT"));
    EXPECT_EQ(Unknown->ClassType(), TChunk::StaticClass());
    EXPECT_EQ(std::string(Unknown->ChunkType.data(), 4), "TEXT");
}

TEST(PngChunks, UnknownChunksKeptChrmAndLateIdatDropped) {
    const Bytes Private = Chunk("prVt", {1, 2, 3});
    // The second IDAT follows a tEXt chunk, so it does not continue the first. Its three bytes are
    // no zlib stream, yet the pixel must still decode.
    const Bytes File = PngFile({Ihdr(1, 1), Chunk("cHRM", Bytes(32, 1)), Private, OnePixelIdat(),
                                Chunk("tEXt", {'a', 0, 'b'}), Chunk("IDAT", {1, 2, 3}), Iend()});
    TPNGObject Png;
    LoadPng(Png, File);
    EXPECT_EQ(Png.GetPixelColor(0, 0), RGB(1, 2, 3));
    const Bytes Saved = SavePng(Png);
    EXPECT_EQ(Types(Saved), (std::vector<std::string>{"IHDR", "prVt", "IDAT", "tEXt", "IEND"}));
    // The private chunk starts at 33, after the 8-byte signature and the 25 bytes of IHDR (13 of
    // data, 12 of length, type and checksum). It is compared whole, checksum included.
    EXPECT_EQ(Bytes(Saved.begin() + 33, Saved.begin() + 33 + Private.size()), Private);
}

TEST(PngChunks, TransparencyKindsOfPalettePictures) {
    struct TCase {
        Bytes Trns;
        TTransparencyKind Kind;
        TColor Key;
    };
    // Entries beyond the tRNS bytes are opaque. A single 0 among 255s makes that entry the key:
    // {255, 255, 0, 255} picks entry 2, RGB(70, 80, 90). Any value in between makes the kind
    // alpha, but the key colour still reports an entry that is 0, as {0, 128} shows with entry 0;
    // with no such entry it is 0.
    const TCase Cases[] = {
        {{}, tkNone, 0},
        {{255, 255, 0, 255}, tkColorKey, RGB(70, 80, 90)},
        {{255, 0}, tkColorKey, RGB(40, 50, 60)},
        {{0, 128}, tkAlpha, RGB(10, 20, 30)},
        // One partly transparent entry needs blending, not a key colour.
        {{255, 128}, tkAlpha, 0},
    };
    for (const auto& C : Cases) {
        TPNGObject Png;
        LoadPng(Png, PaletteFile(C.Trns));
        EXPECT_EQ(Png.TransparencyKind(), C.Kind) << C.Trns.size();
        EXPECT_EQ(Png.KeyColor(), C.Key) << C.Trns.size();
        EXPECT_EQ(Png.Transparent(), C.Kind != tkNone);
    }
}

TEST(PngChunks, PaletteEntriesAndPaletteHandle) {
    TPNGObject Png;
    LoadPng(Png, PaletteFile({}));
    const TChunkPLTE* Plte = Png.FindChunk<TChunkPLTE>();
    ASSERT_NE(Plte, nullptr);
    EXPECT_EQ(Plte->EntryCount, 4u);
    EXPECT_EQ(Plte->PaletteEntry(1), 0x28323Cu);  // red 40 high, green 50, blue 60 low
    // The file holds entries 0 to 3, so 4 is the first index out of range.
    EXPECT_THROW(Plte->PaletteEntry(4), EPngError);
    const HPALETTE Palette = Png.GetPalette();
    ASSERT_TRUE(Palette);
    // The handle has 256 entries although the file gives only four.
    EXPECT_EQ(Palette->size(), 256u);
    EXPECT_EQ((*Palette)[1], (TPaletteEntry{40, 50, 60, 0}));
    // Asking again returns the same handle, not a second palette with equal contents.
    EXPECT_EQ(Png.GetPalette(), Palette);
}

TEST(PngChunks, CopiesAreIndependentAndWriteTheSameFile) {
    TPNGObject Source;
    Bytes Gamma = {0, 1, 0x86, 0xA0};
    LoadPng(Source, PngFile({Ihdr(1, 1), Chunk("gAMA", Gamma), Chunk("tIME", {7, 212, 1, 2, 3, 4, 5}),
                             Chunk("tEXt", {'a', 0, 'b'}), OnePixelIdat(), Iend()}));
    TPNGObject Copy;
    Copy.Assign(Source);
    // Comparing the saved files covers every chunk at once, time and text included.
    EXPECT_EQ(SavePng(Copy), SavePng(Source));
    Copy.SetPixelColor(0, 0, clWhite);
    EXPECT_NE(Source.GetPixelColor(0, 0), clWhite);

    TChunkIEND End(&Source);
    // A chunk copies only from a compatible one: giving the header an IEND chunk must throw.
    EXPECT_THROW(Copy.HeaderChunk().CopyFrom(End), EPngError);
}

TEST(PngChunks, AssignToBitmap) {
    TPNGObject Png;
    LoadPng(Png, PaletteFile({255, 0}));
    TBitmap B;
    B.Assign(Png);
    // The palette survives the assignment: the bitmap stays at 8 bits and is not widened to 24.
    // The 0 in the tRNS bytes marks entry 1, which becomes the bitmap's transparent colour.
    ASSERT_EQ(B.PixelFormat(), pf8bit);
    EXPECT_EQ(B.Width(), 4);
    EXPECT_EQ(B.GetPixel(2, 0), RGB(70, 80, 90));
    EXPECT_TRUE(B.Transparent());
    EXPECT_EQ(B.TransparentColor(), RGB(40, 50, 60));
}

TEST(PngChunks, GammaLookups) {
    struct TCase {
        Bytes Payload;
        std::vector<std::pair<int, int>> Forward;  // sample, value
    };
    // The expected values fit 255 * (sample / 255) ^ (45455 / gamma), rounded. For gamma 100000,
    // sample 64 gives 255 * 0.251 ^ 0.455 = 136. A gamma of 1 makes the exponent so large that
    // only 255 survives; the largest gamma brings it near 0, so every sample but 0 goes to 255.
    const TCase Cases[] = {
        {{0, 0, 0xB1, 0x8F}, {{1, 1}, {64, 64}, {128, 128}, {200, 200}}},         // 45455: identity
        {{0, 1, 0x86, 0xA0}, {{1, 21}, {64, 136}, {128, 186}, {200, 228}}},       // 100000
        {{0, 0, 0, 0}, {{1, 1}, {128, 128}}},                                     // 0 changes nothing
        {{0, 0, 1}, {{0, 0}, {128, 0}, {254, 0}, {255, 255}}},                    // short: value 1
        {{0xFF, 0xFF, 0xFF, 0xFF}, {{0, 0}, {1, 255}, {255, 255}}},               // huge values stay in range
    };
    for (const auto& C : Cases) {
        TPNGObject Png;
        LoadPng(Png, PngFile({Ihdr(1, 1), Chunk("gAMA", C.Payload), OnePixelIdat(), Iend()}));
        for (const auto& [Sample, Value] : C.Forward) EXPECT_EQ(Png.GammaLookup[Sample], Value) << Sample;
    }
    TPNGObject Png;
    LoadPng(Png, PngFile({Ihdr(1, 1), Chunk("gAMA", {0, 1, 0x86, 0xA0}), OnePixelIdat(), Iend()}));
    // The inverse table undoes the forward one, which sends 128 to 186.
    EXPECT_EQ(Png.InverseGammaLookup[186], 128);
    EXPECT_EQ(static_cast<TChunkgAMA&>(*Png.ChunkList[1]).GammaValue(), 100000u);
}

TEST(PngChunks, TimeAndTextChunksTravelThrough) {
    // The year takes two bytes, high first: 7 * 256 + 212 = 2004. Month, day, hour, minute and
    // second follow, one byte each.
    const Bytes Time = {7, 212, 12, 31, 23, 59, 58};
    // The first zero ends the keyword; the rest is the text, which has no terminator.
    const Bytes Text = {'T', 'i', 't', 'l', 'e', 0, 'H', 'e', 'l', 'l', 'o'};
    TPNGObject Png;
    LoadPng(Png, PngFile({Ihdr(1, 1), Chunk("tIME", Time), Chunk("tEXt", Text), OnePixelIdat(), Iend()}));
    const auto& T = static_cast<const TChunktIME&>(*Png.ChunkList[1]);
    EXPECT_EQ(T.Year, 2004);
    EXPECT_EQ(T.Second, 58);
    const auto& X = static_cast<const TChunktEXt&>(*Png.ChunkList[2]);
    EXPECT_EQ(X.Keyword, "Title");
    EXPECT_EQ(X.Text, "Hello");
    const auto R = Records(SavePng(Png));
    EXPECT_EQ(R[1].Data, Time);
    EXPECT_EQ(R[2].Data, Text);
}

TEST(PngChunks, CompressedText) {
    TPNGObject Png;
    // The byte after the keyword's zero is the compression method, and 0 is the only one defined.
    // With method 1 the text is left empty although the stream itself is valid, while the keyword
    // is kept.
    const Bytes Method1 = Concat({{'k', 0, 1}, Compress(Bytes(5, 'x'))});
    LoadPng(Png, PngFile({Ihdr(1, 1), Chunk("zTXt", Method1), Chunk("zTXt", {'e', 0, 0, 1, 2, 3}), OnePixelIdat(), Iend()}));
    auto& Odd = static_cast<TChunkzTXt&>(*Png.ChunkList[1]);
    EXPECT_EQ(Odd.Keyword, "k");
    EXPECT_TRUE(Odd.Text.empty());
    EXPECT_TRUE(static_cast<TChunkzTXt&>(*Png.ChunkList[2]).Text.empty());  // not a zlib stream
    // An empty text is written as a compressed single space.
    const auto R = Records(SavePng(Png));
    ASSERT_EQ(R[1].Type, "zTXt");
    // The saved chunk carries method 0, not the 1 it was read with.
    EXPECT_EQ(Bytes(R[1].Data.begin(), R[1].Data.begin() + 3), (Bytes{'k', 0, 0}));
    EXPECT_EQ(Inflate(Bytes(R[1].Data.begin() + 3, R[1].Data.end())), (Bytes{' '}));
    TPNGObject Again;
    LoadPng(Again, SavePng(Png));
    // The round trip is therefore not exact: a text that was empty after the first load is a
    // single space after the second.
    EXPECT_EQ(static_cast<TChunkzTXt&>(*Again.ChunkList[1]).Text, " ");
}
