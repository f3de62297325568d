// Decoding GIF image data held in memory into colour indices, apart from the object tree: the
// caller hands the data sub-blocks and a pixel buffer, and is told how much of the data was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace q {

// Told each warning of a decode: data cut short, or codes wanted past the end of the data.
using TLZWWarning = std::function<void(const char* Text)>;

// Above this the code table could not hold its first codes.
inline constexpr int MaxLZWMinCodeSize = 11;

// Decodes the data sub-blocks at Data (the bytes after the minimum code size, through their
// terminator) into the Width x Height indices at Pixels, rows in interlace pass order when
// RowsInterlaced; pixels the data never reaches keep what they held. With no Pixels the data is
// read through and nothing kept. Raises SGifBadData for a code size above MaxLZWMinCodeSize and
// SGifBadDimensions when PixelsSize is short of Width x Height. Answers the bytes of Data read.
size_t DecodeLZW(int MinCodeSize, const uint8_t* Data, size_t Size, uint8_t* Pixels, size_t PixelsSize, int Width,
                 int Height, bool RowsInterlaced, const TLZWWarning& Warn);

}  // namespace q
