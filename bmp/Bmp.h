// The BMP reader and writer, which every bitmap loads and saves with, and the pieces that read a
// BMP picture a band of rows at a time and write a 24-bit one as its rows arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "platform/DecodeLimits.h"
#include "platform/RowReader.h"
#include "platform/Stream.h"

namespace q {

// Replaces Bitmap by the BMP picture at the stream's position, in the file's own pixel format,
// without announcing the change; an empty stream gives an empty 24-bit bitmap.
void ReadBmp(TBitmap& Bitmap, TStream& Stream);
// Writes nothing for an empty bitmap.
void WriteBmp(const TBitmap& Bitmap, TStream& Stream);

// The uncompressed BMP picture at the stream's position read from the top a band of rows at a
// time, bottom-up files by seeking back to each band: the rows loading the whole picture gives.
// Null when it cannot be read so, WhyNot then saying why ("the picture is compressed"), or left
// empty for a file to be read whole the usual way (an empty one). The picture's area is not
// held to Limits.Pixels, its sides are to Limits.Side; a malformed header raises as ReadBmp does.
std::unique_ptr<TRowReader> OpenBmpRows(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot);

// A Width x Height 24-bit BMP written as its rows arrive, top row first: the bytes WriteBmp
// writes for such a bitmap. The header goes out at once and each row at its own offset (the
// file is bottom-up), so Stream must outlive the writer and be seekable while written; after
// Finish the stream stands at the end of the file. A picture of width or height 0 writes nothing.
class TBmpRowWriter {
public:
    TBmpRowWriter(TStream& Stream, int Width, int Height);
    // Count rows, each 3 x Width bytes of blue, green, red, the next Stride bytes further on
    // (negative in a bottom-up bitmap).
    void AddRows(const uint8_t* First, ptrdiff_t Stride, int Count);
    // Leaves the stream at the end of the file once every row has been added.
    void Finish();

private:
    friend void WriteBmp(const TBitmap& Bitmap, TStream& Stream);
    struct TLayout;
    // The layout WriteBmp gives a bitmap of any pixel format.
    static TLayout LayoutOf(const TBitmap& Bitmap);
    TBmpRowWriter(TStream& Stream, int Width, int Height, const TLayout& Layout);

    TStream& FStream;
    int FWidth;
    int FHeight;
    int FNext = 0;            // rows added
    int64_t FPixels = 0;      // where the bottom row starts
    int64_t FEnd = 0;         // where the file ends
    size_t FFileStride = 0;
    size_t FUsed = 0;         // bytes of a row that hold pixels
    uint8_t FTailMask = 0xFF; // bits of the last used byte that belong to the row's pixels
};

}  // namespace q
