// The metadata of a loaded picture, taken from the class that read it; only RGB profiles are
// kept, since tiles always hold RGB pixels.
#include "formats/Metadata.h"

#include <algorithm>

#include "jpeg/Jpeg.h"
#include "png/PngImage.h"
#include "png/PngMetadata.h"

namespace q {

namespace {

// Chooses how to collect metadata by the graphic's class, then passes JPEG and PNG results through
// one profile filter. For a PNG the Exif values come first and the picture's own profile and pixel
// size are laid over them.
constexpr size_t ProfileColourSpaceAt = 16;
constexpr char RgbColourSpace[4] = {'R', 'G', 'B', ' '};

TPictureMetadata PngMetadata(const TPNGObject& Png) {
    const std::vector<uint8_t> Exif = PngExifBlock(Png);
    TPictureMetadata Metadata = ReadExif(Exif.data(), Exif.size());
    Metadata.IccProfile = PngColourProfile(Png);
    // A size without a metre unit is passed over, leaving whatever resolution the Exif block gave.
    if (const auto Size = PngPixelSize(Png); Size && Size->PerMetre)
        Metadata.Resolution = {TResolutionUnit::PerMetre, Size->X, Size->Y};
    return Metadata;
}

TPictureMetadata WithRgbProfileOnly(TPictureMetadata Metadata) {
    const std::vector<uint8_t>& P = Metadata.IccProfile;
    // The length test comes first, as the comparison reads bytes 16 to 19; a profile under 20
    // bytes is dropped like one of another colour space.
    if (P.size() < ProfileColourSpaceAt + sizeof RgbColourSpace ||
        !std::equal(RgbColourSpace, RgbColourSpace + sizeof RgbColourSpace, P.begin() + ProfileColourSpaceAt))
        Metadata.IccProfile.clear();
    return Metadata;
}

}  // namespace

TPictureMetadata PictureMetadataOf(const TGraphic& Graphic) {
    if (Graphic.InheritsFrom(TJPEGImage::StaticClass()))
        return WithRgbProfileOnly(ReadJpegMetadata(static_cast<const TJPEGImage&>(Graphic).Data()));
    if (Graphic.InheritsFrom(TPNGObject::StaticClass()))
        return WithRgbProfileOnly(PngMetadata(static_cast<const TPNGObject&>(Graphic)));
    return {};
}

}  // namespace q
