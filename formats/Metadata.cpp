// The metadata of a loaded picture, taken from the class that read it, and the resolution in
// the units each tile format writes.
#include "formats/Metadata.h"

#include <algorithm>
#include <cmath>

#include "formats/Jpeg.h"
#include "png/PngImage.h"
#include "png/PngMetadata.h"

namespace q {

namespace {

constexpr double MetresPerInch = 0.0254;
constexpr size_t ProfileColourSpaceAt = 16;
constexpr char RgbColourSpace[4] = {'R', 'G', 'B', ' '};
constexpr uint32_t CentimetresPerMetre = 100;

uint32_t Rounded(double Value, uint32_t Max) { return uint32_t(std::clamp(std::lround(Value), 1L, long(Max))); }

TPictureMetadata PngMetadata(const TPNGObject& Png) {
    const std::vector<uint8_t> Exif = PngExifBlock(Png);
    TPictureMetadata Metadata = ReadExif(Exif.data(), Exif.size());
    Metadata.IccProfile = PngColourProfile(Png);
    if (const auto Size = PngPixelSize(Png); Size && Size->PerMetre)
        Metadata.Resolution = {TResolutionUnit::PerMetre, Size->X, Size->Y};
    return Metadata;
}

TPictureMetadata WithRgbProfileOnly(TPictureMetadata Metadata) {
    const std::vector<uint8_t>& P = Metadata.IccProfile;
    if (P.size() < ProfileColourSpaceAt + sizeof RgbColourSpace ||
        !std::equal(RgbColourSpace, RgbColourSpace + sizeof RgbColourSpace, P.begin() + ProfileColourSpaceAt))
        Metadata.IccProfile.clear();
    return Metadata;
}

}  // namespace

TResolution TResolution::PerMetre() const {
    switch (Unit) {
        case TResolutionUnit::PerInch:
            return {TResolutionUnit::PerMetre, Rounded(X / MetresPerInch, UINT32_MAX), Rounded(Y / MetresPerInch, UINT32_MAX)};
        case TResolutionUnit::PerCentimetre:
            return {TResolutionUnit::PerMetre, X * CentimetresPerMetre, Y * CentimetresPerMetre};
        case TResolutionUnit::PerMetre:
            break;
    }
    return *this;
}

TResolution TResolution::ForJpeg() const {
    if (Unit != TResolutionUnit::PerMetre) return *this;
    return {TResolutionUnit::PerInch, Rounded(X * MetresPerInch, UINT16_MAX), Rounded(Y * MetresPerInch, UINT16_MAX)};
}

TPictureMetadata PictureMetadataOf(const TGraphic& Graphic) {
    if (Graphic.InheritsFrom(TJPEGImage::StaticClass()))
        return WithRgbProfileOnly(ReadJpegMetadata(static_cast<const TJPEGImage&>(Graphic).Data()));
    if (Graphic.InheritsFrom(TPNGObject::StaticClass()))
        return WithRgbProfileOnly(PngMetadata(static_cast<const TPNGObject&>(Graphic)));
    return {};
}

}  // namespace q
