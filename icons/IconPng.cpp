// Icon entries that hold a complete PNG file (the large pictures of modern icons), loaded and
// drawn by the PNG graphic class; without one registered such icons are refused.
#include <cstring>

#include "formats/Picture.h"
#include "icons/Icon.h"
#include "platform/ByteReader.h"
#include "platform/Checked.h"
#include "platform/Stream.h"

namespace q {

namespace {
// Tells PNG icon entries from the others by their first eight bytes, reads size and depth from the
// header chunk alone, and decodes an entry through the graphic class registered for "png".
// ReadIconFile peeks at each entry but decodes just the one it picks.
constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t ChunkIHDR = 0x49484452;
}  // namespace

bool IsPngIconEntry(const uint8_t* Data, size_t Size) {
    return Size >= sizeof PngSignature && std::memcmp(Data, PngSignature, sizeof PngSignature) == 0;
}

TIconEntryInfo PeekIconPng(const uint8_t* Data, size_t Size, const TDecodeLimits& Limits) {
    TByteReader R(Data, Size, InvalidIcon);
    R.Skip(sizeof PngSignature);
    R.Skip(4);  // chunk length
    if (R.U32BE() != ChunkIHDR) InvalidIcon();
    const uint32_t Width = R.U32BE();
    const uint32_t Height = R.U32BE();
    const uint8_t Depth = R.U8();
    const uint8_t ColorType = R.U8();
    // Sides past 2^31 - 1 would not fit the int fields returned below.
    if (Width == 0 || Height == 0 || Width > 0x7FFFFFFF || Height > 0x7FFFFFFF) InvalidIcon();
    CheckPixelLimit(Width, Height, Limits);
    // Channels per pixel by PNG colour type: type 6 (RGBA) at depth 8 gives 4 * 8 = 32 bits. A
    // type with no channels gives 0 bits and so loses a tie on area.
    static constexpr int Channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const int PerPixel = ColorType < 7 ? Channels[ColorType] : 0;
    return {int(Width), int(Height), Depth * PerPixel};
}

std::unique_ptr<TGraphic> DecodeIconPng(const uint8_t* Data, size_t Size, const TDecodeLimits& Limits) {
    const TGraphicClass PngClass = GetFileFormats().FindExt("png");
    if (!PngClass || !PngClass->Create) InvalidIcon();
    std::unique_ptr<TGraphic> Png = PngClass->Create();
    Png->SetLimits(Limits);
    TMemoryStream Stream(std::vector<uint8_t>(Data, Data + Size));
    // Whatever Exception the PNG class raises, the caller sees an invalid icon.
    try {
        Png->LoadFromStream(Stream);
    } catch (const Exception&) {
        InvalidIcon();
    }
    if (Png->Empty()) InvalidIcon();
    return Png;
}

}  // namespace q
