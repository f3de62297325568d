// Tiles cut from a JPEG's compressed blocks: the picture's coefficients are read once, within the
// decode limits, and each tile is written from its own blocks, never decoded nor quantized again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/DecodeLimits.h"
#include "platform/Text.h"
#include "platform/Types.h"

namespace q {

inline constexpr TText SCropOffBlocks{
    N_("Tile of %d × %d at %d, %d does not lie on the %d × %d pixel blocks of the %d × %d JPEG picture")};

// What a cut by blocks needs from a file's header: the picture's size and its block (MCU), the
// unit every tile begins and ends on: 8 × 8 pixels for one component, else 8 times the largest
// sampling factors (16 × 16 for the usual 4:2:0).
struct TJpegBlockLayout {
    int Width = 0;
    int Height = 0;
    int BlockWidth = 8;
    int BlockHeight = 8;
};

// Reads the header alone, as the decoder does; raises EJPEG for a file libjpeg refuses and
// EInvalidGraphic for a size over the pixel limit of Limits.
TJpegBlockLayout ReadJpegBlockLayout(const std::vector<uint8_t>& Bytes, const TDecodeLimits& Limits);

// The coefficients of a whole picture, read as the decoder reads a file (libjpeg's memory and the
// scans of a progressive file within Limits, warnings such as a file cut short read past), from
// which tiles are written. Bytes must outlive the cropper. Raises EJPEG or, past libjpeg's
// memory limit, std::bad_alloc.
class TJpegCropper {
public:
    TJpegCropper(const std::vector<uint8_t>& Bytes, const TDecodeLimits& Limits);
    ~TJpegCropper();
    TJpegCropper(const TJpegCropper&) = delete;
    TJpegCropper& operator=(const TJpegCropper&) = delete;

    const TJpegBlockLayout& Layout() const;
    // What the damage the read went on past did to the picture (a file cut short leaves its
    // missing blocks grey); NoNotice when it read whole.
    TText Notice() const;
    // A baseline JPEG file of the tile Tile, whose sides lie on whole blocks within the picture,
    // with the picture's quantization tables, colour space, sampling and JFIF density, and no
    // other marker. Raises EInvalidGraphicOperation for a rectangle off the blocks.
    std::vector<uint8_t> Crop(const TRect& Tile) const;

private:
    struct TState;
    std::unique_ptr<TState> F;
};

}  // namespace q
