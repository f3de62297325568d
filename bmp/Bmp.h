// The BMP reader and writer, which every bitmap loads and saves with.
#pragma once

#include "platform/Bitmap.h"
#include "platform/Stream.h"

namespace q {

// Replaces Bitmap by the BMP picture at the stream's position, in the file's own pixel format,
// without announcing the change; an empty stream gives an empty 24-bit bitmap.
void ReadBmp(TBitmap& Bitmap, TStream& Stream);
// Writes nothing for an empty bitmap.
void WriteBmp(const TBitmap& Bitmap, TStream& Stream);

}  // namespace q
