// Turning the working image upright as its EXIF orientation says, before it is fitted and cut.
// Mirrors and the half turn work in place; the others need one bitmap of exchanged sides.
#pragma once

#include <memory>

#include "platform/Bitmap.h"
#include "platform/PictureMetadata.h"

namespace q {

// The 24-bit Working shown as Orientation says: the same bitmap for Upright and the in-place
// mirrors and half turn, a new one (the given one freed) for the rest.
std::unique_ptr<TBitmap> OrientWorkingImage(std::unique_ptr<TBitmap> Working, TOrientation Orientation);

}  // namespace q
