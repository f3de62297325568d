// The pixel limit check shared by every reader.
// Raised before any raster is allocated, so a lying header costs nothing.
#include "platform/Checked.h"

#include <string>

#include "platform/Exceptions.h"

namespace q {

void CheckPixelLimit(int64_t Width, int64_t Height) {
    if (!WithinPixelLimit(Width, Height))
        throw EInvalidGraphic(Format(SPictureTooLarge, {std::to_string(Width), std::to_string(Height)}));
}

}  // namespace q
