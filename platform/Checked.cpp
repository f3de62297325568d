// The pixel limit check shared by every reader.
// Raised before any raster is allocated, so a lying header costs nothing.
#include "platform/Checked.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/Exceptions.h"

namespace q {

namespace {

// Refuses pictures over the pixel limit with a readable message. The dimensions are tested first
// and the text is built only on failure, using the memory wording when the limits give a reason
// and both dimensions are positive. Format takes text arguments only, so numbers are converted
// beforehand.
inline constexpr TText SGibibytes{N_("%s GB")};
// The units and the tenths of a size in gigabytes: "1.5 GB".
inline constexpr TText SGibibytesAndTenths{N_("%s.%s GB")};
inline constexpr TText SMebibytes{N_("%s MB")};

}  // namespace

std::string ByteSizeText(uint64_t Bytes) {
    constexpr uint64_t Mebi = uint64_t(1) << 20, Gibi = uint64_t(1) << 30;
    // Adding half a unit rounds to the nearest: 10.5 GB is shown as 11 GB.
    if (Bytes >= 10 * Gibi) return Format(SGibibytes, {std::to_string((Bytes + Gibi / 2) / Gibi)});
    if (Bytes >= Gibi) {
        // Bytes is below 10 Gibi here, so the multiplication cannot overflow. Values just under
        // that bound round to 100 tenths, shown as 10.0 GB.
        const uint64_t Tenths = (Bytes * 10 + Gibi / 2) / Gibi;
        return Format(SGibibytesAndTenths, {std::to_string(Tenths / 10), std::to_string(Tenths % 10)});
    }
    // Small sizes, zero included, are shown as 1 MB rather than 0 MB.
    return Format(SMebibytes, {std::to_string(std::max<uint64_t>(1, (Bytes + Mebi / 2) / Mebi))});
}

std::string PictureTooLargeText(int64_t Width, int64_t Height, const TDecodeLimits& Limits) {
    if (!Limits.WhyWhole.empty() && Width > 0 && Height > 0) {
        uint64_t Pixels, Needed;
        // A size too big for 64 bits is reported as the largest value instead of a wrapped, small
        // one.
        if (__builtin_mul_overflow(uint64_t(Width), uint64_t(Height), &Pixels) ||
            __builtin_mul_overflow(Pixels, WholePictureBytesPerPixel, &Needed))
            Needed = std::numeric_limits<uint64_t>::max();
        return Format(SPictureTooLargeWhole, {Limits.WhyWhole, std::to_string(Width), std::to_string(Height),
                                              ByteSizeText(Needed),
                                              ByteSizeText(Limits.Pixels * WholePictureBytesPerPixel)});
    }
    return Format(SPictureTooLarge, {std::to_string(Width), std::to_string(Height), std::to_string(Limits.Pixels)});
}

void CheckPixelLimit(int64_t Width, int64_t Height, const TDecodeLimits& Limits) {
    if (!WithinPixelLimit(Width, Height, Limits)) throw EInvalidGraphic(PictureTooLargeText(Width, Height, Limits));
}

}  // namespace q
