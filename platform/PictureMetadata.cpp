// A picture's resolution in the units each tile format writes: pixels per metre for PNG, per
// inch or per centimetre for JPEG.
#include "platform/PictureMetadata.h"

#include <algorithm>
#include <cmath>

namespace q {

namespace {

constexpr double MetresPerInch = 0.0254;
constexpr uint32_t CentimetresPerMetre = 100;

uint32_t Rounded(double Value, uint32_t Max) { return uint32_t(std::clamp(std::lround(Value), 1L, long(Max))); }

}  // namespace

TResolution TResolution::PerMetre() const {
    switch (Unit) {
        case TResolutionUnit::PerInch:
            return {TResolutionUnit::PerMetre, Rounded(X / MetresPerInch, UINT32_MAX), Rounded(Y / MetresPerInch, UINT32_MAX)};
        case TResolutionUnit::PerCentimetre:
            return {TResolutionUnit::PerMetre, Rounded(X * double(CentimetresPerMetre), UINT32_MAX),
                    Rounded(Y * double(CentimetresPerMetre), UINT32_MAX)};
        case TResolutionUnit::PerMetre:
            break;
    }
    return *this;
}

TResolution TResolution::ForJpeg() const {
    if (Unit != TResolutionUnit::PerMetre) return *this;
    return {TResolutionUnit::PerInch, Rounded(X * MetresPerInch, UINT16_MAX), Rounded(Y * MetresPerInch, UINT16_MAX)};
}

}  // namespace q
