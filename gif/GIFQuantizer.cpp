// Colour reduction: the palette of each method (octree or fixed), its colour lookup, and the
// driver that walks the source rows through a pixel engine into an 8-bit bitmap.
#include "gif/GIFQuantizer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gif/GIFDither.h"
#include "platform/StockPalettes.h"

namespace q {

// ---------------------------------------------------------------------------------------------
// Lookups

namespace {
// A bucket key has 15 bits, five from each channel, so there are 2^15 cells.
constexpr int BucketCount = 32768;
// Must stay negative: Match in the header takes any cell below zero as not yet searched.
constexpr int NoBucket = -1;

// The top five bits of each channel, blue highest and red lowest: (8, 16, 24) gives 3072 + 64 + 1
// = 3137. Match works out the same key inline, so the two formulas must change together, or the
// cells seeded by the constructor would answer for other colours.
int BucketOf(uint8_t R, uint8_t G, uint8_t B) { return ((B & 0xF8) << 7) | ((G & 0xF8) << 2) | (R >> 3); }
}  // namespace

// Seeds the bucket cache with the palette's own colours; Match fills the remaining cells on demand
// through Search. A null palette leaves ColorCount at 0, which ReduceBitmap takes as unusable.
TFastColorLookup::TFastColorLookup(const HPALETTE& Palette) : TColorLookup(lkFast) {
    FBucketCache = std::make_unique<int16_t[]>(BucketCount);
    std::fill(FBucketCache.get(), FBucketCache.get() + BucketCount, int16_t(NoBucket));
    if (!Palette) return;
    ColorCount = std::min<int>(int(Palette->size()), 256);
    for (int I = 0; I < ColorCount; ++I) {
        FEntries[size_t(I)] = (*Palette)[size_t(I)];
        int16_t& Cell = FBucketCache[size_t(BucketOf(FEntries[size_t(I)].peRed, FEntries[size_t(I)].peGreen,
                                                     FEntries[size_t(I)].peBlue))];
        // The first entry in a bucket keeps it, and answers for every colour there without a
        // search: with (0, 0, 0) at 0 and (7, 7, 7) at 1, both colours map to index 0.
        if (Cell == NoBucket) Cell = int16_t(I);
    }
    // Entries past the palette sit beyond any colour, so the search can always cover all 256.
    FReds.fill(1024);
    // An unused entry is at least 3 * (1024 - 255) = 2307 away, while two real colours differ by
    // at most 3 * 255 = 765, so an unused index cannot win against a real one.
    FGreens.fill(1024);
    FBlues.fill(1024);
    for (int I = 0; I < ColorCount; ++I) {
        FReds[size_t(I)] = FEntries[size_t(I)].peRed;
        FGreens[size_t(I)] = FEntries[size_t(I)].peGreen;
        FBlues[size_t(I)] = FEntries[size_t(I)].peBlue;
    }
}

// The first entry at the smallest distance (the sum of the channels' differences): every
// distance is worked out in one pass the compiler spreads over vector lanes, then the first
// entry at the least of them is picked. A second copy for processors with AVX2 is chosen while
// the program loads, before ThreadSanitizer has started, which it cannot survive: sanitized
// builds keep the one copy.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
int TFastColorLookup::Search(uint8_t Red, uint8_t Green, uint8_t Blue) const {
    // The largest possible distance is 3 * 1024 = 3072, so 16 bits are enough and more lanes fit
    // in a vector.
    alignas(32) int16_t Distances[256];
    int16_t Least = INT16_MAX;
    for (int I = 0; I < 256; ++I) {
        const int16_t D = int16_t(std::abs(FReds[size_t(I)] - Red) + std::abs(FGreens[size_t(I)] - Green) +
                                  std::abs(FBlues[size_t(I)] - Blue));
        Distances[I] = D;
        Least = std::min(Least, D);
    }
    // Needs no bound, since Least was taken from this same array.
    int I = 0;
    while (Distances[I] != Least) ++I;
    return I;
}

// ---------------------------------------------------------------------------------------------
// Row access

TDIBReader::TDIBReader(TBitmap& Bitmap, TPixelFormat Format) : TDIB(Bitmap, Format) { Bitmap.SetPixelFormat(Format); }

TDIBWriter::TDIBWriter(TBitmap& Bitmap, TPixelFormat Format, int Width, int Height, const HPALETTE& Palette)
    : TDIB(Bitmap, Format), FHeight(Height) {
    // Both checks come before the bitmap is touched, so a refused call leaves its old picture in
    // place.
    if (Format != pf8bit && Format != pf24bit) GIFError(SGifUnsupportedPixelFormat);
    if (Width <= 0 || Height <= 0) GIFError(SGifBadDimensions);
    // Emptied first, so that neither a format conversion nor a copy of old rows takes place.
    FBitmap.SetSize(0, 0);
    FBitmap.SetPixelFormat(Format);
    FBitmap.SetSize(Width, Height);
    if (Format == pf8bit) {
        std::vector<TRGBQuad> Table(256);
        if (Palette)
            for (size_t I = 0; I < Palette->size() && I < 256; ++I) {
                // Palette entries run red, green, blue but colour table entries run blue, green,
                // red, hence the swapped order.
                const TPaletteEntry& E = (*Palette)[I];
                Table[I] = TRGBQuad{E.peBlue, E.peGreen, E.peRed, 0};
            }
        FBitmap.SetColorTable(std::move(Table));
    }
}

// Raises an error for an empty bitmap or a row outside the height given at construction, instead
// of handing out a bad pointer.
uint8_t* TDIBWriter::RowPointer(int Row) {
    if (FBitmap.GetEmpty()) GIFError(SGifNoDIB);
    if (Row < 0 || Row >= FHeight) throw EInvalidGraphicOperation(SGifRowOutOfRange);
    return FBitmap.ScanLine(Row);
}

// ---------------------------------------------------------------------------------------------
// Octree

namespace {
constexpr int NodesPerChunk = 1024;
}

// One path start for each combination of four bits per channel, 16 * 16 * 16 = 4096. They begin at
// generation 0 while FGeneration begins at 1, so none counts as known yet.
TColorQuantizer::TColorQuantizer(int ColorLimit, int LeafDepth)
    : FPathStarts(new TPathStart[size_t(1) << (3 * PathLevel)]), FColorLimit(ColorLimit), FLeafDepth(LeafDepth) {}

TColorQuantizer::~TColorQuantizer() = default;

// Takes a node from the free list, adding a chunk when the list is empty. The chunks own the
// nodes; all other node pointers are plain links, valid until the quantizer is destroyed or the
// node is reused.
TOctreeNode* TColorQuantizer::NewNode(int Level) {
    if (!FFreeNodes) {
        FChunks.push_back(std::make_unique<TOctreeNode[]>(NodesPerChunk));
        TOctreeNode* Chunk = FChunks.back().get();
        for (int I = 0; I < NodesPerChunk; ++I) {
            Chunk[I].NextInLevel = FFreeNodes;
            FFreeNodes = &Chunk[I];
        }
    }
    TOctreeNode* Node = FFreeNodes;
    FFreeNodes = Node->NextInLevel;
    *Node = TOctreeNode{};
    // A node at leaf depth starts as a leaf and is counted. One above it is queued by level for
    // MergeDeepest; FReducible has eight slots, so the leaf depth may be at most 8.
    if (Level >= FLeafDepth) {
        Node->Terminal = true;
        ++FLeaves;
    } else {
        Node->NextInLevel = FReducible[Level];
        FReducible[Level] = Node;
    }
    return Node;
}

// Only relinks the node: its old contents stay until NewNode resets them. The caller must drop its
// own pointer and correct FLeaves.
void TColorQuantizer::FreeNode(TOctreeNode* Node) {
    Node->NextInLevel = FFreeNodes;
    FFreeNodes = Node;
}

// Walks from the root, or from a remembered place, down to a leaf and adds the colour to its sums.
// It may push FLeaves over the limit by one; ScanRow then merges.
void TColorQuantizer::AddPixel(uint8_t R, uint8_t G, uint8_t B) {
    constexpr int Drop = 8 - PathLevel;
    // The index joins the top four bits of red, green and blue: (200, 100, 50) gives 12, 6 and 3,
    // so 12 * 256 + 6 * 16 + 3 = 3171.
    TPathStart& Start = FPathStarts[size_t((R >> Drop) << (2 * PathLevel) | (G >> Drop) << PathLevel | (B >> Drop))];
    const bool Known = Start.Generation == FGeneration;
    TOctreeNode* Node;
    int Level;
    if (Known) {
        Node = Start.Node;
        Level = Start.Level;
    } else {
        if (!FRoot) FRoot = NewNode(0);
        Node = FRoot;
        Level = 0;
    }
    for (;; ++Level) {
        // Recorded before the leaf test, so that a leaf above level 4 is remembered too. All
        // colours sharing this index take the same path down to level 4, so the place holds for
        // each of them.
        if (!Known && Level <= PathLevel && (Level == PathLevel || Node->Terminal)) Start = {Node, FGeneration, Level};
        if (Node->Terminal) {
            ++Node->PixelTotal;
            Node->RedTotal += R;
            Node->GreenTotal += G;
            Node->BlueTotal += B;
            return;
        }
        const int Shift = 7 - Level;
        // One bit of each channel picks the child, highest bit first: (200, 100, 50) goes to child
        // 4 at level 0 and child 6 at level 1.
        const int Index = (((R >> Shift) & 1) << 2) | (((G >> Shift) & 1) << 1) | ((B >> Shift) & 1);
        TOctreeNode*& Child = Node->Child[Index];
        // NewNode may add a chunk, but existing nodes do not move, so the reference Child stays
        // valid across the call.
        if (!Child) Child = NewNode(Level + 1);
        Node = Child;
    }
}

// Folds the children of one node at the deepest reducible level into the node, which becomes a
// leaf. Nothing reducible lies below that level, so all its children are leaves and their sums are
// complete.
void TColorQuantizer::MergeDeepest() {
    int Level = FLeafDepth - 1;
    while (Level > 0 && !FReducible[Level]) --Level;
    TOctreeNode* Node = FReducible[Level];
    if (!Node) return;
    FReducible[Level] = Node->NextInLevel;
    // A merge at level 4 or below keeps the level 4 node itself, so remembered places stay good.
    // When the counter wraps to 0, the value of an unused place, the table is cleared so that
    // stale places cannot look current.
    if (Level < PathLevel && ++FGeneration == 0) {
        std::fill(FPathStarts.get(), FPathStarts.get() + (size_t(1) << (3 * PathLevel)), TPathStart{});
        FGeneration = 1;
    }
    int Children = 0;
    for (TOctreeNode*& Child : Node->Child) {
        if (!Child) continue;
        Node->PixelTotal += Child->PixelTotal;
        Node->RedTotal += Child->RedTotal;
        Node->GreenTotal += Child->GreenTotal;
        Node->BlueTotal += Child->BlueTotal;
        FreeNode(Child);
        Child = nullptr;
        ++Children;
    }
    Node->Terminal = true;
    // The children go and one leaf comes: five children lower the count by 4, a single child
    // leaves it unchanged. That is why ScanRow repeats the merge in a loop.
    FLeaves -= Children - 1;
}

void TColorQuantizer::ScanRow(const uint8_t* Row, int Width) {
    const uint8_t* P = Row;
    for (int X = 0; X < Width; ++X, P += 3) {
        // Pixels are stored blue, green, red. Merging right after each pixel keeps the tree small
        // throughout the scan, but makes the result depend on pixel order.
        AddPixel(P[2], P[1], P[0]);
        while (FLeaves > FColorLimit) MergeDeepest();
    }
}

bool TColorQuantizer::ScanPixels(const uint8_t* Pixels, size_t Size, ptrdiff_t Stride, int Width, int Height) {
    if (Width < 0 || Height < 0) GIFError(SGifBadDimensions);
    if (Height == 0 || Width == 0) return true;
    const size_t RowBytes = size_t(Width) * 3;
    const size_t Step = size_t(Stride < 0 ? -Stride : Stride);
    // The last row needs no padding: two rows of 3 pixels at a stride of 12 need 12 + 9 = 21
    // bytes.
    if (Step < RowBytes || Size < Step * size_t(Height - 1) + RowBytes) GIFError(SGifBadDimensions);
    // With a negative stride the top row is the last in memory, and adding Stride then steps back
    // towards Pixels.
    const uint8_t* First = Stride < 0 ? Pixels + Step * size_t(Height - 1) : Pixels;
    for (int Y = 0; Y < Height; ++Y) ScanRow(First + Stride * ptrdiff_t(Y), Width);
    return true;
}

// The bitmap keeps its rows bottom-up, the top one last.
bool TColorQuantizer::ScanImage(TDIB& Reader, int Width, int Height) {
    TBitmap& Bitmap = Reader.Bitmap();
    // ScanPixels reads three bytes per pixel, so the bitmap must already be in 24 bits, as a
    // TDIBReader made with pf24bit leaves it.
    return ScanPixels(Bitmap.Bits_(), Bitmap.Stride() * size_t(Bitmap.Height()), -ptrdiff_t(Bitmap.Stride()), Width,
                      Height);
}

int TColorQuantizer::FillColorTable(TRGBQuad* Table, int Capacity) const {
    int Count = 0;
    // A generic lambda cannot name itself, so it receives itself as Self. Each leaf yields the
    // average of its pixels, rounded down; leaves beyond Capacity are dropped.
    auto Walk = [&](auto& Self, const TOctreeNode* Node) -> void {
        if (!Node) return;
        if (Node->Terminal) {
            if (Count >= Capacity) return;
            TRGBQuad& Q = Table[Count++];
            if (Node->PixelTotal == 0)
                Q = TRGBQuad{};
            else
                Q = TRGBQuad{uint8_t(Node->BlueTotal / Node->PixelTotal), uint8_t(Node->GreenTotal / Node->PixelTotal),
                             uint8_t(Node->RedTotal / Node->PixelTotal), 0};
            return;
        }
        for (const TOctreeNode* Child : Node->Child) Self(Self, Child);
    };
    Walk(Walk, FRoot);
    return Count;
}

// ---------------------------------------------------------------------------------------------
// Palettes

namespace {
HPALETTE MakePalette(TLogPalette Entries) { return std::make_shared<const TLogPalette>(std::move(Entries)); }
constexpr uint8_t PC_NOCOLLAPSE = 4;
}  // namespace

// Scans the reader's bitmap into an octree and lists its leaf colours as a palette. Entries for
// which the picture yields no leaf stay black.
HPALETTE BuildOctreePalette(TDIB& Reader, int ColorCount, int ColorBits, bool ReserveSystemColors) {
    const TLogPalette& Stock = StockDefaultPalette();
    int First = 0;
    TLogPalette Entries;
    if (ReserveSystemColors) {
        Entries.assign(256, TPaletteEntry{});
        // The first ten stock colours go to 0..9 and the next ten to 246..255, leaving 10..245 for
        // the 236 octree colours; the caller's ColorCount is then ignored.
        for (int I = 0; I < 10; ++I) {
            Entries[size_t(I)] = Stock[size_t(I)];
            Entries[size_t(246 + I)] = Stock[size_t(10 + I)];
        }
        First = 10;
        ColorCount = 236;
    } else
        Entries.assign(size_t(std::clamp(ColorCount, 0, 256)), TPaletteEntry{});
    TRGBQuad Table[256] = {};
    {
        TColorQuantizer Quantizer(ColorCount, ColorBits);
        TBitmap& Bitmap = Reader.Bitmap();
        Quantizer.ScanImage(Reader, Bitmap.Width(), Bitmap.Height());
        Quantizer.FillColorTable(Table, 256);
    }
    for (int I = 0; I < ColorCount && First + I < int(Entries.size()); ++I)
        Entries[size_t(First + I)] = TPaletteEntry{Table[I].rgbRed, Table[I].rgbGreen, Table[I].rgbBlue, 0};
    return MakePalette(std::move(Entries));
}

HPALETTE OctreePaletteOfBitmap(TBitmap& Bitmap, int ColorCount, int ColorBits, bool ReserveSystemColors) {
    TDIBReader Reader(Bitmap, pf24bit);
    return BuildOctreePalette(Reader, ColorCount, ColorBits, ReserveSystemColors);
}

// The nesting puts a colour at 36 * R + 6 * G + B, the index TNetscapeColorLookup computes: (255,
// 102, 0) is 5, 2, 0, so entry 192. The loop order must not change alone.
HPALETTE CubePalette() {
    TLogPalette P;
    for (int R = 0; R < 6; ++R)
        for (int G = 0; G < 6; ++G)
            for (int B = 0; B < 6; ++B) P.push_back(TPaletteEntry{uint8_t(51 * R), uint8_t(51 * G), uint8_t(51 * B), 0});
    return MakePalette(std::move(P));
}

HPALETTE MakeGrayPalette() {
    TLogPalette P;
    for (int I = 0; I < 256; ++I) P.push_back(TPaletteEntry{uint8_t(I), uint8_t(I), uint8_t(I), PC_NOCOLLAPSE});
    return MakePalette(std::move(P));
}

// Black must come first: TMonochromeLookup answers 0 for black and 1 for white.
HPALETTE MakeBlackWhitePalette() {
    return MakePalette({TPaletteEntry{0, 0, 0, PC_NOCOLLAPSE}, TPaletteEntry{255, 255, 255, PC_NOCOLLAPSE}});
}

HPALETTE MakeWindowsGrayPalette() {
    TLogPalette P;
    for (uint8_t V : {0, 128, 192, 255}) P.push_back(TPaletteEntry{V, V, V, PC_NOCOLLAPSE});
    return MakePalette(std::move(P));
}

HPALETTE MakeHalftonePalette() { return MakePalette(HalftonePalette()); }
HPALETTE MakeSystem20Palette() { return MakePalette(StockDefaultPalette()); }

// ---------------------------------------------------------------------------------------------
// Reduction

std::unique_ptr<TBitmap> ReduceBitmap(TBitmap& Source, uint8_t Method, uint8_t Diffusion,
                                      const HPALETTE& CustomPalette, int Depth) {
    auto Result = std::make_unique<TBitmap>();
    if (Method == crNone) {
        Result->Assign(Source);
        Result->SetPixelFormat(pf24bit);
        return Result;
    }
    // Converts Source in place, even when the method then turns out to be unusable.
    TDIBReader Reader(Source, pf24bit);
    if (Method > crCustomPalette) return Result;
    HPALETTE Palette;
    std::unique_ptr<TColorLookup> Lookup;
    // Three fixed palettes bring a lookup that computes the index directly; the others leave
    // Lookup empty and get the nearest-colour search below.
    switch (Method) {
        case crSystem20: Palette = MakeSystem20Palette(); break;
        case crHalftone256: Palette = MakeHalftonePalette(); break;
        case crWindowsGray4: Palette = MakeWindowsGrayPalette(); break;
        case crBlackWhite: Palette = MakeBlackWhitePalette(); Lookup = std::make_unique<TMonochromeLookup>(); break;
        case crGray256: Palette = MakeGrayPalette(); Lookup = std::make_unique<TGrayScaleLookup>(); break;
        case crWebSafe216: Palette = CubePalette(); Lookup = std::make_unique<TNetscapeColorLookup>(); break;
        // Depth is in bits per pixel: 8 allows 256 colours, 4 allows 16.
        case crOctree: Palette = BuildOctreePalette(Reader, 1 << Depth, 8, false); break;
        case crOctreeSystem20: Palette = OctreePaletteOfBitmap(Source, 256, 8, true); break;
        case crCustomPalette: Palette = CustomPalette; break;
    }
    if (!Lookup) Lookup = std::make_unique<TFastColorLookup>(Palette);
    // Catches a null or empty custom palette before an engine is built on it.
    if (Lookup->ColorCount == 0) return Result;
    const int Width = Source.Width(), Height = Source.Height();
    std::unique_ptr<TDitherEngine> Engine = CreateDitherEngine(Diffusion, Width, *Lookup);
    if (!Engine) return Result;
    // Created only once the engine exists, so that every earlier return hands back a bitmap that
    // is still empty.
    TDIBWriter Writer(*Result, pf8bit, Width, Height, Palette);
    for (int Y = 0; Y < Height; ++Y) Engine->DitherRow(Reader.RowPointer(Y), Writer.RowPointer(Y));
    return Result;
}

}  // namespace q
