// What the BMP reader, the row reader and the writers share: the parsed headers, their checks
// and the bit-field channels, so that a picture read whole or by rows is read one way.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/DecodeLimits.h"
#include "platform/Stream.h"
#include "platform/Types.h"

namespace q::bmp {

inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_RLE8 = 1;
inline constexpr uint32_t BI_RLE4 = 2;
inline constexpr uint32_t BI_BITFIELDS = 3;

inline constexpr uint32_t Masks555[3] = {0x7C00, 0x03E0, 0x001F};
inline constexpr uint32_t Masks565[3] = {0xF800, 0x07E0, 0x001F};
inline constexpr uint32_t Masks888[3] = {0xFF0000, 0x00FF00, 0x0000FF};

// Every refusal of a malformed file goes through here; a stream that ends inside the headers
// raises the stream's own SReadError from its exact reads.
[[noreturn]] void InvalidBitmap();

struct TBmpHeader {
    uint32_t OffBits = 0;  // where the pixels start, from the start of the file header
    uint32_t Size = 0;
    int64_t Width = 0;
    int64_t Height = 0;  // absolute value; TopDown tells the row order
    bool TopDown = false;
    uint16_t Planes = 0;
    uint16_t BitCount = 0;
    uint32_t Compression = BI_RGB;
    uint32_t SizeImage = 0;
    uint32_t ClrUsed = 0;
    uint32_t Masks[3] = {0, 0, 0};
};

// The stride of a file row: whole 32-bit words.
inline uint64_t FileStride(int64_t Width, int Bits) { return (uint64_t(Width) * uint64_t(Bits) + 31) / 32 * 4; }

// Whether Count bytes of rows, from the first in the file, hold every pixel of the picture: only
// the padding after the last row may be missing.
inline bool HoldsEveryPixel(const TBmpHeader& H, uint64_t Count) {
    if (H.Width <= 0 || H.Height <= 0) return true;
    const uint64_t Stride = FileStride(H.Width, H.BitCount);
    const uint64_t LastRow = (uint64_t(H.Width) * uint64_t(H.BitCount) + 7) / 8;
    // Rows before the last are whole in Count exactly when Count reaches past them.
    const uint64_t Before = uint64_t(H.Height - 1);
    if (Before > 0 && Stride > (UINT64_MAX - LastRow) / Before) return false;
    return Count >= Before * Stride + LastRow;
}

// Everything from the signature to the colour table, the stream left at the pixels: the header
// checked for what no raster can be made of, then handed to CheckSize (the picture's size is the
// caller's to judge, before anything else is read); the masks of a 40-byte bit-field header read,
// the colour table cut to the depth, and the stream moved to the offset the file gives when it
// points past the table and inside the file.
struct TBmpLayout {
    TBmpHeader Header;
    std::vector<TRGBQuad> Table;
};
TBmpLayout ReadLayout(TStream& Stream, const std::function<void(const TBmpHeader&)>& CheckSize);

// One colour channel of a bit-field pixel: the masked bits, cut or widened to 8 bits.
class TChannel {
public:
    explicit TChannel(uint32_t Mask)
        : FMask(Mask),
          FShift(Mask ? std::countr_zero(Mask) : 0),
          FBits(Mask ? 32 - std::countl_zero(Mask) - FShift : 0) {}
    uint8_t operator()(uint32_t Pixel) const {
        if (FBits == 0) return 0;
        const uint32_t V = (Pixel & FMask) >> FShift;
        if (FBits >= 8) return uint8_t(V >> (FBits - 8));
        // Short channels repeat their bits downwards, as the bitmap widens its 5- and 6-bit ones.
        uint32_t Wide = 0;
        for (int Pos = 8 - FBits; Pos > -FBits; Pos -= FBits) Wide |= Pos >= 0 ? V << Pos : V >> -Pos;
        return uint8_t(Wide);
    }

private:
    uint32_t FMask;
    int FShift;
    int FBits;
};

// Turns Width pixels of 16 or 32 bits into 24-bit blue, green, red through Masks (red, green,
// blue).
void ConvertBitFieldRow(const uint32_t (&Masks)[3], int BitCount, int64_t Width, const uint8_t* Src, uint8_t* Dest);

}  // namespace q::bmp
