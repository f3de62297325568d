// The icon graphic class (.ico): reads an icon directory, keeps its largest and deepest picture
// and draws it leaving the destination wherever the icon is transparent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/PixelBuffer.h"

namespace q {

inline constexpr TText SInvalidIcon{N_("Invalid icon picture")};
inline constexpr TText SChangeIconSize{N_("Cannot change the size of an icon")};

// Raises EInvalidGraphic SInvalidIcon; every icon reader fails through it.
[[noreturn]] void InvalidIcon();

// One icon picture stored as a BMP without file header, left where it is in the icon's bytes:
// a picture at the pixel limit would take a gigabyte decoded, so its rows are decoded as they are
// drawn. Offsets count from the start of the picture, which lies at Offset in the icon file.
struct TIconImage {
    int Width = 0;
    int Height = 0;
    int Bits = 0;
    bool HasAlpha = false;          // a 32-bit picture whose fourth bytes are not all 0
    size_t Offset = 0;
    std::vector<TRGBQuad> Table;    // 2^Bits entries for 1, 4 and 8 bits, black past the file's
    size_t ColorRows = 0;           // the bottom colour row; rows go up from there
    size_t Stride = 0;
    size_t MaskRows = 0;            // the bottom AND mask row, when HasMask
    size_t MaskStride = 0;
    bool HasMask = false;

    // Row Y (from the top) of the picture that starts at Picture, four bytes a pixel: blue, green,
    // red and a fourth byte that is either the alpha (alpha pictures) or 255 where the AND mask is
    // clear, 0 where set.
    void DecodeRow(const uint8_t* Picture, int Y, uint8_t* Out) const;
    // The bytes of the picture from its start to the end of colour row Y (from the top).
    size_t ColorRowEnd(int Y) const { return ColorRows + size_t(Height - Y) * Stride; }
};

// What an entry's own header says, used to pick the picture to keep.
struct TIconEntryInfo {
    int Width = 0;
    int Height = 0;
    int Bits = 0;
};

// The picture formats an icon entry may hold: a BMP without file header (colour rows then the
// AND mask) or a complete PNG file.
bool IsPngIconEntry(const uint8_t* Data, size_t Size);
// Each refuses a picture over the pixel limit of Limits.
TIconEntryInfo PeekIconDib(const uint8_t* Data, size_t Size, const TDecodeLimits& Limits = TDecodeLimits());
// Checks a picture whole and tells where its parts lie, without decoding its pixels.
TIconImage ReadIconDib(const uint8_t* Data, size_t Size, const TDecodeLimits& Limits = TDecodeLimits());
TIconEntryInfo PeekIconPng(const uint8_t* Data, size_t Size, const TDecodeLimits& Limits = TDecodeLimits());
// Loads a PNG picture through the graphic class registered for "png", within Limits; refused
// without one.
std::unique_ptr<TGraphic> DecodeIconPng(const uint8_t* Data, size_t Size, const TDecodeLimits& Limits = TDecodeLimits());

// The picture an icon keeps: a BMP found in its bytes, or a PNG graphic that draws itself.
struct TIconPicture {
    TIconImage Image;
    std::unique_ptr<TGraphic> Png;
};

// Reads an icon file: checks the whole directory, then reads the entry with the most pixels,
// and among those the most bits per pixel.
TIconPicture ReadIconFile(const uint8_t* Bytes, size_t Size, const TDecodeLimits& Limits = TDecodeLimits());

// Lays Image, whose file is File, over R of Dest (stretched to R by nearest pixel): alpha pixels
// blend, masked pixels combine with the destination as the AND and XOR pair say (black over a
// set mask leaves it).
void DrawIconImage(const TIconImage& Image, const uint8_t* File, TBitmap& Dest, const TRect& R);

class TIcon : public TGraphic {
    Q_GRAPHIC_CLASS(TIcon)
public:
    TIcon();

    void Assign(const TGraphic& Source) override;
    void Draw(TCanvas& Canvas, const TRect& R) override;
    bool GetEmpty() const override { return GetWidth() == 0 || GetHeight() == 0; }
    int GetHeight() const override { return FPng ? FPng->Height() : FImage.Height; }
    int GetWidth() const override { return FPng ? FPng->Width() : FImage.Width; }
    void SetHeight(int Value) override;
    void SetWidth(int Value) override;
    void LoadFromStream(TStream& Stream) override;
    // Writes the icon file as it was read.
    void SaveToStream(TStream& Stream) override;
    // A BMP picture is decoded straight into the working image, the file's rows handed back as
    // they are read; a PNG one is handed over by the PNG graphic when it alone holds it.
    std::unique_ptr<TBitmap> ReleaseWorkingBitmap() override;

private:
    TPixelBuffer FBytes;
    TIconImage FImage;
    std::shared_ptr<TGraphic> FPng;  // the picture when it is a PNG; shared by assigned icons
};

}  // namespace q
