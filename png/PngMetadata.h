// The chunks that say how a PNG picture is to be shown rather than what its pixels are: the
// colour profile (iCCP), the pixel size (pHYs) and the EXIF block (eXIf), read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/PictureMetadata.h"
#include "png/PngImage.h"

namespace q {

inline constexpr TChunkName ctiCCP = ChunkName("iCCP");
inline constexpr TChunkName ctpHYs = ChunkName("pHYs");
inline constexpr TChunkName cteXIf = ChunkName("eXIf");

// The largest number a PNG field of four bytes may hold.
inline constexpr uint32_t PngLargestNumber = 0x7FFFFFFF;

// Pixels across and down per metre, or an aspect ratio only.
struct TPngPixelSize {
    uint32_t X = 0;
    uint32_t Y = 0;
    bool PerMetre = false;
};

// The profile of the first iCCP chunk, inflated; empty when there is none, it is damaged or it
// inflates past the picture's Limits().ColourProfile.
std::vector<uint8_t> PngColourProfile(const TPNGObject& Png);
// The first pHYs chunk, when it is whole.
std::optional<TPngPixelSize> PngPixelSize(const TPNGObject& Png);
// The payload of the first eXIf chunk; empty when there is none.
std::vector<uint8_t> PngExifBlock(const TPNGObject& Png);

// Add the chunk right after the header, where every reader looks for it before the palette and
// the image data; a picture without a header is left as it is. A pixel size over what PNG's
// numbers hold (PngLargestNumber) is written as the largest they hold.
void AddPngColourProfile(TPNGObject& Png, const std::vector<uint8_t>& Profile);
void AddPngPixelSize(TPNGObject& Png, const TPngPixelSize& Size);

// What the picture carries besides its pixels, as its tiles keep it: the EXIF orientation, the
// colour profile when it describes RGB pixels (which the working image always holds) and the
// resolution in pixels per metre.
TPictureMetadata PngPictureMetadata(const TPNGObject& Png);
// The metadata a tile keeps, added as PNG tiles carry them: the resolution per metre, then the
// profile, each right after the header, so that the profile comes first.
void AddPngPictureMetadata(TPNGObject& Png, const TPictureMetadata& Metadata);

}  // namespace q
