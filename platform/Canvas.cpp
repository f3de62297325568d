// Raster operations, stretched copies and pen drawing on bitmaps.
// Same-format, same-size source copies move whole row spans; everything else goes pixel by pixel.
#include "platform/Canvas.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Graphic.h"
#include "platform/PackedPixels.h"

namespace q {

// Combines colours bit by bit under ternary raster codes and pen modes, and writes the results to
// bitmaps within their bounds. A stretched copy first tries moving whole rows of bytes; otherwise
// it walks the clipped destination, maps each pixel back to a source coordinate and combines the
// two colours there, a walk the transparent copy shares. The canvas methods hand their pen, brush
// and colour members to these routines or to a graphic, then report the change through Changed.
// Draw and StretchDraw overwrite TextColor and BkColor from Font and Brush, and a later CopyRect
// uses whatever they left.
uint32_t ApplyRop(TCopyMode Rop, uint32_t Src, uint32_t Dst, uint32_t Pattern) {
    // The high word's low byte is the truth table over (pattern, source, destination).
    const uint8_t Table = uint8_t(Rop >> 16);
    uint32_t Result = 0;
    for (int I = 0; I < 8; ++I) {
        if (!(Table & (1 << I))) continue;
        const uint32_t P = I & 4 ? Pattern : ~Pattern;
        const uint32_t S = I & 2 ? Src : ~Src;
        const uint32_t D = I & 1 ? Dst : ~Dst;
        Result |= P & S & D;
    }
    // The complements above also set the top byte, which is no part of a 24-bit colour.
    return Result & 0xFFFFFF;
}

namespace {

// Neighbouring table entries differ only in the destination bit, so the destination matters when
// an odd entry differs from the even one below it. For 0xCC both sides give 0x44 and it is not
// read; for cmSrcAnd, 0x88 gives 0x44 against 0, so it is.
bool UsesDestination(TCopyMode Rop) {
    const uint8_t T = uint8_t(Rop >> 16);
    return ((T >> 1) & 0x55) != (T & 0x55);
}

// A 1-bit bitmap in black and white behaves as a monochrome device bitmap.
bool IsMonochrome(const TBitmap& B) {
    return B.PixelFormat() == pf1bit &&
           (B.ColorTable().empty() ||
            (B.ColorTable().size() >= 2 && QuadToColor(B.ColorTable()[0]) == clBlack && QuadToColor(B.ColorTable()[1]) == clWhite));
}

inline bool MonoBit(const TBitmap& B, int X, int Y) { return GetPackedField(B.ScanLine(Y), size_t(X), 1); }

inline void SetMonoBit(TBitmap& B, int X, int Y, bool On) {
    // The leftmost pixel is the highest bit of its byte: X = 10 selects byte 1 and mask 0x20.
    // Nothing here checks X or Y, so the caller must have clipped them.
    uint8_t& Byte = B.ScanLine(Y)[X >> 3];
    const uint8_t Bit = uint8_t(0x80 >> (X & 7));
    Byte = On ? uint8_t(Byte | Bit) : uint8_t(Byte & ~Bit);
}

// Clips the destination rectangle to both bitmaps for a copy at equal size; answers false when empty.
bool ClipUnscaled(const TBitmap& Dst, TRect& D, const TBitmap& Src, TRect& S) {
    int DX = D.Left, DY = D.Top, SX = S.Left, SY = S.Top, W = D.Width(), H = D.Height();
    // Cutting one rectangle's near edge moves the other's origin by the same amount, which keeps
    // pixels paired. A destination Left of -3 with source Left 0 and width 10 becomes 0, 3 and 7.
    // D and S are written back only when something remains.
    if (DX < 0) { SX -= DX; W += DX; DX = 0; }
    if (DY < 0) { SY -= DY; H += DY; DY = 0; }
    if (SX < 0) { DX -= SX; W += SX; SX = 0; }
    if (SY < 0) { DY -= SY; H += SY; SY = 0; }
    W = std::min({W, Dst.Width() - DX, Src.Width() - SX});
    H = std::min({H, Dst.Height() - DY, Src.Height() - SY});
    if (W <= 0 || H <= 0) return false;
    D = Bounds(DX, DY, W, H);
    S = Bounds(SX, SY, W, H);
    return true;
}

// The source coordinate StretchBlt reads for destination coordinate D: the centre of the
// destination pixel carried over to the source, rounded down.
int MapToSource(int D, int DStart, int DSize, int SStart, int SSize) {
    // Doubling keeps the half-pixel centre in integers, and 64 bits hold the product. Shrinking 4
    // source pixels to 2 reads offsets 1 and 3; at equal sizes each offset maps to itself. D must
    // not lie before DStart, since division truncates towards zero.
    return SStart + int((2 * int64_t(D - DStart) + 1) * SSize / (2 * int64_t(DSize)));
}

// Calls Fn only for pairs that lie inside both bitmaps. Coordinates are mapped from the full
// rectangles, not the clipped ones, so clipping never shifts or rescales the picture.
template <typename PixelFn>
void ForEachMapped(const TBitmap& Dst, const TRect& DstRect, const TBitmap& Src, const TRect& SrcRect, PixelFn Fn) {
    const int DW = DstRect.Width(), DH = DstRect.Height(), SW = SrcRect.Width(), SH = SrcRect.Height();
    if (DW <= 0 || DH <= 0 || SW <= 0 || SH <= 0) return;
    const int Y0 = std::max(0, DstRect.Top), Y1 = std::min(Dst.Height(), DstRect.Bottom);
    const int X0 = std::max(0, DstRect.Left), X1 = std::min(Dst.Width(), DstRect.Right);
    // Must come before the vector is sized, as a negative width would convert to a huge size_t.
    if (X0 >= X1) return;
    // The column mapping is the same for every row, so it is worked out once.
    std::vector<int> SrcX(size_t(X1 - X0));
    for (int X = X0; X < X1; ++X)
        SrcX[size_t(X - X0)] = MapToSource(X, DstRect.Left, DW, SrcRect.Left, SW);
    for (int Y = Y0; Y < Y1; ++Y) {
        const int SY = MapToSource(Y, DstRect.Top, DH, SrcRect.Top, SH);
        if (SY < 0 || SY >= Src.Height()) continue;
        for (int X = X0; X < X1; ++X) {
            const int SX = SrcX[size_t(X - X0)];
            if (SX >= 0 && SX < Src.Width()) Fn(X, Y, SX, SY);
        }
    }
}

}  // namespace

void StretchBlt(TBitmap& Dst, const TRect& DstRect, const TBitmap& Src, const TRect& SrcRect, TCopyMode Rop,
                TColor DstTextColor, TColor DstBkColor, TColor SrcBkColor) {
    if (DstRect.Width() <= 0 || DstRect.Height() <= 0 || SrcRect.Width() <= 0 || SrcRect.Height() <= 0) return;
    const bool SameSize = DstRect.Width() == SrcRect.Width() && DstRect.Height() == SrcRect.Height();
    // Raw bytes may be moved only if they mean the same colour on both sides, hence the equal
    // tables at 8 bits. Below 8 bits several pixels share a byte and a span need not start on a
    // byte boundary.
    if (Rop == cmSrcCopy && SameSize && Src.PixelFormat() == Dst.PixelFormat() && Src.Bits() >= 8 &&
        (Src.Bits() != 8 || Src.ColorTable() == Dst.ColorTable())) {
        TRect D = DstRect, S = SrcRect;
        if (!ClipUnscaled(Dst, D, Src, S)) return;
        const size_t Bpp = size_t(Src.Bits() / 8);
        for (int Y = 0; Y < D.Height(); ++Y)
            std::memcpy(Dst.ScanLine(D.Top + Y) + Bpp * D.Left, Src.ScanLine(S.Top + Y) + Bpp * S.Left,
                        Bpp * size_t(D.Width()));
        return;
    }
    const bool SrcMono = IsMonochrome(Src);
    const bool DstMono = Dst.PixelFormat() == pf1bit;
    const bool NeedDst = UsesDestination(Rop);
    const bool SameTable = Src.PixelFormat() == Dst.PixelFormat() && Src.Bits() <= 8 && !DstMono &&
                           Src.ColorTable() == Dst.ColorTable() && Rop == cmSrcCopy;
    ForEachMapped(Dst, DstRect, Src, SrcRect, [&](int X, int Y, int SX, int SY) {
        if (DstMono) {
            // A single bit is widened to all ones or all zeros so that ApplyRop can serve it, and
            // any one bit of the answer is the result.
            const bool S = SrcMono ? MonoBit(Src, SX, SY) : Src.GetPixel(SX, SY) == (SrcBkColor & 0xFFFFFF);
            const bool D = NeedDst && MonoBit(Dst, X, Y);
            SetMonoBit(Dst, X, Y, ApplyRop(Rop, S ? 0xFFFFFF : 0, D ? 0xFFFFFF : 0) & 1);
            return;
        }
        // Copying the index rather than the colour keeps the exact table entry even when the table
        // holds one colour twice.
        if (SameTable && Src.Bits() == 8) {
            Dst.ScanLine(Y)[X] = Src.ScanLine(SY)[SX];
            return;
        }
        const TColor S = SrcMono ? (MonoBit(Src, SX, SY) ? DstBkColor : DstTextColor) : Src.GetPixel(SX, SY);
        // Zero is a harmless filler here, because the table was found not to depend on the
        // destination.
        const TColor D = NeedDst ? Dst.GetPixel(X, Y) : 0;
        Dst.SetPixel(X, Y, ApplyRop(Rop, S, D));
    });
}

TRect SampledSourceRect(const TRect& DstRect, const TRect& SrcRect, const TRect& Visible) {
    const int Left = std::max(DstRect.Left, Visible.Left), Right = std::min(DstRect.Right, Visible.Right);
    const int Top = std::max(DstRect.Top, Visible.Top), Bottom = std::min(DstRect.Bottom, Visible.Bottom);
    const int DW = DstRect.Width(), DH = DstRect.Height(), SW = SrcRect.Width(), SH = SrcRect.Height();
    // An empty destination also ends here, which keeps a zero DW or DH from being a divisor below.
    // With 10 destination pixels over 5 source pixels and columns 4 to 6 visible, columns 4 and 5
    // both read source column 2, giving 2 to 3.
    if (Left >= Right || Top >= Bottom || SW <= 0 || SH <= 0) return Rect(0, 0, 0, 0);
    // The mapping never decreases, so the first and last visible pixels bound what is read.
    return Rect(MapToSource(Left, DstRect.Left, DW, SrcRect.Left, SW), MapToSource(Top, DstRect.Top, DH, SrcRect.Top, SH),
                MapToSource(Right - 1, DstRect.Left, DW, SrcRect.Left, SW) + 1,
                MapToSource(Bottom - 1, DstRect.Top, DH, SrcRect.Top, SH) + 1);
}

void TransparentStretchBlt(TBitmap& Dst, const TRect& DstRect, const TBitmap& Src, const TRect& SrcRect,
                           TColor TransparentColor) {
    const TColor Key = ColorToRGB(TransparentColor);
    ForEachMapped(Dst, DstRect, Src, SrcRect, [&](int X, int Y, int SX, int SY) {
        const TColor C = Src.GetPixel(SX, SY);
        // Only an exact match is left out; a colour one step away from the key is copied.
        if (C != Key) Dst.SetPixel(X, Y, C);
    });
}

void TCanvas::Draw(int X, int Y, TGraphic* Graphic) {
    if (!Graphic || Graphic->Empty()) return;
    // Set before the graphic draws, since it receives this canvas and can read them.
    BkColor = Brush.Color;
    TextColor = Font.Color;
    Graphic->Draw(*this, Rect(X, Y, X + Graphic->Width(), Y + Graphic->Height()));
    Changed();
}

void TCanvas::StretchDraw(const TRect& R, TGraphic* Graphic) {
    if (!Graphic || Graphic->Empty()) return;
    BkColor = Brush.Color;
    TextColor = Font.Color;
    Graphic->Draw(*this, R);
    Changed();
}

void TCanvas::CopyRect(const TRect& DestRect, TCanvas& Source, const TRect& SrcRect) {
    // This canvas's colours paint the bits of a monochrome source, while the source canvas's
    // BkColor decides which colour turns into 1 in a monochrome destination.
    StretchBlt(FBitmap, DestRect, Source.FBitmap, SrcRect, CopyMode, TextColor, BkColor, Source.BkColor);
    Changed();
}

void TCanvas::MoveTo(int X, int Y) { FPenPos = TPoint{X, Y}; }

namespace {

// P and D are 24-bit values. Modes that complement need the mask; the plain ones cannot set a bit
// above those of their inputs.
uint32_t ApplyPen(TPenMode Mode, uint32_t P, uint32_t D) {
    switch (Mode) {
        case pmBlack: return 0;
        case pmWhite: return 0xFFFFFF;
        case pmNop: return D;
        case pmNot: return ~D & 0xFFFFFF;
        case pmCopy: return P;
        case pmNotCopy: return ~P & 0xFFFFFF;
        case pmMergePenNot: return (P | ~D) & 0xFFFFFF;
        case pmMaskPenNot: return P & ~D & 0xFFFFFF;
        case pmMergeNotPen: return (~P | D) & 0xFFFFFF;
        case pmMaskNotPen: return ~P & D & 0xFFFFFF;
        case pmMerge: return P | D;
        case pmNotMerge: return ~(P | D) & 0xFFFFFF;
        case pmMask: return P & D;
        case pmNotMask: return ~(P & D) & 0xFFFFFF;
        case pmXor: return P ^ D;
        case pmNotXor: return ~(P ^ D) & 0xFFFFFF;
    }
    return D;
}

}  // namespace

void TCanvas::PlotPen(int X, int Y) {
    // Clipping is done per pixel, so lines may start, end or run outside the bitmap.
    if (X < 0 || Y < 0 || X >= FBitmap.Width() || Y >= FBitmap.Height()) return;
    if (FBitmap.PixelFormat() == pf24bit) {
        uint8_t* P = FBitmap.ScanLine(Y) + 3 * X;
        // Rows store blue, green, red, while a colour value keeps red in its low byte: bytes 10 20
        // 30 in hexadecimal read as 0x102030.
        const uint32_t D = uint32_t(P[2]) | (uint32_t(P[1]) << 8) | (uint32_t(P[0]) << 16);
        const uint32_t R = ApplyPen(Pen.Mode, ColorToRGB(Pen.Color), D);
        P[0] = GetBValue(R);
        P[1] = GetGValue(R);
        P[2] = GetRValue(R);
        return;
    }
    FBitmap.SetPixel(X, Y, ApplyPen(Pen.Mode, ColorToRGB(Pen.Color), FBitmap.GetPixel(X, Y)));
}

void TCanvas::LineTo(int X, int Y) {
    // The line covers its start point up to, not including, its end point; a pen of width w
    // covers w pixels across it, from -(w div 2) to (w - 1) div 2. Each pixel is touched once,
    // so inverting pens leave a crossing of two lines inverted twice.
    const int W = std::max(1, Pen.Width);
    // Width 3 gives -1 to 1; width 2 gives -1 to 0, the extra pixel falling on the lower
    // coordinate.
    const int Lo = -(W / 2), Hi = (W - 1) / 2;
    std::vector<TPoint> Points;
    int X0 = FPenPos.X, Y0 = FPenPos.Y;
    const int DX = std::abs(X - X0), DY = -std::abs(Y - Y0), SX = X0 < X ? 1 : -1, SY = Y0 < Y ? 1 : -1;
    int Err = DX + DY;
    // The width is laid across the shorter axis: sideways for a steep line, up and down otherwise,
    // including an exact diagonal.
    const bool Steep = -DY > DX;
    while (!(X0 == X && Y0 == Y)) {
        for (int O = Lo; O <= Hi; ++O) Points.push_back(Steep ? TPoint{X0 + O, Y0} : TPoint{X0, Y0 + O});
        // Both tests use the error saved before either step, so one pass may move diagonally. From
        // (0,0) to (3,1) the points are (0,0), (1,0) and (2,1).
        const int E2 = 2 * Err;
        if (E2 >= DY) { Err += DY; X0 += SX; }
        if (E2 <= DX) { Err += DX; Y0 += SY; }
    }
    // unique drops only adjacent equals, so the sort has to come first.
    std::sort(Points.begin(), Points.end(), [](TPoint A, TPoint B) { return A.Y != B.Y ? A.Y < B.Y : A.X < B.X; });
    Points.erase(std::unique(Points.begin(), Points.end(), [](TPoint A, TPoint B) { return A.X == B.X && A.Y == B.Y; }),
                 Points.end());
    for (TPoint P : Points) PlotPen(P.X, P.Y);
    // The pen moves even when nothing was plotted, and the next LineTo begins with the end pixel
    // left out here.
    FPenPos = TPoint{X, Y};
    Changed();
}

void TCanvas::FillRect(const TRect& R) {
    // A clear brush returns without reporting a change; an empty rectangle still reports one.
    if (Brush.Style == bsClear) return;
    const int X0 = std::max(0, R.Left), X1 = std::min(FBitmap.Width(), R.Right);
    const int Y0 = std::max(0, R.Top), Y1 = std::min(FBitmap.Height(), R.Bottom);
    for (int Y = Y0; Y < Y1; ++Y)
        for (int X = X0; X < X1; ++X) FBitmap.SetPixel(X, Y, ColorToRGB(Brush.Color));
    Changed();
}

TColor TCanvas::Pixel(int X, int Y) const { return FBitmap.GetPixel(X, Y); }

void TCanvas::SetPixel(int X, int Y, TColor Color) {
    FBitmap.SetPixel(X, Y, Color);
    Changed();
}

TRect TCanvas::ClipRect() const { return Rect(0, 0, FBitmap.Width(), FBitmap.Height()); }

void TCanvas::Changed() { FBitmap.Changed(&FBitmap); }

}  // namespace q
