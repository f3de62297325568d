// The pixel limit check shared by every reader.
// Raised before any raster is allocated, so a lying header costs nothing.
#include "platform/Checked.h"

#include <string>

#include "platform/Exceptions.h"

namespace q {

std::string PictureTooLargeText(int64_t Width, int64_t Height, const TDecodeLimits& Limits) {
    return Format(SPictureTooLarge, {std::to_string(Width), std::to_string(Height), std::to_string(Limits.Pixels)});
}

void CheckPixelLimit(int64_t Width, int64_t Height, const TDecodeLimits& Limits) {
    if (!WithinPixelLimit(Width, Height, Limits)) throw EInvalidGraphic(PictureTooLargeText(Width, Height, Limits));
}

}  // namespace q
