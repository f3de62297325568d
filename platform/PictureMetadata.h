// What a picture carries besides its pixels (the EXIF orientation it is shown with, its colour
// profile, its resolution) and the EXIF reader, shared by the JPEG and PNG readers and the tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace q {

// The eight EXIF orientations: how the stored pixels are turned to be shown upright.
enum class TOrientation : uint8_t {
    Upright = 1,
    MirroredAcross = 2,  // mirrored left to right
    UpsideDown = 3,
    MirroredDown = 4,    // mirrored top to bottom
    Transposed = 5,      // mirrored along the main diagonal
    TurnedRight = 6,     // shown turned a quarter clockwise
    Transversed = 7,     // mirrored along the other diagonal
    TurnedLeft = 8,      // shown turned a quarter anticlockwise
};

// Whether showing a picture of this orientation exchanges its width and height.
inline bool SwapsSides(TOrientation O) { return uint8_t(O) >= uint8_t(TOrientation::Transposed); }

enum class TResolutionUnit : uint8_t { PerInch, PerCentimetre, PerMetre };

// Pixels per unit, across and down; only physical units are kept (a bare aspect ratio says
// nothing a tile needs).
struct TResolution {
    TResolutionUnit Unit = TResolutionUnit::PerInch;
    uint32_t X = 0;
    uint32_t Y = 0;
    bool Known() const { return X > 0 && Y > 0; }
    // The same resolution in pixels per metre (PNG) and per inch (JPEG), rounded, and held at the
    // largest the field takes (32 bits, 16 for JPEG) rather than wrapped; JPEG keeps per
    // centimetre as it is, so only metres are turned into inches.
    TResolution PerMetre() const;
    TResolution ForJpeg() const;
    // Across and down exchanged, for a picture shown turned a quarter.
    TResolution Swapped() const { return {Unit, Y, X}; }
    bool operator==(const TResolution&) const = default;
};

struct TPictureMetadata {
    TOrientation Orientation = TOrientation::Upright;
    std::vector<uint8_t> IccProfile;  // empty when the picture carries none
    TResolution Resolution;
    bool operator==(const TPictureMetadata&) const = default;
};

// The orientation and resolution recorded in an EXIF block (a TIFF header and its first
// directory, as JPEG's APP1 carries it after "Exif\0\0" and PNG's eXIf whole): Upright and no
// resolution when it has none, a value out of range, or is damaged before the field is read.
TPictureMetadata ReadExif(const uint8_t* Data, size_t Size);

}  // namespace q
