// Reducing a true-colour bitmap to at most 256 colours: octree and fixed palettes, the colour
// lookups that map a colour to a palette index, and row access to the bitmaps involved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gif/GIFErrors.h"
#include "gif/GIFReduction.h"
#include "platform/Bitmap.h"

namespace q {

inline constexpr TText SGifRowOutOfRange{N_("Row index out of range")};

enum TLookupKind { lkFast, lkNetscape, lkGrayScale, lkMonochrome };

class TColorLookup {
public:
    explicit TColorLookup(TLookupKind Kind) : Kind(Kind) {}
    virtual ~TColorLookup() = default;
    // The palette index for a colour; its colour comes back in R, G, B.
    virtual uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) = 0;

    // 0 when the lookup is unusable.
    int ColorCount = 0;
    // Lets row loops call the concrete class without a virtual call per pixel.
    const TLookupKind Kind;
};

// Nearest colour by the sum of absolute differences, searched once per 15-bit colour bucket.
class TFastColorLookup final : public TColorLookup {
public:
    explicit TFastColorLookup(const HPALETTE& Palette);
    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override {
        return Match(Red, Green, Blue, R, G, B);
    }
    uint8_t Match(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
        const int Key = ((Blue & 0xF8) << 7) | ((Green & 0xF8) << 2) | (Red >> 3);
        int Index = FBucketCache[size_t(Key)];
        if (Index < 0) Index = FBucketCache[size_t(Key)] = int16_t(Search(Red, Green, Blue));
        const TPaletteEntry& E = FEntries[size_t(Index)];
        R = E.peRed;
        G = E.peGreen;
        B = E.peBlue;
        return uint8_t(Index);
    }

private:
    int Search(uint8_t Red, uint8_t Green, uint8_t Blue) const;
    std::array<TPaletteEntry, 256> FEntries{};
    // The palette's channels apart, in palette order, for a search over vector lanes.
    std::array<int16_t, 256> FReds{}, FGreens{}, FBlues{};
    std::unique_ptr<int16_t[]> FBucketCache;
};

// The 216-colour cube in steps of 51.
class TNetscapeColorLookup final : public TColorLookup {
public:
    TNetscapeColorLookup() : TColorLookup(lkNetscape) { ColorCount = 216; }
    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override {
        return Match(Red, Green, Blue, R, G, B);
    }
    static uint8_t Match(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
        const int LR = (Red + 3) / 51, LG = (Green + 3) / 51, LB = (Blue + 3) / 51;
        R = uint8_t(51 * LR);
        G = uint8_t(51 * LG);
        B = uint8_t(51 * LB);
        return uint8_t(36 * LR + 6 * LG + LB);
    }
};

class TGrayScaleLookup final : public TColorLookup {
public:
    TGrayScaleLookup() : TColorLookup(lkGrayScale) { ColorCount = 256; }
    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override {
        return Match(Red, Green, Blue, R, G, B);
    }
    static uint8_t Match(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
        const uint8_t Gray = uint8_t((77 * Red + 150 * Green + 29 * Blue) >> 8);
        R = G = B = Gray;
        return Gray;
    }
};

class TMonochromeLookup final : public TColorLookup {
public:
    TMonochromeLookup() : TColorLookup(lkMonochrome) { ColorCount = 2; }
    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override {
        return Match(Red, Green, Blue, R, G, B);
    }
    static uint8_t Match(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
        const bool White = 77 * Red + 150 * Green + 29 * Blue > 32512;
        R = G = B = White ? 255 : 0;
        return White ? 1 : 0;
    }
};

// Calls F with the lookup as its concrete class, so that the row loops inline the match.
template <class F>
void WithConcreteLookup(TColorLookup& Lookup, F&& Body) {
    switch (Lookup.Kind) {
        case lkFast: Body(static_cast<TFastColorLookup&>(Lookup)); return;
        case lkNetscape: Body(static_cast<TNetscapeColorLookup&>(Lookup)); return;
        case lkGrayScale: Body(static_cast<TGrayScaleLookup&>(Lookup)); return;
        case lkMonochrome: Body(static_cast<TMonochromeLookup&>(Lookup)); return;
    }
}

// Row access to a bitmap in a given pixel format.
class TDIB {
public:
    TDIB(TBitmap& Bitmap, TPixelFormat Format) : FBitmap(Bitmap), FPixelFormat(Format) {}
    virtual ~TDIB() = default;
    virtual uint8_t* RowPointer(int Row) = 0;
    TBitmap& Bitmap() { return FBitmap; }

protected:
    TBitmap& FBitmap;
    TPixelFormat FPixelFormat;
};

// Converts the bitmap to the format in place, then hands out its rows from the top.
class TDIBReader : public TDIB {
public:
    TDIBReader(TBitmap& Bitmap, TPixelFormat Format);
    uint8_t* RowPointer(int Row) override { return FBitmap.ScanLine(Row); }
};

// Makes the bitmap a new 8- or 24-bit picture of the given size; for 8 bits its colour table is
// the palette padded with black to 256 entries.
class TDIBWriter : public TDIB {
public:
    TDIBWriter(TBitmap& Bitmap, TPixelFormat Format, int Width, int Height, const HPALETTE& Palette);
    uint8_t* RowPointer(int Row) override;

private:
    int FHeight;
};

struct TOctreeNode {
    bool Terminal = false;
    // Sums are kept in 64 bits: a large picture of one light colour overflows 32.
    int64_t PixelTotal = 0;
    int64_t RedTotal = 0;
    int64_t GreenTotal = 0;
    int64_t BlueTotal = 0;
    TOctreeNode* NextInLevel = nullptr;
    TOctreeNode* Child[8] = {};
};

class TColorQuantizer {
public:
    TColorQuantizer(int ColorLimit, int LeafDepth);
    ~TColorQuantizer();
    TColorQuantizer(const TColorQuantizer&) = delete;
    TColorQuantizer& operator=(const TColorQuantizer&) = delete;

    // Adds Height rows of Width blue-green-red triplets held in the Size bytes at Pixels, row
    // Y + 1 starting Stride bytes after row Y (a negative Stride keeps the top row last, as
    // bottom-up bitmaps do); raises SGifBadDimensions when the rows do not fit in Size bytes.
    bool ScanPixels(const uint8_t* Pixels, size_t Size, ptrdiff_t Stride, int Width, int Height);
    // The rows of the reader's bitmap.
    bool ScanImage(TDIB& Reader, int Width, int Height);
    // Appends the leaf colours in tree order (blue, green, red, 0); answers how many.
    int FillColorTable(TRGBQuad* Table, int Capacity) const;
    int Leaves() const { return FLeaves; }

private:
    void ScanRow(const uint8_t* Row, int Width);
    void AddPixel(uint8_t R, uint8_t G, uint8_t B);
    void MergeDeepest();
    TOctreeNode* NewNode(int Level);
    void FreeNode(TOctreeNode* Node);

    // Where the walk of each colour's top four bits last stood at level 4 (or ended above it),
    // so that a pixel starts there instead of at the root. A merge above level 4 frees nodes
    // such a place may point at: it starts a new generation, and older places are walked anew.
    static constexpr int PathLevel = 4;
    struct TPathStart {
        TOctreeNode* Node = nullptr;
        uint32_t Generation = 0;
        int Level = 0;
    };

    TOctreeNode* FRoot = nullptr;
    int FLeaves = 0;
    std::unique_ptr<TPathStart[]> FPathStarts;
    uint32_t FGeneration = 1;
    TOctreeNode* FReducible[8] = {};
    int FColorLimit;
    int FLeafDepth;
    // Nodes come from a pool, so that the scan allocates nothing per pixel.
    std::vector<std::unique_ptr<TOctreeNode[]>> FChunks;
    TOctreeNode* FFreeNodes = nullptr;
};

HPALETTE BuildOctreePalette(TDIB& Reader, int ColorCount, int ColorBits, bool ReserveSystemColors);
HPALETTE OctreePaletteOfBitmap(TBitmap& Bitmap, int ColorCount, int ColorBits, bool ReserveSystemColors);
HPALETTE CubePalette();
HPALETTE MakeGrayPalette();
HPALETTE MakeBlackWhitePalette();
HPALETTE MakeWindowsGrayPalette();
HPALETTE MakeHalftonePalette();
HPALETTE MakeSystem20Palette();

// A new bitmap: 8 bits with the method's palette, a 24-bit copy for crNone, or an empty bitmap
// when the method, the diffusion mode or the palette is unusable. Source ends up in 24 bits.
std::unique_ptr<TBitmap> ReduceBitmap(TBitmap& Source, uint8_t Method, uint8_t Diffusion,
                                      const HPALETTE& CustomPalette, int Depth);

}  // namespace q
