// Drawing onto a bitmap with raster operations, pens, brushes and stretched copies,
// following the rules of the platform the program was designed on (colour to monochrome through
// the background colour, monochrome to colour through the text and background colours).
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace q {

class TBitmap;
class TGraphic;

// Raster operations (the ternary codes of the classic blitter).
using TCopyMode = uint32_t;
inline constexpr TCopyMode cmBlackness = 0x00000042;
inline constexpr TCopyMode cmDstInvert = 0x00550009;
inline constexpr TCopyMode cmMergePaint = 0x00BB0226;
inline constexpr TCopyMode cmNotSrcCopy = 0x00330008;
inline constexpr TCopyMode cmNotSrcErase = 0x001100A6;
inline constexpr TCopyMode cmSrcAnd = 0x008800C6;
inline constexpr TCopyMode cmSrcCopy = 0x00CC0020;
inline constexpr TCopyMode cmSrcErase = 0x00440328;
inline constexpr TCopyMode cmSrcInvert = 0x00660046;
inline constexpr TCopyMode cmSrcPaint = 0x00EE0086;
inline constexpr TCopyMode cmWhiteness = 0x00FF0062;
inline constexpr TCopyMode cmPatCopy = 0x00F00021;

// Combines a source and a destination colour (24-bit values) under a source-only or
// source-and-destination raster operation.
uint32_t ApplyRop(TCopyMode Rop, uint32_t Src, uint32_t Dst, uint32_t Pattern = 0);

enum TPenMode { pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot, pmMergeNotPen,
                pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor };

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenMode Mode = pmCopy;
};

enum TBrushStyle { bsSolid, bsClear };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

struct TFont {
    TColor Color = clBlack;
};

// Copies SrcRect of Src into DstRect of Dst, stretching by nearest pixel, clipped to both bitmaps.
// Colour-to-monochrome: pixels of SrcBkColor become 1. Monochrome-to-colour: 0 becomes DstTextColor,
// 1 becomes DstBkColor.
void StretchBlt(TBitmap& Dst, const TRect& DstRect, const TBitmap& Src, const TRect& SrcRect, TCopyMode Rop,
                TColor DstTextColor = clBlack, TColor DstBkColor = clWhite, TColor SrcBkColor = clWhite);
// The part of SrcRect that StretchBlt from SrcRect onto DstRect reads for the destination
// pixels inside Visible; empty when none of them is drawn.
TRect SampledSourceRect(const TRect& DstRect, const TRect& SrcRect, const TRect& Visible);
// Like StretchBlt with SRCCOPY, but destination pixels stay where the source holds TransparentColor.
void TransparentStretchBlt(TBitmap& Dst, const TRect& DstRect, const TBitmap& Src, const TRect& SrcRect,
                           TColor TransparentColor);

class TCanvas {
public:
    explicit TCanvas(TBitmap& Bitmap) : FBitmap(Bitmap) {}

    TBitmap& Bitmap() { return FBitmap; }
    TCopyMode CopyMode = cmSrcCopy;
    TPen Pen;
    TBrush Brush;
    TFont Font;
    // Device-context colours used by monochrome conversions.
    TColor TextColor = clBlack;
    TColor BkColor = clWhite;

    // Draws a graphic at its own size; nothing for none or an empty one.
    void Draw(int X, int Y, TGraphic* Graphic);
    void StretchDraw(const TRect& R, TGraphic* Graphic);
    // Copies Source's SrcRect into DestRect under CopyMode (stretching when sizes differ).
    void CopyRect(const TRect& DestRect, TCanvas& Source, const TRect& SrcRect);
    void MoveTo(int X, int Y);
    // Draws from the pen position up to, not including, (X, Y) and moves there.
    void LineTo(int X, int Y);
    TPoint PenPos() const { return FPenPos; }
    void FillRect(const TRect& R);
    TColor Pixel(int X, int Y) const;
    void SetPixel(int X, int Y, TColor Color);

    TRect ClipRect() const;
    // Called after drawing changed the bitmap.
    void Changed();

private:
    void PlotPen(int X, int Y);
    TBitmap& FBitmap;
    TPoint FPenPos;
};

}  // namespace q
