// Turning the working image upright. The quarter turns and diagonal mirrors walk the picture in
// square blocks, so that reading columns of a large picture does not leave the cache each pixel.
#include "tiles/Orientation.h"

#include <algorithm>
#include <vector>

namespace q {

namespace {

constexpr int PixelBytes = 3;
constexpr int BlockSide = 64;

void MirrorRow(uint8_t* Row, int Width) {
    for (int L = 0, R = Width - 1; L < R; ++L, --R)
        std::swap_ranges(Row + L * PixelBytes, Row + (L + 1) * PixelBytes, Row + R * PixelBytes);
}

void MirrorInPlace(TBitmap& Bitmap, bool Across, bool Down) {
    const int Width = Bitmap.Width(), Height = Bitmap.Height();
    const size_t RowBytes = size_t(Width) * PixelBytes;
    if (Down)
        for (int Top = 0, Bottom = Height - 1; Top < Bottom; ++Top, --Bottom)
            std::swap_ranges(Bitmap.ScanLine(Top), Bitmap.ScanLine(Top) + RowBytes, Bitmap.ScanLine(Bottom));
    if (Across)
        for (int Y = 0; Y < Height; ++Y) MirrorRow(Bitmap.ScanLine(Y), Width);
}

// Row y of the result is column y of the source (from the right when FromRight), read top to
// bottom (bottom to top when FromBottom).
std::unique_ptr<TBitmap> Transposed(const TBitmap& Source, bool FromRight, bool FromBottom) {
    const int Width = Source.Width(), Height = Source.Height();
    auto Result = std::make_unique<TBitmap>();
    Result->Allocate(Height, Width, pf24bit);
    std::vector<const uint8_t*> Rows(static_cast<size_t>(Height));
    for (int Y = 0; Y < Height; ++Y) Rows[size_t(Y)] = Source.ScanLine(FromBottom ? Height - 1 - Y : Y);
    for (int Y0 = 0; Y0 < Width; Y0 += BlockSide)
        for (int X0 = 0; X0 < Height; X0 += BlockSide)
            for (int Y = Y0; Y < std::min(Y0 + BlockSide, Width); ++Y) {
                uint8_t* Out = Result->ScanLine(Y);
                const size_t Column = size_t(FromRight ? Width - 1 - Y : Y) * PixelBytes;
                for (int X = X0; X < std::min(X0 + BlockSide, Height); ++X) {
                    const uint8_t* In = Rows[size_t(X)] + Column;
                    std::copy(In, In + PixelBytes, Out + size_t(X) * PixelBytes);
                }
            }
    return Result;
}

}  // namespace

std::unique_ptr<TBitmap> OrientWorkingImage(std::unique_ptr<TBitmap> Working, TOrientation Orientation) {
    switch (Orientation) {
        case TOrientation::Upright: break;
        case TOrientation::MirroredAcross: MirrorInPlace(*Working, true, false); break;
        case TOrientation::UpsideDown: MirrorInPlace(*Working, true, true); break;
        case TOrientation::MirroredDown: MirrorInPlace(*Working, false, true); break;
        case TOrientation::Transposed: return Transposed(*Working, false, false);
        case TOrientation::TurnedRight: return Transposed(*Working, false, true);
        case TOrientation::Transversed: return Transposed(*Working, true, true);
        case TOrientation::TurnedLeft: return Transposed(*Working, true, false);
    }
    return Working;
}

}  // namespace q
