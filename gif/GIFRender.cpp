// Turning decoded frames into bitmaps and painting them: frame and image palettes, the 8-bit
// frame bitmap with its transparency mask built in the same pass, and the image's Draw.
#include <algorithm>
#include <cstring>

#include "gif/GIFDither.h"
#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "gif/GIFQuantizer.h"
#include "gif/GIFPainter.h"
#include "platform/Canvas.h"
#include "platform/PackedPixels.h"

namespace q {

namespace {

constexpr int ProgressRowStep = 32;

// A * B / C rounded to the nearest, halves away from zero.
int MulDivRound(int64_t A, int64_t B, int64_t C) {
    if (C == 0) return 0;
    const int64_t N = A * B;
    const int64_t Q = (2 * (N < 0 ? -N : N) + C) / (2 * C);
    return int(N < 0 ? -Q : Q);
}

int RoundHalfAway(double V) { return int(V < 0 ? V - 0.5 : V + 0.5); }

// Tiles of the frame's size starting at Start, repeating every logical screen while they begin
// inside R.
template <class F>
void ForEachTile(const TRect& R, int StartX, int StartY, int Width, int Height, int StepX, int StepY, F&& Paint) {
    if (StepX <= 0 || StepY <= 0) return;
    for (int Y = StartY; Y < R.Bottom; Y += StepY)
        for (int X = StartX; X < R.Right; X += StepX) Paint(Bounds(X, Y, Width, Height));
}

// Destination kept where the mask is set, the frame's colour elsewhere, Source stretched to Dest.
void PaintMasked(TCanvas& Canvas, const TRect& Dest, const TBitmap& Frame, const TBitmap& Mask, const TRect& Source) {
    TBitmap Opaque(Frame.Width(), Frame.Height(), pf24bit);
    for (int Y = 0; Y < Frame.Height(); ++Y) {
        const uint8_t* M = Mask.ScanLine(Y);
        uint8_t* Row = Opaque.ScanLine(Y);
        for (int X = 0; X < Frame.Width(); ++X) {
            const TColor C = GetPackedField(M, size_t(X), 1) ? clBlack : Frame.GetPixel(X, Y);
            Row[3 * X] = GetBValue(C);
            Row[3 * X + 1] = GetGValue(C);
            Row[3 * X + 2] = GetRValue(C);
        }
    }
    StretchBlt(Canvas.Bitmap(), Dest, Mask, Source, cmSrcAnd, clBlack, clWhite);
    StretchBlt(Canvas.Bitmap(), Dest, Opaque, Source, cmSrcPaint, clBlack, clWhite);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Palettes

HPALETTE TGIFImage::GetPalette() {
    if (InPaletteQuery) GIFError(SGifNoColorTable);
    InPaletteQuery = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } Reset{InPaletteQuery};
    if (CompositeBitmap && !CompositeBitmap->ColorTable().empty()) return CompositeBitmap->GetPalette();
    if (PaletteCache) return PaletteCache;
    if (UseDitherPalette())
        PaletteCache = CubePalette();
    else if (GlobalColorMap().Count() > 0)
        PaletteCache = GlobalColorMap().ExportPalette();
    else
        return FFrames.Count() > 0 ? FFrames[0]->GetPalette() : nullptr;
    return PaletteCache;
}

HPALETTE TGIFSubImage::GetPalette() {
    if (FrameBitmap && !FrameBitmap->ColorTable().empty()) return FrameBitmap->GetPalette();
    if (PaletteCache) return PaletteCache;
    if (FImage && FImage->UseDitherPalette())
        PaletteCache = CubePalette();
    else if (FColorMap.Count() > 0)
        PaletteCache = FColorMap.ExportPalette();
    else
        return FImage ? FImage->GetPalette() : nullptr;
    return PaletteCache;
}

// ---------------------------------------------------------------------------------------------
// Frame bitmaps

std::unique_ptr<TBitmap> TGIFSubImage::RenderIndexed() {
    const bool BuildMask = MaskStale && HasTransparency;
    MaskStale = false;
    return RenderIndexedPart(Rect(0, 0, Width(), Height()), BuildMask, MaskBitmap);
}

std::unique_ptr<TBitmap> TGIFSubImage::RenderIndexedPart(const TRect& Part, bool BuildMask,
                                                         std::unique_ptr<TBitmap>& MaskOut) {
    const int W = Part.Width(), H = Part.Height();
    auto Result = std::make_unique<TBitmap>();
    TDIBWriter Writer(*Result, pf8bit, W, H, GetPalette());
    const int T = TransparentIndex();
    auto Mask = BuildMask ? std::make_unique<TBitmap>(W, H, pf1bit) : nullptr;
    bool MaskNeeded = false;
    TPixelBuffer Scratch;
    const uint8_t* Pixels = ReadablePixels(Scratch);
    for (int Y = 0; Y < H; ++Y) {
        if (FImage && Y % ProgressRowStep == 0) FImage->NotifyProgress(psRunning, Y * 100 / H, SGifRendering);
        const uint8_t* Src = Pixels + size_t(Part.Top + Y) * size_t(Width()) + size_t(Part.Left);
        std::memcpy(Writer.RowPointer(Y), Src, size_t(W));
        if (!Mask) continue;
        uint8_t* M = Mask->ScanLine(Y);
        std::memset(M, 0, Mask->Stride());
        for (int X = 0; X < W; ++X)
            if (Src[X] == T) {
                M[X >> 3] |= uint8_t(0x80 >> (X & 7));
                MaskNeeded = true;
            }
    }
    MaskOut = MaskNeeded ? std::move(Mask) : nullptr;
    return Result;
}

std::unique_ptr<TBitmap> TGIFSubImage::RenderDithered() {
    const int W = Width(), H = Height();
    auto Result = std::make_unique<TBitmap>();
    TNetscapeColorLookup Lookup;
    TFloydSteinbergDitherer Ditherer(W, Lookup);
    TDIBWriter Writer(*Result, pf8bit, W, H, GetPalette());
    const TGIFColorMap& Map = EffectiveColorMap();
    const bool BuildMask = MaskStale && HasTransparency;
    MaskStale = false;
    const int T = TransparentIndex();
    uint8_t Fill = 0;
    if (BuildMask) {
        const TColor C = Map.Colors(T);
        Fill = uint8_t(RoundHalfAway(6.0 * GetGValue(C) / 51) + GetBValue(C) / 51 +
                       RoundHalfAway(36.0 * GetRValue(C) / 51) + 1);
    }
    auto Mask = BuildMask ? std::make_unique<TBitmap>(W, H, pf1bit) : nullptr;
    bool MaskNeeded = false;
    TPixelBuffer Scratch;
    const uint8_t* Pixels = ReadablePixels(Scratch);
    for (int Y = 0; Y < H; ++Y) {
        if (FImage && Y % ProgressRowStep == 0) FImage->NotifyProgress(psRunning, Y * 100 / H, SGifRendering);
        const uint8_t* Src = Pixels + size_t(Y) * size_t(W);
        uint8_t* Dst = Writer.RowPointer(Y);
        uint8_t* M = Mask ? Mask->ScanLine(Y) : nullptr;
        if (M) {
            std::memset(M, 0, Mask->Stride());
            std::memset(Dst, Fill, size_t(W));
        }
        while (Ditherer.Position >= 0 && Ditherer.Position < W) {
            const int X = Ditherer.Position;
            if (M && Src[X] == T) {
                M[X >> 3] |= uint8_t(0x80 >> (X & 7));
                MaskNeeded = true;
                Ditherer.AdvanceColumn();
                continue;
            }
            const TColor C = Map.Count() > 0 ? Map.Colors(Src[X]) : clBlack;
            uint8_t R, G, B;
            Dst[X] = Ditherer.DitherPixel(GetRValue(C), GetGValue(C), GetBValue(C), R, G, B);
        }
        Ditherer.EndRow();
    }
    MaskBitmap = MaskNeeded ? std::move(Mask) : nullptr;
    return Result;
}

template <class F>
std::unique_ptr<TBitmap> TGIFSubImage::Rendering(F&& Render) {
    if (FImage) FImage->NotifyProgress(psStarting, 0, SGifRendering);
    std::unique_ptr<TBitmap> Result;
    try {
        Result = Render();
    } catch (...) {
        if (FImage) FImage->NotifyProgress(psEnding, 0, SGifRendering);
        throw;
    }
    if (FImage) {
        FImage->NotifyProgress(psEnding, 100, SGifRendering);
        if (FImage->PaletteModified()) FImage->Changed(FImage);
    }
    return Result;
}

TBitmap* TGIFSubImage::Bitmap() {
    if (FrameBitmap) return FrameBitmap.get();
    if (Empty()) return nullptr;
    FrameBitmap = Rendering([this] { return FImage && FImage->UseDitherPalette() ? RenderDithered() : RenderIndexed(); });
    return FrameBitmap.get();
}

bool TGIFSubImage::EnsureMask() {
    if (MaskStale) {
        FrameBitmap.reset();
        Bitmap();
    }
    return MaskBitmap != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Painting frames

TRect TGIFSubImage::MapFrameRect(const TRect& R) const {
    const int SW = FImage ? FImage->Width() : Width(), SH = FImage ? FImage->Height() : Height();
    return Rect(R.Left + MulDivRound(Left(), R.Width(), SW), R.Top + MulDivRound(Top(), R.Height(), SH),
                R.Left + MulDivRound(Left() + Width(), R.Width(), SW),
                R.Top + MulDivRound(Top() + Height(), R.Height(), SH));
}

void TGIFSubImage::DrawFrame(TCanvas& Canvas, const TRect& R, bool Tile, bool Transparent) {
    const TRect Dest = Tile ? R : MapFrameRect(R);
    // A frame that lands wholly outside the canvas is not even rendered.
    const TRect Clip = Canvas.ClipRect();
    if (Dest.Right <= Clip.Left || Dest.Left >= Clip.Right || Dest.Bottom <= Clip.Top || Dest.Top >= Clip.Bottom)
        return;
    PaintFrame(Canvas, Dest, Tile, Transparent);
}

void TGIFSubImage::PaintFrame(TCanvas& Canvas, const TRect& R, bool Tile, bool Transparent) {
    const TRect Whole = Rect(0, 0, Width(), Height());
    // A few bytes of file can declare a frame of hundreds of megapixels reaching far past the
    // canvas: until it is rendered whole, only the part that shows is. Dithering runs along
    // whole rows, so a dithered frame is always rendered whole.
    if (!Tile && !FrameBitmap && !Empty() && !(FImage && FImage->UseDitherPalette())) {
        const TRect Part = SampledSourceRect(R, Whole, Canvas.ClipRect());
        if (Part.Width() < Whole.Width() || Part.Height() < Whole.Height()) {
            PaintPart(Canvas, R, Part, Transparent);
            return;
        }
    }
    TBitmap* Frame = Bitmap();
    if (!Frame) return;
    const int SW = FImage ? FImage->Width() : Width(), SH = FImage ? FImage->Height() : Height();
    if (Transparent && HasTransparency && EnsureMask()) {
        Frame = FrameBitmap.get();
        const TColor Text = Canvas.TextColor, Back = Canvas.BkColor;
        Canvas.TextColor = clBlack;
        Canvas.BkColor = clWhite;
        if (Tile)
            ForEachTile(R, R.Left + Left(), R.Top + Top(), Width(), Height(), SW, SH,
                        [&](const TRect& T) { PaintMasked(Canvas, T, *Frame, *MaskBitmap, Whole); });
        else
            PaintMasked(Canvas, R, *Frame, *MaskBitmap, Whole);
        Canvas.TextColor = Text;
        Canvas.BkColor = Back;
        Canvas.Changed();
    } else if (Tile) {
        ForEachTile(R, R.Left + Left(), R.Top + Top(), Width(), Height(), SW, SH,
                    [&](const TRect& T) { Canvas.StretchDraw(T, Frame); });
    } else {
        Canvas.StretchDraw(R, Frame);
    }
}

void TGIFSubImage::DrawFrameInBands(TCanvas& Canvas, const TRect& R, bool Transparent) {
    const TRect Dest = MapFrameRect(R);
    const TRect Clip = Canvas.ClipRect();
    if (Empty() || Dest.Right <= Clip.Left || Dest.Left >= Clip.Right || Dest.Bottom <= Clip.Top || Dest.Top >= Clip.Bottom)
        return;
    // A band of about a megabyte of indices: its 8-bit, 24-bit and mask copies stay small.
    const int BandRows = std::max(1, (1 << 20) / std::max(1, Width()));
    const TRect Visible = SampledSourceRect(Dest, Rect(0, 0, Width(), Height()), Clip);
    for (int Top = Visible.Top; Top < Visible.Bottom; Top += BandRows)
        PaintPart(Canvas, Dest, Rect(Visible.Left, Top, Visible.Right, std::min(Top + BandRows, Visible.Bottom)),
                  Transparent);
}

void TGIFSubImage::PaintPart(TCanvas& Canvas, const TRect& R, const TRect& Part, bool Transparent) {
    if (Part.Width() <= 0 || Part.Height() <= 0) return;
    std::unique_ptr<TBitmap> Mask;
    std::unique_ptr<TBitmap> Frame =
        Rendering([&] { return RenderIndexedPart(Part, Transparent && HasTransparency, Mask); });
    // The whole frame's rectangle placed over the part, so that every pixel is read where it was.
    const TRect Source = Rect(-Part.Left, -Part.Top, Width() - Part.Left, Height() - Part.Top);
    if (Mask) {
        PaintMasked(Canvas, R, *Frame, *Mask, Source);
    } else {
        // As the canvas draws a whole frame bitmap.
        Canvas.BkColor = Canvas.Brush.Color;
        Canvas.TextColor = Canvas.Font.Color;
        StretchBlt(Canvas.Bitmap(), R, *Frame, Source, Canvas.CopyMode, Canvas.TextColor, Canvas.BkColor, clWhite);
    }
    Canvas.Changed();
}

// ---------------------------------------------------------------------------------------------
// Image

TBitmap* TGIFImage::NewCompositeBitmap() {
    if (CompositeBitmap) return CompositeBitmap.get();
    CompositeBitmap = std::make_unique<TBitmap>(Width(), Height(), pf24bit);
    CompositeBitmap->SetPalette(GetPalette());
    CompositeBitmap->OnChange = [this](TGraphic*) { Changed(this); };
    return CompositeBitmap.get();
}

TBitmap* TGIFImage::ComposeBitmap() {
    if (GetEmpty()) return nullptr;
    if (CompositeBitmap) return CompositeBitmap.get();
    TGIFSubImage& First = *FFrames[0];
    if (First.Width() == Width() && First.Height() == Height() && First.Bitmap()) {
        CompositeBitmap = std::make_unique<TBitmap>();
        CompositeBitmap->Assign(*First.Bitmap());
        CompositeBitmap->OnChange = [this](TGraphic*) { Changed(this); };
        return CompositeBitmap.get();
    }
    TBitmap* Composite = NewCompositeBitmap();
    First.DrawFrame(Composite->Canvas(), Rect(0, 0, Width(), Height()), false, false);
    return Composite;
}

void TGIFImage::BlitComposite(TCanvas& Canvas, const TRect& R, TBitmap& Composite) {
    if (!(DrawFlags & PaintTile)) {
        Canvas.StretchDraw(R, &Composite);
        return;
    }
    ForEachTile(R, R.Left, R.Top, Width(), Height(), Width(), Height(),
                [&](const TRect& T) { Canvas.StretchDraw(T, &Composite); });
}

void TGIFImage::AssignTo(TGraphic& Dest) const {
    if (auto* Bitmap = dynamic_cast<TBitmap*>(&Dest)) {
        if (TBitmap* Composite = const_cast<TGIFImage*>(this)->ComposeBitmap()) {
            Bitmap->Assign(*Composite);
            return;
        }
    }
    TGraphic::AssignTo(Dest);
}

std::unique_ptr<TBitmap> TGIFImage::ReleaseWorkingBitmap() {
    if (Drawing || DrawFlags != DefaultDrawFlags || FFrames.Count() == 0 || StartPaintHandler || PaintHandler ||
        AfterPaintHandler || LoopHandler || EndPaintHandler)
        return nullptr;
    TGIFSubImage& First = *FFrames[0];
    bool Paints = true;
    if (FFrames.Count() > 1) {
        // An animation is painted into a composite that asks for the image's palette first. Its
        // painter ends at once on a first frame without pixels, and when some frame disposes to
        // the background or to the previous picture it paints through a buffer, which shows
        // nothing of a first frame whose disposal is none of the four it knows.
        GetPalette();
        bool Buffered = false;
        for (int I = 0; I < FFrames.Count(); ++I)
            if (const TGIFGraphicControlExtension* Control = FFrames[I]->ControlExtension)
                Buffered = Buffered || Control->Disposal() == 2 || Control->Disposal() == 3;
        int Disposal = 1;
        for (int E = 0; E < First.Extensions().Count(); ++E)
            if (auto* Control = dynamic_cast<TGIFGraphicControlExtension*>(First.Extensions()[E]))
                Disposal = Control->Disposal();
        Paints = !First.Empty() && !(Buffered && Disposal > 3);
    }
    auto Working = std::make_unique<TBitmap>();
    Working->SetPixelFormat(pf24bit);
    Working->SetSize(Width(), Height());
    if (Paints) First.DrawFrameInBands(Working->Canvas(), Rect(0, 0, Width(), Height()), DrawFlags & PaintTransparent);
    Clear();
    return Working;
}

void TGIFImage::Draw(TCanvas& Canvas, const TRect& R) {
    if (Drawing || FFrames.Count() == 0) return;
    Drawing = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } Reset{Drawing};
    if (FFrames.Count() == 1 || !(DrawFlags & PaintAnimate)) {
        FFrames[0]->DrawFrame(Canvas, R, DrawFlags & PaintTile, DrawFlags & PaintTransparent);
        return;
    }
    if (CompositeBitmap && !(DrawFlags & PaintDirect)) {
        BlitComposite(Canvas, R, *CompositeBitmap);
        return;
    }
    std::lock_guard<std::recursive_mutex> G(FPainterLock);
    if (ActivePainter && ActivePainter->Target() == &Canvas && ActivePainter->TargetRect() == R) return;
    StopActivePainter();
    TCanvas* Target = &Canvas;
    TRect TargetRect = R;
    if (!(DrawFlags & PaintDirect)) {
        TBitmap* Composite = NewCompositeBitmap();
        Target = &Composite->Canvas();
        TargetRect = Rect(0, 0, Width(), Height());
        StretchBlt(*Composite, TargetRect, Canvas.Bitmap(), R, cmSrcCopy);
    }
    TGIFPainter* Painter = CreatePainter(&ActivePainter, *Target, DrawFlags, TargetRect);
    if (!Painter) {
        // Played in this thread already: what it left in the composite is shown.
        if (!(DrawFlags & PaintDirect) && CompositeBitmap) BlitComposite(Canvas, R, *CompositeBitmap);
        return;
    }
    Painter->Launch();
    if (DrawFlags & PaintDirect) return;
    // The painter's steps run here while the first frame is awaited.
    while (ActivePainter == Painter && !Painter->Finished() && !Painter->FirstFramePainted) CheckSynchronize(1);
    if (TBitmap* Composite = ComposeBitmap()) BlitComposite(Canvas, R, *Composite);
}

}  // namespace q
