// Building GIF frames from bitmaps and other graphics: reduction to a palette when needed, the
// pixel imports by format, transparency from a mask, and colour tables ordered by use.
#include "gif/GIFConvert.h"

#include <algorithm>
#include <cstring>

#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "gif/GIFQuantizer.h"
#include "platform/Canvas.h"
#include "platform/PackedPixels.h"

namespace q {

namespace {

// Rows between two progress reports.
constexpr int ProgressRowStep = 32;

// A frame with no image has nobody to report to and stays silent. The percentage is that of the
// row within the frame: row 64 of 200 gives 32. The max keeps the division valid for a height of
// zero.
void RowProgress(TGIFSubImage& Frame, int Y) {
    if (Frame.Image() && Y % ProgressRowStep == 0)
        Frame.Image()->NotifyProgress(psRunning, Y * 100 / std::max(1, Frame.Height()), SGifConverting);
}

// Indexed pixels keep their indices and the bitmap's colour table.
void ImportIndexedRows(TGIFSubImage& Frame, TDIB& Reader, int Bits) {
    // The indices are copied unchanged below, so the table must keep the bitmap's own order.
    Frame.ColorMap().ImportBitmapColors(Reader.Bitmap());
    const size_t W = size_t(Frame.Width());
    for (int Y = 0; Y < Frame.Height(); ++Y) {
        RowProgress(Frame, Y);
        // Spreads fields of Bits width into the frame's one byte per pixel.
        UnpackRow(Reader.RowPointer(Y), Bits, Frame.Scanline(Y), W);
    }
}

// Colours enter the table in order of first appearance; eight recent colours are remembered.
void CollectColors24(TGIFSubImage& Frame, TDIB& Reader) {
    TGIFColorMap& Map = Frame.ColorMap();
    Map.Clear();
    struct TSlot {
        TColor Color;
        int Index;
    };
    // A ring of recent colours that spares a search of the whole table; Index -1 marks a slot not
    // filled yet. Last starts at 7 so that the first colour goes into slot 0.
    TSlot Slots[8];
    for (TSlot& S : Slots) S = {0, -1};
    int Last = 7;
    const int W = Frame.Width();
    for (int Y = 0; Y < Frame.Height(); ++Y) {
        RowProgress(Frame, Y);
        const uint8_t* Src = Reader.RowPointer(Y);
        uint8_t* Dst = Frame.Scanline(Y);
        for (int X = 0; X < W; ++X, Src += 3) {
            // The bytes of a 24-bit row lie in the order blue, green, red.
            const TColor C = RGB(Src[2], Src[1], Src[0]);
            int Index = -1;
            // Walks from the newest slot to older ones, S + 7 modulo 8 being one step back. Slots
            // fill in order, so the first empty one ends the search: with three colours held, Last
            // is 2 and the walk visits 2, 1, 0 and stops at 7.
            for (int K = 0, S = Last; K < 8; ++K, S = (S + 7) % 8) {
                if (Slots[S].Index < 0) break;
                if (Slots[S].Color == C) {
                    Index = Slots[S].Index;
                    break;
                }
            }
            // A miss here only means the colour is not recent. The table may still hold it, so
            // AddIfAbsent decides. The new slot overwrites the oldest one once all eight are
            // filled.
            if (Index < 0) {
                Index = Map.AddIfAbsent(C);
                Last = (Last + 1) % 8;
                Slots[Last] = {C, Index};
            }
            Dst[X] = uint8_t(Index);
        }
    }
}

bool MaskSet(const TBitmap& Mask, int X, int Y) {
    // In a one-bit mask the bit itself decides; in other formats any colour but black counts as
    // set.
    if (Mask.PixelFormat() == pf1bit) return GetPackedField(Mask.ScanLine(Y), size_t(X), 1);
    return Mask.GetPixel(X, Y) != clBlack;
}

}  // namespace

// Pixels set in the mask become a black entry added to the table, marked transparent.
void ApplyMaskTransparency(TGIFSubImage& Frame, const TBitmap& Mask) {
    TGIFColorMap& Map = Frame.ColorMap();
    // Sorting can drop entries that no pixel uses, which may make room for the transparent one. It
    // also renumbers the pixels, so it has to come before T is taken.
    Map.SortByUsage();
    // With an empty or full table the mask is ignored and the frame stays opaque.
    if (Map.Count() == 0 || Map.Count() >= TGIFColorMap::MaxColors) return;
    // Add rather than AddIfAbsent: visible black pixels must not share the index that becomes
    // transparent.
    const int T = Map.Add(clBlack);
    bool Used = false;
    // The mask may differ in size from the frame; only the area they share is looked at.
    const int W = std::min(Frame.Width(), Mask.Width()), H = std::min(Frame.Height(), Mask.Height());
    for (int Y = 0; Y < H; ++Y) {
        uint8_t* Row = Frame.Scanline(Y);
        for (int X = 0; X < W; ++X)
            if (MaskSet(Mask, X, Y)) {
                Row[X] = uint8_t(T);
                Used = true;
            }
    }
    // No pixel refers to the new entry, so it can go again and the frame gets no control
    // extension.
    if (!Used) {
        Map.Delete(T);
        return;
    }
    auto Control = std::make_unique<TGIFGraphicControlExtension>(&Frame);
    // The frame's extension list takes ownership on the next line and leaves Control empty, so the
    // pointer is kept for the settings that follow.
    TGIFGraphicControlExtension* GCE = Control.get();
    Frame.Extensions().Add(std::move(Control));
    GCE->SetTransparent(true);
    GCE->SetTransparentColorIndex(T);
}

// Replaces the frame's content with the bitmap. An indexed source is copied as it is, any other is
// first reduced to a palette; an empty source leaves the frame cleared.
void ImportBitmap(TGIFSubImage& Frame, const TBitmap& Source) {
    Frame.Clear();
    if (Source.Empty()) return;
    Frame.SetWidth(Source.Width());
    Frame.SetHeight(Source.Height());
    TGIFImage* Image = Frame.Image();
    // A reference into the frame: the indexed copy stays with it after the import instead of being
    // thrown away.
    std::unique_ptr<TBitmap>& Indexed = Frame.FrameBitmap;
    TPixelFormat Format = Source.PixelFormat();
    if (Format == pf1bit || Format == pf4bit || Format == pf8bit) {
        Indexed = std::make_unique<TBitmap>();
        Indexed->Assign(Source);
    } else {
        // A frame outside an image has no settings to follow and falls back to web-safe colours,
        // no dithering and 8 bits.
        const uint8_t Method = Image ? Image->ReductionMethod() : uint8_t(crWebSafe216);
        const uint8_t Dither = Image ? Image->DitherKind() : uint8_t(dkNone);
        const int Depth = Image ? Image->ReductionBitCount() : 8;
        // A 24-bit source is only read; any other is converted on a copy, not in the caller's bitmap.
        if (Format == pf24bit)
            Indexed = ReduceBitmap(const_cast<TBitmap&>(Source), Method, Dither, nullptr, Depth);
        else {
            TBitmap Copy;
            Copy.Assign(Source);
            Indexed = ReduceBitmap(Copy, Method, Dither, nullptr, Depth);
        }
        // A method without a usable palette (a custom palette, of which the import has none)
        // yields no bitmap; the frame would have nothing to hold.
        if (Indexed->Empty()) GIFError(SGifBadReductionMethod);
        // The reduced bitmap, not the source, decides which row import runs below.
        Format = Indexed->PixelFormat();
    }
    Frame.NewImage();
    if (Image) Image->NotifyProgress(psStarting, 0, SGifConverting);
    try {
        if (Format != pf1bit && Format != pf4bit && Format != pf8bit) Format = pf24bit;
        TDIBReader Reader(*Indexed, Format);
        switch (Format) {
            case pf8bit: ImportIndexedRows(Frame, Reader, 8); break;
            case pf4bit: ImportIndexedRows(Frame, Reader, 4); break;
            case pf1bit: ImportIndexedRows(Frame, Reader, 1); break;
            default: CollectColors24(Frame, Reader); break;
        }
        // The mask comes from the source and is applied last, since it needs the imported indices
        // and their table.
        if (Source.Transparent()) ApplyMaskTransparency(Frame, *Source.CreateMask());
    } catch (...) {
        // A failed import still reports its end, with 0 instead of 100, so that the start is not
        // left unanswered.
        if (Image) Image->NotifyProgress(psEnding, 0, SGifConverting);
        throw;
    }
    if (Image) Image->NotifyProgress(psEnding, 100, SGifConverting);
}

// Bitmaps go straight to ImportBitmap; other graphics are first turned into a 24-bit bitmap, by
// assignment or, where that throws, by drawing.
void ImportGraphic(TGIFSubImage& Frame, const TGraphic& Source) {
    if (const TBitmap* Bitmap = dynamic_cast<const TBitmap*>(&Source)) {
        ImportBitmap(Frame, *Bitmap);
        return;
    }
    Frame.Clear();
    if (Source.Empty()) return;
    TBitmap Bitmap(Source.Width(), Source.Height(), pf24bit);
    try {
        Bitmap.Assign(Source);
    } catch (const Exception&) {
        Bitmap.Canvas().Draw(0, 0, const_cast<TGraphic*>(&Source));
    }
    ImportBitmap(Frame, Bitmap);
}

void ImportImage(TGIFImage& Image, const TGraphic& Source) {
    // Clearing the target would wipe the source too.
    if (&Source == &Image) return;
    if (const TGIFImage* Gif = dynamic_cast<const TGIFImage*>(&Source)) {
        Image.Clear();
        // The copy reports through the source's handlers; the target's own come back afterwards.
        TProgressEvent OwnProgress = std::move(Image.OnProgress);
        TGIFWarning OwnWarning = std::move(Image.WarningHandler);
        Image.OnProgress = Gif->OnProgress;
        Image.WarningHandler = Gif->WarningHandler;
        try {
            Image.Header().Assign(Gif->Header());
            Image.PainterPriority = Gif->PainterPriority;
            Image.BackdropColor = Gif->BackdropColor;
            Image.DrawFlags = Gif->DrawFlags;
            Image.SetReductionMethod(Gif->ReductionMethod());
            Image.SetDitherKind(Gif->DitherKind());
            Image.NotifyProgress(psStarting, 0, SGifCopying);
            const int Count = Gif->Images().Count();
            for (int I = 0; I < Count; ++I) {
                // The frame is filled before it joins the list, so a copy that throws leaves no
                // half-filled frame there.
                auto Frame = std::make_unique<TGIFSubImage>(&Image);
                Frame->Assign(*Gif->Images()[I]);
                Image.Images().Add(std::move(Frame));
                Image.NotifyProgress(psRunning, (I + 1) * 100 / Count, SGifCopying);
            }
            Image.NotifyProgress(psEnding, 100, SGifCopying);
        } catch (...) {
            Image.NotifyProgress(psEnding, 0, SGifCopying);
            Image.OnProgress = std::move(OwnProgress);
            Image.WarningHandler = std::move(OwnWarning);
            throw;
        }
        Image.OnProgress = std::move(OwnProgress);
        Image.WarningHandler = std::move(OwnWarning);
        Image.ReleaseComposite();
        Image.Changed(&Image);
        return;
    }
    Image.Clear();
    auto Frame = std::make_unique<TGIFSubImage>(&Image);
    try {
        ImportGraphic(*Frame, Source);
    } catch (const EConvertError&) {
        // The qualified call runs the base class's Assign and not an override in TGIFImage. The
        // unfinished frame, tied to this image, is discarded first.
        Frame.reset();
        Image.TGraphic::Assign(Source);
        return;
    }
    Image.Add(std::move(Frame));
}

// ---------------------------------------------------------------------------------------------
// Sorting a colour table by use

namespace {

// Pairs a use count with the entry's old position, which is still known after sorting.
struct TUsage {
    int Count;
    int Index;
};

// Quicksort by falling count, recursing into the left part and looping over the right. Counts 2,
// 9, 5 become 9, 2, 5 in the first pass and 9, 5, 2 in the second. Equal counts may trade places.
// Lo must not exceed Hi.
void SortUsage(TUsage* Pairs, int Lo, int Hi) {
    int I;
    do {
        I = Lo;
        int J = Hi;
        // The count is copied because the swaps may move the pivot's entry.
        const int Pivot = Pairs[(Lo + Hi) / 2].Count;
        do {
            while (Pairs[I].Count > Pivot) ++I;
            while (Pairs[J].Count < Pivot) --J;
            if (I <= J) {
                std::swap(Pairs[I], Pairs[J]);
                ++I;
                --J;
            }
        } while (I <= J);
        if (Lo < J) SortUsage(Pairs, Lo, J);
        Lo = I;
    } while (I < Hi);
}

}  // namespace

// Puts the most used colours first and renumbers the pixels to match; when the order changes,
// unused entries are cut off the end. Answers false only for a table of fewer than two colours.
bool TGIFColorMap::SortByUsage() {
    if (FCount <= 1) return false;
    FSorted = true;
    std::array<int, MaxColors> Counts;
    CountUsage(Counts);
    TUsage Pairs[MaxColors];
    for (int I = 0; I < FCount; ++I) Pairs[I] = {Counts[size_t(I)], I};
    SortUsage(Pairs, 0, FCount - 1);
    bool Unchanged = true;
    for (int K = 0; K < FCount; ++K) Unchanged = Unchanged && Pairs[K].Index == K;
    if (Unchanged) return true;
    std::array<uint8_t, MaxColors> OldToNew;
    // Starting from the identity leaves values beyond the table as they are. With counts 2, 9, 5
    // the next loop then maps 0 to 2, 1 to 0 and 2 to 1.
    for (int I = 0; I < MaxColors; ++I) OldToNew[size_t(I)] = uint8_t(I);
    for (int K = 0; K < FCount; ++K) OldToNew[size_t(Pairs[K].Index)] = uint8_t(K);
    RemapPixels(OldToNew);
    // The entries are rewritten in place, so their old values must be read from a copy.
    std::vector<uint8_t> Old = FData;
    int Used = FCount;
    for (int K = 0; K < FCount; ++K) {
        std::memcpy(&FData[size_t(K) * 3], &Old[size_t(Pairs[K].Index) * 3], 3);
        if (Pairs[K].Count == 0 && Used == FCount) Used = K;
    }
    // Counts fall, so the first zero marks the end of the used entries: 9, 5, 0, 0 keeps two. If
    // no entry is used, the table ends up empty.
    FCount = Used;
    ContentChanged();
    return true;
}

}  // namespace q
