// Image-wide optimisation of a GIF: colour tables sorted by use, frames laid over the previous
// one through transparency, transparent borders trimmed, and extensions a viewer can do without.
#include "gif/GIFOptimize.h"

#include <algorithm>

#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"

namespace q {

namespace {

// A frame without a control extension counts as disposal 0, so callers need no null check of their
// own.
int DisposalOf(const TGIFSubImage& Frame) { return Frame.ControlExtension ? Frame.ControlExtension->Disposal() : 0; }

// The frame's place on the logical screen, with right and bottom exclusive: a 20x8 frame at (10,
// 5) runs from (10, 5) to (30, 13).
TRect FrameRect(const TGIFSubImage& F) { return Bounds(F.Left(), F.Top(), F.Width(), F.Height()); }

TRect Intersection(const TRect& A, const TRect& B) {
    TRect R{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
    // Rectangles that merely touch do not overlap: spans 0 to 10 and 10 to 20 give Left = Right =
    // 10, which fails the test and answers the empty rectangle. Callers detect that by its width.
    return R.Left < R.Right && R.Top < R.Bottom ? R : TRect{};
}


TGIFGraphicControlExtension& ControlOf(TGIFSubImage& Frame) {
    // Adding to the list does not set ControlExtension here, so the dereference below relies on
    // the extension's constructor registering itself with the frame.
    if (!Frame.ControlExtension) Frame.Extensions().Add(std::make_unique<TGIFGraphicControlExtension>(&Frame));
    return *Frame.ControlExtension;
}

// A transparent index may need one more table entry, and an index is a byte, so 255 colours is the
// largest table with room left. A frame without a local table is judged by the global one. With
// neither table, or with no image, the answer is false, which is why PickTransparentIndex can use
// the image unchecked.
bool CanAddTransparent(TGIFSubImage& Frame) {
    int Count = Frame.ColorMap().Count();
    if (Count == 0 && Frame.Image()) Count = Frame.Image()->GlobalColorMap().Count();
    return Count >= 1 && Count <= 255;
}

int PickTransparentIndex(TGIFSubImage& Frame) {
    // The added black is only a placeholder, since pixels with this index are not drawn. A local
    // table belongs to this frame alone, so no other frame has to be considered.
    if (Frame.ColorMap().Count() > 0) return Frame.ColorMap().Add(clBlack);
    TGIFImage& Image = *Frame.Image();
    // The global table is shared, so an index that another frame without a local table already
    // uses for transparency is taken over. Otherwise each overlaid frame would use up one more
    // global entry.
    for (int I = 0; I < Image.Images().Count(); ++I) {
        TGIFSubImage* Other = Image.Images()[I];
        if (Other != &Frame && Other->HasTransparency && Other->ColorMap().Count() == 0) return Other->TransparentIndex();
    }
    return Image.GlobalColorMap().Add(clBlack);
}

}  // namespace

// Shrinks a transparent frame to the rectangle of its opaque pixels; clears it when none is left.
void TrimTransparentBorder(TGIFSubImage& Frame) {
    if (Frame.Empty() || !Frame.HasTransparency) return;
    const uint8_t T = uint8_t(Frame.TransparentIndex());
    const int W = Frame.Width(), H = Frame.Height();
    // First and Last start out crossed, so Last stays -1 when no opaque pixel is found.
    int First = W, Last = -1;
    for (int Y = 0; Y < H; ++Y) {
        const uint8_t* Row = Frame.Data() + size_t(Y) * size_t(W);
        for (int X = 0; X < W; ++X)
            if (Row[X] != T) {
                First = std::min(First, X);
                Last = std::max(Last, X);
            }
    }
    if (Last < 0) {
        Frame.Clear();
        return;
    }
    // The second pass finds the rows and needs to look only at columns First to Last, since
    // everything outside them is transparent. With opaque pixels in columns 3 to 6 and rows 2 to
    // 4, the crop starts at (3, 2) and is 4 wide and 3 high.
    int Top = H, Bottom = -1;
    for (int Y = 0; Y < H; ++Y) {
        const uint8_t* Row = Frame.Data() + size_t(Y) * size_t(W);
        for (int X = First; X <= Last; ++X)
            if (Row[X] != T) {
                Top = std::min(Top, Y);
                Bottom = std::max(Bottom, Y);
                break;
            }
    }
    Frame.Crop(First, Top, Last - First + 1, Bottom - Top + 1);
}

// Pixels that repeat the colour already shown beneath them become transparent.
void OverlayOnPrevious(TGIFSubImage& Frame, TGIFSubImage& Previous) {
    if (Frame.Empty() || Previous.Empty()) return;
    const int PreviousDisposal = DisposalOf(Previous);
    // After disposal 2 or 3 the previous frame is no longer on the screen when this one is drawn,
    // so its pixels say nothing about what lies beneath.
    if (PreviousDisposal == 2 || PreviousDisposal == 3) return;
    const TRect Common = Intersection(FrameRect(Frame), FrameRect(Previous));
    if (Common.Width() <= 0) return;
    const bool WasTransparent = Frame.HasTransparency;
    if (!WasTransparent && !CanAddTransparent(Frame)) return;
    int T = WasTransparent ? Frame.TransparentIndex() : -1;
    const int BelowT = Previous.TransparentIndex();
    TGIFColorMap& Map = Frame.EffectiveColorMap();
    TGIFColorMap& BelowMap = Previous.EffectiveColorMap();
    for (int Y = Common.Top; Y < Common.Bottom; ++Y) {
        // Data() unpacks a packed frame for good, so writes through Row reach the pixels that will
        // be saved. Common is in screen coordinates, hence the offsets of each frame.
        uint8_t* Row = Frame.Data() + size_t(Y - Frame.Top()) * size_t(Frame.Width());
        const uint8_t* Below = Previous.Data() + size_t(Y - Previous.Top()) * size_t(Previous.Width());
        for (int X = Common.Left; X < Common.Right; ++X) {
            uint8_t& P = Row[X - Frame.Left()];
            const uint8_t B = Below[X - Previous.Left()];
            // Pixels already transparent stay as they are. Where the previous frame is itself
            // transparent, the colour beneath comes from an earlier frame and is not known here. A
            // BelowT of -1 matches no byte.
            if ((T >= 0 && P == T) || B == BelowT) continue;
            // With a shared table equal indices are enough. Otherwise the colours are compared,
            // and only for indices inside their tables.
            const bool Same = (&Map == &BelowMap && P == B) ||
                              (P < Map.Count() && B < BelowMap.Count() && Map.Colors(P) == BelowMap.Colors(B));
            if (!Same) continue;
            // The index is chosen at the first repeated pixel, so a frame that repeats nothing
            // gets no extra table entry and no control extension.
            if (T < 0) T = PickTransparentIndex(Frame);
            P = uint8_t(T);
        }
    }
    if (T >= 0 && !WasTransparent) {
        TGIFGraphicControlExtension& Control = ControlOf(Frame);
        Control.SetTransparent(true);
        Control.TransparentIndex = uint8_t(T);
    }
    // Cached pictures were rendered from the old pixels.
    Frame.FreeBitmaps();
}

// Runs the chosen stages in a fixed order. Sorting comes first because it drops unused colours,
// which can free the entry an overlay needs. Trimming follows the overlay because the overlay
// creates the transparent borders, and the last tidying sees the frames that remain. Progress
// advances in sixths, rounded down: 16, 33, 50, 66 and 83 percent.
void StreamlineImage(TGIFImage& Image, uint8_t Options, uint8_t Method) {
    if (Image.GetEmpty()) return;
    TGIFImageList& Frames = Image.Images();
    Image.NotifyProgress(psStarting, 0, SGifOptimizing);
    try {
        auto Frame = [&Frames](int I) -> TGIFSubImage& { return *Frames[I]; };
        if (Options & soSortTables) {
            if (Image.GlobalColorMap().Count() > 0) Image.GlobalColorMap().SortByUsage();
            for (int I = 0; I < Frames.Count(); ++I)
                if (Frame(I).ColorMap().Count() > 0) Frame(I).ColorMap().SortByUsage();
        }
        Image.NotifyProgress(psRunning, 100 / 6, SGifOptimizing);
        if (Options & soTidy) {
            for (int I = 0; I < Frames.Count(); ++I) {
                TGIFSubImage& F = Frame(I);
                if (!F.HasTransparency) continue;
                const uint8_t T = uint8_t(F.TransparentIndex());
                // Transparency that no pixel uses is switched off, which may later allow the whole
                // control extension to go.
                if (std::find(F.Data(), F.Data() + F.DataSize(), T) == F.Data() + F.DataSize())
                    F.ControlExtension->SetTransparent(false);
            }
            for (int I = 0; I + 1 < Frames.Count(); ++I) {
                TGIFSubImage &F = Frame(I), &Next = Frame(I + 1);
                const int Disposal = DisposalOf(F);
                if (Next.HasTransparency || (Disposal != 2 && Disposal != 3)) continue;
                const TRect Common = Intersection(FrameRect(F), FrameRect(Next));
                if (Common.Width() > 0 && Common == FrameRect(Next)) F.ControlExtension->SetDisposal(0);
            }
        }
        Image.NotifyProgress(psRunning, 200 / 6, SGifOptimizing);
        if (Options & soOverlay)
            for (int I = Frames.Count() - 1; I >= 1; --I) {
                // A frame with disposal 3 leaves the screen as it found it, so the frame before it
                // is what shows beneath. If frame 2 has disposal 3, frame 3 is compared with frame
                // 1.
                int Below = I - 1;
                while (Below > 0 && DisposalOf(Frame(Below)) == 3) --Below;
                OverlayOnPrevious(Frame(I), Frame(Below));
            }
        Image.NotifyProgress(psRunning, 300 / 6, SGifOptimizing);
        if (Options & soTrim)
            for (int I = Frames.Count() - 1; I >= 0; --I) {
                TGIFSubImage& F = Frame(I);
                if (F.Empty() || !F.HasTransparency) continue;
                // Read before trimming, which may clear the frame.
                const int Delay = F.ControlExtension ? F.ControlExtension->Delay : 0;
                TrimTransparentBorder(F);
                if (!F.Empty()) continue;
                if (I > 0 && Frame(I - 1).HasTransparency)
                    Frame(I - 1).ControlExtension->Delay = uint16_t(Frame(I - 1).ControlExtension->Delay + Delay);
                Frames.Delete(I);
            }
        Image.NotifyProgress(psRunning, 400 / 6, SGifOptimizing);
        if (Options & soTidy)
            for (int I = Frames.Count() - 1; I >= 0; --I) {
                TGIFSubImage& F = Frame(I);
                // Worked out anew for each frame, because deletions in this loop can leave frame 0
                // as the only one.
                const bool Single = Frames.Count() == 1;
                TGIFExtensionList& List = F.Extensions();
                for (int E = List.Count() - 1; E >= 0; --E) {
                    const TGIFExtensionClass C = List[E]->ClassType();
                    // Looping means something only with several frames, so the loop extension
                    // survives on frame 0 of an animation and nowhere else.
                    const bool KeptLoop = C == TGIFAppExtNSLoop::StaticClass() && I == 0 && !Single;
                    if (C == TGIFCommentExtension::StaticClass() || C == TGIFTextExtension::StaticClass() ||
                        C == TGIFUnknownAppExtension::StaticClass() ||
                        (C == TGIFAppExtNSLoop::StaticClass() && !KeptLoop))
                        List.Delete(E);
                }
                if (TGIFGraphicControlExtension* Control = F.ControlExtension) {
                    // The control extension goes when it has no effect: no delay, transparency,
                    // user input or disposal above 1. For a single frame delay and disposal do not
                    // matter, as nothing follows it.
                    if ((Control->Delay == 0 || Single) && !Control->Transparent() && !Control->UserInput() &&
                        (Control->Disposal() < 2 || Single))
                        List.Delete(List.IndexOf(Control));
                }
                // An empty frame that still has an extension, such as a control extension with a
                // delay, is kept for it.
                if (F.Empty() && List.Count() == 0) Frames.Delete(I);
            }
        Image.NotifyProgress(psRunning, 500 / 6, SGifOptimizing);
        if (!(Options & soTidy) && (Options & soRequantize) && Method == crCustomPalette) GIFError(SGifBadReductionMethod);
    } catch (...) {
        // Closes the progress begun with psStarting on the failing path too, at 0 instead of 100,
        // before the error goes on to the caller.
        Image.NotifyProgress(psEnding, 0, SGifOptimizing);
        throw;
    }
    Image.NotifyProgress(psEnding, 100, SGifOptimizing);
    Image.ReleaseComposite();
    Image.Changed(&Image);
}

}  // namespace q
