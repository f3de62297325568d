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

namespace q {

inline constexpr const char* SInvalidIcon = "Image icône incorrecte";
inline constexpr const char* SChangeIconSize = "Impossible de modifier la taille d'une icône";

// Raises EInvalidGraphic "Image icône incorrecte"; every icon reader fails through it.
[[noreturn]] void InvalidIcon();

// One icon picture, top row first, four bytes a pixel: blue, green, red and a fourth byte that is
// either the alpha (alpha icons and PNG pictures) or 255 where the AND mask is clear, 0 where set.
struct TIconImage {
    int Width = 0;
    int Height = 0;
    bool HasAlpha = false;
    std::vector<uint8_t> Pixels;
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
TIconEntryInfo PeekIconDib(const uint8_t* Data, size_t Size);
TIconImage DecodeIconDib(const uint8_t* Data, size_t Size);
TIconEntryInfo PeekIconPng(const uint8_t* Data, size_t Size);
// Loads a PNG picture through the graphic class registered for "png"; refused without one.
std::unique_ptr<TGraphic> DecodeIconPng(const uint8_t* Data, size_t Size);

// The picture an icon keeps: decoded from a BMP, or a PNG graphic that draws itself.
struct TIconPicture {
    TIconImage Image;
    std::unique_ptr<TGraphic> Png;
};

// Reads an icon file: checks the whole directory, then decodes the entry with the most pixels,
// and among those the most bits per pixel.
TIconPicture ReadIconFile(const std::vector<uint8_t>& Bytes);

// Lays Image over R of Dest (stretched to R by nearest pixel): alpha pixels blend, masked pixels
// combine with the destination as the AND and XOR pair say (black over a set mask leaves it).
void DrawIconImage(const TIconImage& Image, TBitmap& Dest, const TRect& R);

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

private:
    std::vector<uint8_t> FBytes;
    TIconImage FImage;
    std::shared_ptr<TGraphic> FPng;  // the picture when it is a PNG; shared by assigned icons
};

}  // namespace q
