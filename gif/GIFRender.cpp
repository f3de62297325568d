// Turning decoded frames into bitmaps and painting them: frame and image palettes, the 8-bit
// frame bitmap with its transparency mask built in the same pass, and the image's Draw.
#include "gif/GIFRender.h"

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

HPALETTE ImagePalette(TGIFImage& Image) {
    if (Image.InPaletteQuery) GIFError(SGifNoColorTable);
    Image.InPaletteQuery = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } Reset{Image.InPaletteQuery};
    if (Image.CompositeBitmap && !Image.CompositeBitmap->ColorTable().empty()) return Image.CompositeBitmap->GetPalette();
    if (Image.PaletteCache) return Image.PaletteCache;
    if (Image.UseDitherPalette())
        Image.PaletteCache = CubePalette();
    else if (Image.GlobalColorMap().Count() > 0)
        Image.PaletteCache = Image.GlobalColorMap().ExportPalette();
    else
        return Image.Images().Count() > 0 ? FramePalette(*Image.Images()[0]) : nullptr;
    return Image.PaletteCache;
}

HPALETTE FramePalette(TGIFSubImage& Frame) {
    TGIFImage* Image = Frame.Image();
    if (Frame.FrameBitmap && !Frame.FrameBitmap->ColorTable().empty()) return Frame.FrameBitmap->GetPalette();
    if (Frame.PaletteCache) return Frame.PaletteCache;
    if (Image && Image->UseDitherPalette())
        Frame.PaletteCache = CubePalette();
    else if (Frame.ColorMap().Count() > 0)
        Frame.PaletteCache = Frame.ColorMap().ExportPalette();
    else
        return Image ? Image->GetPalette() : nullptr;
    return Frame.PaletteCache;
}

// ---------------------------------------------------------------------------------------------
// Frame bitmaps

namespace {

// The indices inside Part as an 8-bit bitmap; MaskOut receives the mask of its transparent
// pixels when BuildMask and any is transparent, nullptr otherwise.
std::unique_ptr<TBitmap> RenderIndexedPart(TGIFSubImage& Frame, const TRect& Part, bool BuildMask,
                                           std::unique_ptr<TBitmap>& MaskOut) {
    TGIFImage* Image = Frame.Image();
    const int W = Part.Width(), H = Part.Height();
    auto Result = std::make_unique<TBitmap>();
    TDIBWriter Writer(*Result, pf8bit, W, H, FramePalette(Frame));
    const int T = Frame.TransparentIndex();
    auto Mask = BuildMask ? std::make_unique<TBitmap>(W, H, pf1bit) : nullptr;
    bool MaskNeeded = false;
    TPixelBuffer Scratch;
    const uint8_t* Pixels = Frame.ReadablePixels(Scratch);
    for (int Y = 0; Y < H; ++Y) {
        if (Image && Y % ProgressRowStep == 0) Image->NotifyProgress(psRunning, Y * 100 / H, SGifRendering);
        const uint8_t* Src = Pixels + size_t(Part.Top + Y) * size_t(Frame.Width()) + size_t(Part.Left);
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

std::unique_ptr<TBitmap> RenderIndexed(TGIFSubImage& Frame) {
    const bool BuildMask = Frame.MaskStale && Frame.HasTransparency;
    Frame.MaskStale = false;
    return RenderIndexedPart(Frame, Rect(0, 0, Frame.Width(), Frame.Height()), BuildMask, Frame.MaskBitmap);
}

std::unique_ptr<TBitmap> RenderDithered(TGIFSubImage& Frame) {
    TGIFImage* Image = Frame.Image();
    const int W = Frame.Width(), H = Frame.Height();
    auto Result = std::make_unique<TBitmap>();
    TNetscapeColorLookup Lookup;
    TFloydSteinbergDitherer Ditherer(W, Lookup);
    TDIBWriter Writer(*Result, pf8bit, W, H, FramePalette(Frame));
    const TGIFColorMap& Map = Frame.EffectiveColorMap();
    const bool BuildMask = Frame.MaskStale && Frame.HasTransparency;
    Frame.MaskStale = false;
    const int T = Frame.TransparentIndex();
    uint8_t Fill = 0;
    if (BuildMask) {
        const TColor C = Map.Colors(T);
        Fill = uint8_t(RoundHalfAway(6.0 * GetGValue(C) / 51) + GetBValue(C) / 51 +
                       RoundHalfAway(36.0 * GetRValue(C) / 51) + 1);
    }
    auto Mask = BuildMask ? std::make_unique<TBitmap>(W, H, pf1bit) : nullptr;
    bool MaskNeeded = false;
    TPixelBuffer Scratch;
    const uint8_t* Pixels = Frame.ReadablePixels(Scratch);
    for (int Y = 0; Y < H; ++Y) {
        if (Image && Y % ProgressRowStep == 0) Image->NotifyProgress(psRunning, Y * 100 / H, SGifRendering);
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
    Frame.MaskBitmap = MaskNeeded ? std::move(Mask) : nullptr;
    return Result;
}

// Runs Render between the rendering progress events.
template <class F>
std::unique_ptr<TBitmap> Rendering(TGIFSubImage& Frame, F&& Render) {
    TGIFImage* Image = Frame.Image();
    if (Image) Image->NotifyProgress(psStarting, 0, SGifRendering);
    std::unique_ptr<TBitmap> Result;
    try {
        Result = Render();
    } catch (...) {
        if (Image) Image->NotifyProgress(psEnding, 0, SGifRendering);
        throw;
    }
    if (Image) {
        Image->NotifyProgress(psEnding, 100, SGifRendering);
        if (Image->PaletteModified()) Image->Changed(Image);
    }
    return Result;
}

}  // namespace

TBitmap* RenderedBitmap(TGIFSubImage& Frame) {
    if (Frame.FrameBitmap) return Frame.FrameBitmap.get();
    if (Frame.Empty()) return nullptr;
    TGIFImage* Image = Frame.Image();
    Frame.FrameBitmap = Rendering(Frame, [&Frame, Image] {
        return Image && Image->UseDitherPalette() ? RenderDithered(Frame) : RenderIndexed(Frame);
    });
    return Frame.FrameBitmap.get();
}

// ---------------------------------------------------------------------------------------------
// Painting frames

namespace {

// True when a transparency mask exists (rendering the frame again if it is stale).
bool EnsureMask(TGIFSubImage& Frame) {
    if (Frame.MaskStale) {
        Frame.FrameBitmap.reset();
        RenderedBitmap(Frame);
    }
    return Frame.MaskBitmap != nullptr;
}

// Renders and paints only Part of the frame, read as the whole frame mapped onto R would be.
void PaintPart(TGIFSubImage& Frame, TCanvas& Canvas, const TRect& R, const TRect& Part, bool Transparent) {
    if (Part.Width() <= 0 || Part.Height() <= 0) return;
    std::unique_ptr<TBitmap> Mask;
    std::unique_ptr<TBitmap> Indexed = Rendering(
        Frame, [&] { return RenderIndexedPart(Frame, Part, Transparent && Frame.HasTransparency, Mask); });
    // The whole frame's rectangle placed over the part, so that every pixel is read where it was.
    const TRect Source = Rect(-Part.Left, -Part.Top, Frame.Width() - Part.Left, Frame.Height() - Part.Top);
    if (Mask) {
        PaintMasked(Canvas, R, *Indexed, *Mask, Source);
    } else {
        // As the canvas draws a whole frame bitmap.
        Canvas.BkColor = Canvas.Brush.Color;
        Canvas.TextColor = Canvas.Font.Color;
        StretchBlt(Canvas.Bitmap(), R, *Indexed, Source, Canvas.CopyMode, Canvas.TextColor, Canvas.BkColor, clWhite);
    }
    Canvas.Changed();
}

void PaintFrame(TGIFSubImage& Frame, TCanvas& Canvas, const TRect& R, bool Tile, bool Transparent) {
    TGIFImage* Image = Frame.Image();
    const TRect Whole = Rect(0, 0, Frame.Width(), Frame.Height());
    // A few bytes of file can declare a frame of hundreds of megapixels reaching far past the
    // canvas: until it is rendered whole, only the part that shows is. Dithering runs along
    // whole rows, so a dithered frame is always rendered whole.
    if (!Tile && !Frame.FrameBitmap && !Frame.Empty() && !(Image && Image->UseDitherPalette())) {
        const TRect Part = SampledSourceRect(R, Whole, Canvas.ClipRect());
        if (Part.Width() < Whole.Width() || Part.Height() < Whole.Height()) {
            PaintPart(Frame, Canvas, R, Part, Transparent);
            return;
        }
    }
    TBitmap* Indexed = RenderedBitmap(Frame);
    if (!Indexed) return;
    const int SW = Image ? Image->Width() : Frame.Width(), SH = Image ? Image->Height() : Frame.Height();
    if (Transparent && Frame.HasTransparency && EnsureMask(Frame)) {
        Indexed = Frame.FrameBitmap.get();
        const TColor Text = Canvas.TextColor, Back = Canvas.BkColor;
        Canvas.TextColor = clBlack;
        Canvas.BkColor = clWhite;
        if (Tile)
            ForEachTile(R, R.Left + Frame.Left(), R.Top + Frame.Top(), Frame.Width(), Frame.Height(), SW, SH,
                        [&](const TRect& T) { PaintMasked(Canvas, T, *Indexed, *Frame.MaskBitmap, Whole); });
        else
            PaintMasked(Canvas, R, *Indexed, *Frame.MaskBitmap, Whole);
        Canvas.TextColor = Text;
        Canvas.BkColor = Back;
        Canvas.Changed();
    } else if (Tile) {
        ForEachTile(R, R.Left + Frame.Left(), R.Top + Frame.Top(), Frame.Width(), Frame.Height(), SW, SH,
                    [&](const TRect& T) { Canvas.StretchDraw(T, Indexed); });
    } else {
        Canvas.StretchDraw(R, Indexed);
    }
}

// Paints the same pixels as DrawFrameInto without tiling, rendering a band of rows at a time
// instead of the whole frame bitmap.
void DrawFrameInBands(TGIFSubImage& Frame, TCanvas& Canvas, const TRect& R, bool Transparent) {
    const TRect Dest = FrameDestination(Frame, R);
    const TRect Clip = Canvas.ClipRect();
    if (Frame.Empty() || Dest.Right <= Clip.Left || Dest.Left >= Clip.Right || Dest.Bottom <= Clip.Top ||
        Dest.Top >= Clip.Bottom)
        return;
    // A band of about a megabyte of indices: its 8-bit, 24-bit and mask copies stay small.
    const int BandRows = std::max(1, (1 << 20) / std::max(1, Frame.Width()));
    const TRect Visible = SampledSourceRect(Dest, Rect(0, 0, Frame.Width(), Frame.Height()), Clip);
    for (int Top = Visible.Top; Top < Visible.Bottom; Top += BandRows)
        PaintPart(Frame, Canvas, Dest,
                  Rect(Visible.Left, Top, Visible.Right, std::min(Top + BandRows, Visible.Bottom)), Transparent);
}

}  // namespace

TRect FrameDestination(const TGIFSubImage& Frame, const TRect& R) {
    const TGIFImage* Image = Frame.Image();
    const int SW = Image ? Image->Width() : Frame.Width(), SH = Image ? Image->Height() : Frame.Height();
    return Rect(R.Left + MulDivRound(Frame.Left(), R.Width(), SW), R.Top + MulDivRound(Frame.Top(), R.Height(), SH),
                R.Left + MulDivRound(Frame.Left() + Frame.Width(), R.Width(), SW),
                R.Top + MulDivRound(Frame.Top() + Frame.Height(), R.Height(), SH));
}

void DrawFrameInto(TGIFSubImage& Frame, TCanvas& Canvas, const TRect& R, bool Tile, bool Transparent) {
    const TRect Dest = Tile ? R : FrameDestination(Frame, R);
    // A frame that lands wholly outside the canvas is not even rendered.
    const TRect Clip = Canvas.ClipRect();
    if (Dest.Right <= Clip.Left || Dest.Left >= Clip.Right || Dest.Bottom <= Clip.Top || Dest.Top >= Clip.Bottom)
        return;
    PaintFrame(Frame, Canvas, Dest, Tile, Transparent);
}

// ---------------------------------------------------------------------------------------------
// Image

namespace {

TBitmap* NewCompositeBitmap(TGIFImage& Image) {
    if (Image.CompositeBitmap) return Image.CompositeBitmap.get();
    Image.CompositeBitmap = std::make_unique<TBitmap>(Image.Width(), Image.Height(), pf24bit);
    Image.CompositeBitmap->SetPalette(Image.GetPalette());
    Image.CompositeBitmap->OnChange = [Owner = &Image](TGraphic*) { Owner->Changed(Owner); };
    return Image.CompositeBitmap.get();
}

// The whole logical screen with the first frame drawn in; nullptr for an empty image.
TBitmap* ComposeBitmap(TGIFImage& Image) {
    if (Image.GetEmpty()) return nullptr;
    if (Image.CompositeBitmap) return Image.CompositeBitmap.get();
    TGIFSubImage& First = *Image.Images()[0];
    if (First.Width() == Image.Width() && First.Height() == Image.Height() && RenderedBitmap(First)) {
        Image.CompositeBitmap = std::make_unique<TBitmap>();
        Image.CompositeBitmap->Assign(*RenderedBitmap(First));
        Image.CompositeBitmap->OnChange = [Owner = &Image](TGraphic*) { Owner->Changed(Owner); };
        return Image.CompositeBitmap.get();
    }
    TBitmap* Composite = NewCompositeBitmap(Image);
    DrawFrameInto(First, Composite->Canvas(), Rect(0, 0, Image.Width(), Image.Height()), false, false);
    return Composite;
}

void BlitComposite(TGIFImage& Image, TCanvas& Canvas, const TRect& R, TBitmap& Composite) {
    if (!(Image.DrawFlags & PaintTile)) {
        Canvas.StretchDraw(R, &Composite);
        return;
    }
    ForEachTile(R, R.Left, R.Top, Image.Width(), Image.Height(), Image.Width(), Image.Height(),
                [&](const TRect& T) { Canvas.StretchDraw(T, &Composite); });
}

}  // namespace

void AssignImageTo(const TGIFImage& Image, TGraphic& Dest) {
    if (auto* Bitmap = dynamic_cast<TBitmap*>(&Dest)) {
        if (TBitmap* Composite = ComposeBitmap(const_cast<TGIFImage&>(Image))) {
            Bitmap->Assign(*Composite);
            return;
        }
    }
    Image.TGraphic::AssignTo(Dest);
}

std::unique_ptr<TBitmap> ReleaseImageBitmap(TGIFImage& Image) {
    const TGIFImageList& Frames = Image.Images();
    if (Image.Drawing || Image.DrawFlags != DefaultDrawFlags || Frames.Count() == 0 || Image.StartPaintHandler ||
        Image.PaintHandler || Image.AfterPaintHandler || Image.LoopHandler || Image.EndPaintHandler)
        return nullptr;
    TGIFSubImage& First = *Frames[0];
    bool Paints = true;
    if (Frames.Count() > 1) {
        // An animation is painted into a composite that asks for the image's palette first. Its
        // painter ends at once on a first frame without pixels, and when some frame disposes to
        // the background or to the previous picture it paints through a buffer, which shows
        // nothing of a first frame whose disposal is none of the four it knows.
        Image.GetPalette();
        bool Buffered = false;
        for (int I = 0; I < Frames.Count(); ++I)
            if (const TGIFGraphicControlExtension* Control = Frames[I]->ControlExtension)
                Buffered = Buffered || Control->Disposal() == 2 || Control->Disposal() == 3;
        int Disposal = 1;
        for (int E = 0; E < First.Extensions().Count(); ++E)
            if (auto* Control = dynamic_cast<TGIFGraphicControlExtension*>(First.Extensions()[E]))
                Disposal = Control->Disposal();
        Paints = !First.Empty() && !(Buffered && Disposal > 3);
    }
    auto Working = std::make_unique<TBitmap>();
    Working->SetPixelFormat(pf24bit);
    Working->SetSize(Image.Width(), Image.Height());
    if (Paints)
        DrawFrameInBands(First, Working->Canvas(), Rect(0, 0, Image.Width(), Image.Height()),
                         Image.DrawFlags & PaintTransparent);
    Image.Clear();
    return Working;
}

void DrawImage(TGIFImage& Image, TCanvas& Canvas, const TRect& R) {
    if (Image.Drawing || Image.Images().Count() == 0) return;
    Image.Drawing = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } Reset{Image.Drawing};
    if (Image.Images().Count() == 1 || !(Image.DrawFlags & PaintAnimate)) {
        DrawFrameInto(*Image.Images()[0], Canvas, R, Image.DrawFlags & PaintTile, Image.DrawFlags & PaintTransparent);
        return;
    }
    if (Image.CompositeBitmap && !(Image.DrawFlags & PaintDirect)) {
        BlitComposite(Image, Canvas, R, *Image.CompositeBitmap);
        return;
    }
    std::lock_guard<std::recursive_mutex> G(Image.PainterLock());
    if (Image.ActivePainter && Image.ActivePainter->Target() == &Canvas && Image.ActivePainter->TargetRect() == R)
        return;
    Image.StopActivePainter();
    TCanvas* Target = &Canvas;
    TRect TargetRect = R;
    if (!(Image.DrawFlags & PaintDirect)) {
        TBitmap* Composite = NewCompositeBitmap(Image);
        Target = &Composite->Canvas();
        TargetRect = Rect(0, 0, Image.Width(), Image.Height());
        StretchBlt(*Composite, TargetRect, Canvas.Bitmap(), R, cmSrcCopy);
    }
    TGIFPainter* Painter = Image.CreatePainter(&Image.ActivePainter, *Target, Image.DrawFlags, TargetRect);
    if (!Painter) {
        // Played in this thread already: what it left in the composite is shown.
        if (!(Image.DrawFlags & PaintDirect) && Image.CompositeBitmap) BlitComposite(Image, Canvas, R, *Image.CompositeBitmap);
        return;
    }
    Painter->Launch();
    if (Image.DrawFlags & PaintDirect) return;
    // The painter's steps run here while the first frame is awaited.
    while (Image.ActivePainter == Painter && !Painter->Finished() && !Painter->FirstFramePainted) CheckSynchronize(1);
    if (TBitmap* Composite = ComposeBitmap(Image)) BlitComposite(Image, Canvas, R, *Composite);
}

}  // namespace q
