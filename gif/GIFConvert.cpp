// Building GIF frames from bitmaps and other graphics: reduction to a palette when needed, the
// pixel imports by format, transparency from a mask, and colour tables ordered by use.
#include <algorithm>
#include <cstring>

#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "gif/GIFQuantizer.h"
#include "platform/Canvas.h"
#include "platform/PackedPixels.h"

namespace q {

namespace {

constexpr int ProgressRowStep = 32;

void RowProgress(TGIFSubImage& Frame, int Y) {
    if (Frame.Image() && Y % ProgressRowStep == 0)
        Frame.Image()->NotifyProgress(psRunning, Y * 100 / std::max(1, Frame.Height()), SGifConverting);
}

// Indexed pixels keep their indices and the bitmap's colour table.
void ImportIndexedRows(TGIFSubImage& Frame, TDIB& Reader, int Bits) {
    Frame.ColorMap().ImportBitmapColors(Reader.Bitmap());
    const size_t W = size_t(Frame.Width());
    for (int Y = 0; Y < Frame.Height(); ++Y) {
        RowProgress(Frame, Y);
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
    TSlot Slots[8];
    for (TSlot& S : Slots) S = {0, -1};
    int Last = 7;
    const int W = Frame.Width();
    for (int Y = 0; Y < Frame.Height(); ++Y) {
        RowProgress(Frame, Y);
        const uint8_t* Src = Reader.RowPointer(Y);
        uint8_t* Dst = Frame.Scanline(Y);
        for (int X = 0; X < W; ++X, Src += 3) {
            const TColor C = RGB(Src[2], Src[1], Src[0]);
            int Index = -1;
            for (int K = 0, S = Last; K < 8; ++K, S = (S + 7) % 8) {
                if (Slots[S].Index < 0) break;
                if (Slots[S].Color == C) {
                    Index = Slots[S].Index;
                    break;
                }
            }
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
    if (Mask.PixelFormat() == pf1bit) return GetPackedField(Mask.ScanLine(Y), size_t(X), 1);
    return Mask.GetPixel(X, Y) != clBlack;
}

}  // namespace

// Pixels set in the mask become a black entry added to the table, marked transparent.
void ApplyMaskTransparency(TGIFSubImage& Frame, const TBitmap& Mask) {
    TGIFColorMap& Map = Frame.ColorMap();
    Map.SortByUsage();
    if (Map.Count() == 0 || Map.Count() >= TGIFColorMap::MaxColors) return;
    const int T = Map.Add(clBlack);
    bool Used = false;
    const int W = std::min(Frame.Width(), Mask.Width()), H = std::min(Frame.Height(), Mask.Height());
    for (int Y = 0; Y < H; ++Y) {
        uint8_t* Row = Frame.Scanline(Y);
        for (int X = 0; X < W; ++X)
            if (MaskSet(Mask, X, Y)) {
                Row[X] = uint8_t(T);
                Used = true;
            }
    }
    if (!Used) {
        Map.Delete(T);
        return;
    }
    auto Control = std::make_unique<TGIFGraphicControlExtension>(&Frame);
    TGIFGraphicControlExtension* GCE = Control.get();
    Frame.Extensions().Add(std::move(Control));
    GCE->SetTransparent(true);
    GCE->SetTransparentColorIndex(T);
}

void TGIFSubImage::ImportBitmap(const TBitmap& Source) {
    Clear();
    if (Source.Empty()) return;
    SetWidth(Source.Width());
    SetHeight(Source.Height());
    TPixelFormat Format = Source.PixelFormat();
    if (Format == pf1bit || Format == pf4bit || Format == pf8bit) {
        FrameBitmap = std::make_unique<TBitmap>();
        FrameBitmap->Assign(Source);
    } else {
        const uint8_t Method = FImage ? FImage->ReductionMethod() : uint8_t(crWebSafe216);
        const uint8_t Dither = FImage ? FImage->DitherKind() : uint8_t(dkNone);
        const int Depth = FImage ? FImage->ReductionBitCount() : 8;
        // A 24-bit source is only read; any other is converted on a copy, not in the caller's bitmap.
        if (Format == pf24bit)
            FrameBitmap = ReduceBitmap(const_cast<TBitmap&>(Source), Method, Dither, nullptr, Depth);
        else {
            TBitmap Copy;
            Copy.Assign(Source);
            FrameBitmap = ReduceBitmap(Copy, Method, Dither, nullptr, Depth);
        }
        // A method without a usable palette (a custom palette, of which the import has none)
        // yields no bitmap; the frame would have nothing to hold.
        if (FrameBitmap->Empty()) GIFError(SGifBadReductionMethod);
        Format = FrameBitmap->PixelFormat();
    }
    NewImage();
    if (FImage) FImage->NotifyProgress(psStarting, 0, SGifConverting);
    try {
        if (Format != pf1bit && Format != pf4bit && Format != pf8bit) Format = pf24bit;
        TDIBReader Reader(*FrameBitmap, Format);
        switch (Format) {
            case pf8bit: ImportIndexedRows(*this, Reader, 8); break;
            case pf4bit: ImportIndexedRows(*this, Reader, 4); break;
            case pf1bit: ImportIndexedRows(*this, Reader, 1); break;
            default: CollectColors24(*this, Reader); break;
        }
        if (Source.Transparent()) ApplyMaskTransparency(*this, *Source.CreateMask());
    } catch (...) {
        if (FImage) FImage->NotifyProgress(psEnding, 0, SGifConverting);
        throw;
    }
    if (FImage) FImage->NotifyProgress(psEnding, 100, SGifConverting);
}

void TGIFSubImage::Assign(const TGraphic& Source) {
    if (const TBitmap* Bitmap = dynamic_cast<const TBitmap*>(&Source)) {
        ImportBitmap(*Bitmap);
        return;
    }
    Clear();
    if (Source.Empty()) return;
    TBitmap Bitmap(Source.Width(), Source.Height(), pf24bit);
    try {
        Bitmap.Assign(Source);
    } catch (const Exception&) {
        Bitmap.Canvas().Draw(0, 0, const_cast<TGraphic*>(&Source));
    }
    ImportBitmap(Bitmap);
}

void TGIFImage::Assign(const TGraphic& Source) {
    if (&Source == this) return;
    if (const TGIFImage* Gif = dynamic_cast<const TGIFImage*>(&Source)) {
        Clear();
        // The copy reports through the source's handlers; the target's own come back afterwards.
        TProgressEvent OwnProgress = std::move(OnProgress);
        TGIFWarning OwnWarning = std::move(WarningHandler);
        OnProgress = Gif->OnProgress;
        WarningHandler = Gif->WarningHandler;
        try {
            FHeader.Assign(Gif->FHeader);
            PainterPriority = Gif->PainterPriority;
            BackdropColor = Gif->BackdropColor;
            DrawFlags = Gif->DrawFlags;
            FReductionMethod = Gif->FReductionMethod;
            FDitherKind = Gif->FDitherKind;
            NotifyProgress(psStarting, 0, SGifCopying);
            const int Count = Gif->FFrames.Count();
            for (int I = 0; I < Count; ++I) {
                auto Frame = std::make_unique<TGIFSubImage>(this);
                Frame->Assign(*Gif->FFrames[I]);
                FFrames.Add(std::move(Frame));
                NotifyProgress(psRunning, (I + 1) * 100 / Count, SGifCopying);
            }
            NotifyProgress(psEnding, 100, SGifCopying);
        } catch (...) {
            NotifyProgress(psEnding, 0, SGifCopying);
            OnProgress = std::move(OwnProgress);
            WarningHandler = std::move(OwnWarning);
            throw;
        }
        OnProgress = std::move(OwnProgress);
        WarningHandler = std::move(OwnWarning);
        ReleaseComposite();
        Changed(this);
        return;
    }
    Clear();
    auto Frame = std::make_unique<TGIFSubImage>(this);
    try {
        Frame->Assign(Source);
    } catch (const EConvertError&) {
        Frame.reset();
        TGraphic::Assign(Source);
        return;
    }
    Add(std::move(Frame));
}

// ---------------------------------------------------------------------------------------------
// Sorting a colour table by use

namespace {

struct TUsage {
    int Count;
    int Index;
};

void SortUsage(TUsage* Pairs, int Lo, int Hi) {
    int I;
    do {
        I = Lo;
        int J = Hi;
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
    for (int I = 0; I < MaxColors; ++I) OldToNew[size_t(I)] = uint8_t(I);
    for (int K = 0; K < FCount; ++K) OldToNew[size_t(Pairs[K].Index)] = uint8_t(K);
    RemapPixels(OldToNew);
    std::vector<uint8_t> Old = FData;
    int Used = FCount;
    for (int K = 0; K < FCount; ++K) {
        std::memcpy(&FData[size_t(K) * 3], &Old[size_t(Pairs[K].Index) * 3], 3);
        if (Pairs[K].Count == 0 && Used == FCount) Used = K;
    }
    FCount = Used;
    ContentChanged();
    return true;
}

}  // namespace q
