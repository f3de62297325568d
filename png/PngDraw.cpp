// Drawing a PNG picture onto a canvas (opaque ones copied, colour-keyed ones but for their key,
// those with alpha blended at their own size), and handing it over drawn on white as a working image.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/Canvas.h"
#include "platform/PackedPixels.h"
#include "png/PngImage.h"
#include "png/PngRows.h"

namespace q {

namespace {

// Destinations whose rows the drawing writes directly: 3 or 4 bytes per pixel, blue first.
int DirectBytesPerPixel(const TBitmap& B) {
    switch (B.PixelFormat()) {
        case pf24bit: return 3;
        case pf32bit:
        case pfDevice: return 4;
        default: return 0;
    }
}

// The part of a W x H picture placed at (Left, Top) that falls inside the destination.
struct TClip {
    int X0, Y0, X1, Y1;  // picture coordinates, X1 and Y1 excluded
    bool Empty() const { return X0 >= X1 || Y0 >= Y1; }
};

TClip ClipTo(const TBitmap& Dst, int Left, int Top, int W, int H) {
    return TClip{std::max(0, -Left), std::max(0, -Top), std::min(W, Dst.Width() - Left), std::min(H, Dst.Height() - Top)};
}

// The raster as a platform bitmap, for the stretched and odd-format destinations.
std::unique_ptr<TBitmap> RasterBitmap(const TChunkIHDR& H) {
    const TPixelFormat Format = H.RasterBits == 1 ? pf1bit : H.RasterBits == 4 ? pf4bit : H.RasterBits == 8 ? pf8bit : pf24bit;
    auto B = std::make_unique<TBitmap>(int(H.Width), int(H.Height), Format);
    if (H.RasterBits <= 8)
        B->SetColorTable(std::vector<TRGBQuad>(H.ColorTable.begin(), H.ColorTable.begin() + (1 << H.RasterBits)));
    std::memcpy(B->Bits_(), H.PixelBits.data(), std::min(H.PixelBits.size(), B->Stride() * size_t(H.Height)));
    return B;
}

// Copies the part C of the picture 1:1 into a direct destination; a colour-keyed picture leaves
// the pixels of its key colour as they are.
void CopyDirect(const TPNGObject& Image, const TChunkIHDR& H, TBitmap& Dst, int Left, int Top, const TClip& C) {
    if (C.Empty()) return;
    const png::TRowPainter Painter(Image, DirectBytesPerPixel(Dst), !H.KeyMask.empty());
    for (int Y = C.Y0; Y < C.Y1; ++Y) {
        const uint8_t* Mask = H.KeyMask.empty() ? nullptr : H.KeyMask.data() + size_t(Y) * H.Width;
        Painter.Copy(H.ImageRow(uint32_t(Y)), Mask, C.X0, C.X1,
                     Dst.ScanLine(Top + Y) + size_t(Left + C.X0) * DirectBytesPerPixel(Dst));
    }
}

// Blends the part C of the picture at its own size onto a direct destination at (Left, Top).
void BlendDirect(const TPNGObject& Image, const TChunkIHDR& H, TBitmap& Dst, int Left, int Top, const TClip& C) {
    if (C.Empty()) return;
    const png::TRowPainter Painter(Image, DirectBytesPerPixel(Dst), false);
    for (int Y = C.Y0; Y < C.Y1; ++Y) {
        const uint8_t* Alpha = H.HasAlphaPlane() ? H.AlphaPlane.data() + size_t(Y) * H.Width : nullptr;
        Painter.Blend(H.ImageRow(uint32_t(Y)), Alpha, C.X0, C.X1,
                      Dst.ScanLine(Top + Y) + size_t(Left + C.X0) * DirectBytesPerPixel(Dst));
    }
}

// An alpha-drawn palette picture may only hold indices its palette has; checked before any pixel
// changes, so that a refused drawing leaves the destination as it was.
void CheckPaletteIndices(const TPNGObject& Image, const TChunkIHDR& H) {
    const png::TRowPainter Painter(Image, 3, false);
    for (uint32_t Y = 0; Y < H.Height; ++Y)
        if (Painter.HasMissingIndex(H.ImageRow(Y))) RaisePngError(TPngFailure::NoSuchPaletteEntry);
}

// Hands the pages of a buffer back to the system as it is read from one end to the other, so that
// what is built from it grows while it shrinks. Only whole pages inside the buffer go; the buffer
// is not read again afterwards (pages given back would read as zeros).
class TConsumedPages {
public:
    TConsumedPages(uint8_t* Data, size_t Size, bool FromEnd) : FData(Data), FSize(Size), FFromEnd(FromEnd) {
        // An empty buffer has no address to count from, and nothing to give back.
        FDone = !Data ? 0 : FromEnd ? PageDown(Data + Size) : PageUp(Data);
    }

    // The first Bytes bytes from the reading end are no longer needed.
    void Consumed(size_t Bytes) {
        if (!FData) return;
        Bytes = std::min(Bytes, FSize);
        if (FFromEnd) {
            const uintptr_t Low = PageUp(FData + FSize - Bytes);
            if (Low < FDone) Discard(Low, FDone - Low);
            FDone = std::min(FDone, Low);
        } else {
            const uintptr_t High = PageDown(FData + Bytes);
            if (High > FDone) Discard(FDone, High - FDone);
            FDone = std::max(FDone, High);
        }
    }

private:
    static uintptr_t PageSize() {
        static const uintptr_t Size = uintptr_t(sysconf(_SC_PAGESIZE));
        return Size;
    }
    static uintptr_t PageUp(const uint8_t* P) { return (reinterpret_cast<uintptr_t>(P) + PageSize() - 1) / PageSize() * PageSize(); }
    static uintptr_t PageDown(const uint8_t* P) { return reinterpret_cast<uintptr_t>(P) / PageSize() * PageSize(); }
    // When the system refuses, the pages only go later, with the buffer.
    static void Discard(uintptr_t Start, uintptr_t Length) { madvise(reinterpret_cast<void*>(Start), Length, MADV_DONTNEED); }

    uint8_t* FData;
    size_t FSize;
    bool FFromEnd;
    uintptr_t FDone;
};

// Rows of the working image made, and of the raster given back, at a time.
constexpr size_t ReleaseBandBytes = size_t(4) << 20;

}  // namespace

void TPNGObject::Draw(TCanvas& Canvas, const TRect& R) {
    if (!HeaderPresent()) return;
    const TChunkIHDR& H = HeaderChunk();
    TBitmap& Dst = Canvas.Bitmap();
    const int W = int(H.Width), Ht = int(H.Height);
    if (W == 0 || Ht == 0 || H.PixelBits.empty()) return;  // a refused header holds no raster
    const bool Direct = DirectBytesPerPixel(Dst) != 0;
    const bool OwnSize = R.Width() == W && R.Height() == Ht;
    switch (TransparencyKind()) {
        case tkNone:
            if (Direct && OwnSize)
                CopyDirect(*this, H, Dst, R.Left, R.Top, ClipTo(Dst, R.Left, R.Top, W, Ht));
            else
                StretchBlt(Dst, R, *RasterBitmap(H), Rect(0, 0, W, Ht), cmSrcCopy);
            return;
        case tkColorKey: {
            if (Direct && OwnSize)
                CopyDirect(*this, H, Dst, R.Left, R.Top, ClipTo(Dst, R.Left, R.Top, W, Ht));
            else
                TransparentStretchBlt(Dst, R, *RasterBitmap(H), Rect(0, 0, W, Ht), ColorToRGB(KeyColor()));
            return;
        }
        case tkAlpha: {
            CheckPaletteIndices(*this, H);
            if (Direct) {
                BlendDirect(*this, H, Dst, R.Left, R.Top, ClipTo(Dst, R.Left, R.Top, W, Ht));
                return;
            }
            // Other destinations: blend a 24-bit copy of the area and put it back.
            const TRect Area = Bounds(R.Left, R.Top, W, Ht);
            TBitmap Work(W, Ht, pf24bit);
            StretchBlt(Work, Rect(0, 0, W, Ht), Dst, Area, cmSrcCopy);
            BlendDirect(*this, H, Work, 0, 0, ClipTo(Work, 0, 0, W, Ht));
            StretchBlt(Dst, Area, Work, Rect(0, 0, W, Ht), cmSrcCopy);
            return;
        }
    }
}

std::unique_ptr<TBitmap> TPNGObject::ReleaseWorkingBitmap() {
    if (!HeaderPresent()) return nullptr;
    TChunkIHDR& H = HeaderChunk();
    const int W = int(H.Width), Ht = int(H.Height);
    if (W == 0 || Ht == 0 || H.PixelBits.empty()) return nullptr;
    const TTransparencyKind Kind = TransparencyKind();
    if (Kind == tkAlpha) CheckPaletteIndices(*this, H);
    // A band at a time; the bands of the alpha plane and key mask already used, and of a raster
    // that is read into a new bitmap, are given back, so that the picture and the working image
    // are never both held whole.
    const bool InPlace = H.RasterBits == 24;
    std::unique_ptr<TBitmap> Working;
    if (!InPlace) {
        Working = std::make_unique<TBitmap>();
        Working->Allocate(W, Ht, pf24bit);
    }
    const png::TRowPainter Painter(*this, 3, !H.KeyMask.empty());
    TConsumedPages Raster(InPlace ? nullptr : H.PixelBits.data(), H.PixelBits.size(), true);
    TConsumedPages Alpha(H.AlphaPlane.data(), H.AlphaPlane.size(), false);
    TConsumedPages Mask(H.KeyMask.data(), H.KeyMask.size(), false);
    const int Band = int(std::clamp<size_t>(ReleaseBandBytes / RowStride(W, 24), 1, size_t(Ht)));
    for (int Y0 = 0; Y0 < Ht; Y0 += Band) {
        const int Y1 = std::min(Ht, Y0 + Band);
        for (int Y = Y0; Y < Y1; ++Y) {
            const size_t First = size_t(Y) * H.Width;
            const uint8_t* RowAlpha = H.HasAlphaPlane() ? H.AlphaPlane.data() + First : nullptr;
            const uint8_t* RowMask = H.KeyMask.empty() ? nullptr : H.KeyMask.data() + First;
            if (InPlace)
                Painter.OntoWhiteInPlace(H.ImageRow(uint32_t(Y)), RowAlpha, RowMask);
            else
                Painter.OntoWhite(H.ImageRow(uint32_t(Y)), RowAlpha, RowMask, Working->ScanLine(Y));
        }
        Raster.Consumed(H.DibRowStride * size_t(Y1));
        Alpha.Consumed(size_t(W) * size_t(Y1));
        Mask.Consumed(size_t(W) * size_t(Y1));
    }
    if (InPlace) Working = H.PixelBits.Release();
    ClearChunkList();
    Changed(this);
    return Working;
}

namespace png {

namespace {

inline uint8_t Blended(uint8_t S, uint8_t D, unsigned A) { return uint8_t((S * A + (255 - A) * D + 255) >> 8); }

}  // namespace

TRowPainter::TRowPainter(const TPNGObject& Image, int Bpp, bool Masked)
    : FHeader(Image.HeaderChunk()), FBpp(Bpp), FKind(Image.TransparencyKind()), FMasked(Masked && FKind == tkColorKey) {
    const TChunkIHDR& H = FHeader;
    const TChunktRNS* Trns = Image.FindChunk<TChunktRNS>();
    if (FKind == tkColorKey) {
        const TColor Key = ColorToRGB(Image.KeyColor());
        FKeyB = GetBValue(Key);
        FKeyG = GetGValue(Key);
        FKeyR = GetRValue(Key);
        // Palette pictures are keyed by their transparent entries, so that another entry of the
        // same colour stays opaque; grey pictures by the key colour of their ramp.
        const TChunktRNS* PaletteTrns = H.ColorType == COLOR_PALETTE ? Trns : nullptr;
        if (H.RasterBits <= 8)
            for (int I = 0; I < 256; ++I)
                FIsKey[I] = PaletteTrns ? I < int(PaletteTrns->PayloadSize) && PaletteTrns->AlphaEntries[I] == 0
                                        : QuadToColor(H.ColorTable[I]) == Key;
    }
    FPaletteAlpha.fill(255);
    if (Trns) FPaletteAlpha = Trns->AlphaEntries;
    if (H.ColorType == COLOR_PALETTE) {
        const TChunkPLTE* Plte = Image.FindChunk<TChunkPLTE>();
        const uint32_t Count = Plte ? Plte->EntryCount : 0;
        if (Count < (1u << H.RasterBits)) FIndexCount = Count;
    }
}

void TRowPainter::Copy(const uint8_t* Src, const uint8_t* KeyMask, int X0, int X1, uint8_t* Out) const {
    const TChunkIHDR& H = FHeader;
    const int Bpp = FBpp;
    const bool Keyed = FKind == tkColorKey;
    if (Keyed && FMasked) {
        // The exact key of 16-bit and gamma-corrected pictures, recorded while decoding.
        for (int X = X0; X < X1; ++X, Out += Bpp) {
            if (KeyMask[X]) continue;
            if (H.RasterBits == 24) {
                std::memcpy(Out, Src + size_t(X) * 3, 3);
            } else {
                const TRGBQuad& Q = H.ColorTable[Src[X]];
                Out[0] = Q.rgbBlue;
                Out[1] = Q.rgbGreen;
                Out[2] = Q.rgbRed;
            }
        }
        return;
    }
    if (H.RasterBits == 24) {
        const uint8_t* S = Src + size_t(X0) * 3;
        if (!Keyed && Bpp == 3) {
            std::memcpy(Out, S, size_t(X1 - X0) * 3);
            return;
        }
        for (int X = X0; X < X1; ++X, S += 3, Out += Bpp)
            if (!Keyed || S[0] != FKeyB || S[1] != FKeyG || S[2] != FKeyR) {
                Out[0] = S[0];
                Out[1] = S[1];
                Out[2] = S[2];
            }
        return;
    }
    for (int X = X0; X < X1; ++X, Out += Bpp) {
        const uint8_t Index = H.RasterBits == 8 ? Src[X] : GetPackedField(Src, size_t(X), H.RasterBits);
        if (Keyed && FIsKey[Index]) continue;
        const TRGBQuad& Q = H.ColorTable[Index];
        Out[0] = Q.rgbBlue;
        Out[1] = Q.rgbGreen;
        Out[2] = Q.rgbRed;
    }
}

void TRowPainter::Blend(const uint8_t* Src, const uint8_t* Alpha, int X0, int X1, uint8_t* Out) const {
    const TChunkIHDR& H = FHeader;
    const int Bpp = FBpp;
    if (H.RasterBits == 24) {
        const uint8_t* S = Src + size_t(X0) * 3;
        for (int X = X0; X < X1; ++X, S += 3, Out += Bpp) {
            const unsigned A = Alpha[X];
            Out[0] = Blended(S[0], Out[0], A);
            Out[1] = Blended(S[1], Out[1], A);
            Out[2] = Blended(S[2], Out[2], A);
        }
    } else if (H.ColorType == COLOR_GRAYSCALEALPHA) {
        // The grey sample itself, not its (possibly gamma-corrected) colour-table entry.
        for (int X = X0; X < X1; ++X, Out += Bpp) {
            const unsigned A = Alpha[X];
            const uint8_t S = Src[X];
            Out[0] = Blended(S, Out[0], A);
            Out[1] = Blended(S, Out[1], A);
            Out[2] = Blended(S, Out[2], A);
        }
    } else {
        for (int X = X0; X < X1; ++X, Out += Bpp) {
            const uint8_t Index = H.RasterBits == 8 ? Src[X] : GetPackedField(Src, size_t(X), H.RasterBits);
            const unsigned A = FPaletteAlpha[Index];
            const TRGBQuad& Q = H.ColorTable[Index];
            Out[0] = Blended(Q.rgbBlue, Out[0], A);
            Out[1] = Blended(Q.rgbGreen, Out[1], A);
            Out[2] = Blended(Q.rgbRed, Out[2], A);
        }
    }
}

void TRowPainter::OntoWhiteInPlace(uint8_t* P, const uint8_t* Alpha, const uint8_t* KeyMask) const {
    const uint32_t W = FHeader.Width;
    if (FKind == tkAlpha) {
        for (uint32_t X = 0; X < W; ++X, P += 3) {
            const unsigned A = Alpha[X];
            P[0] = Blended(P[0], 255, A);
            P[1] = Blended(P[1], 255, A);
            P[2] = Blended(P[2], 255, A);
        }
    } else if (FKind == tkColorKey && FMasked) {
        for (uint32_t X = 0; X < W; ++X, P += 3)
            if (KeyMask[X]) P[0] = P[1] = P[2] = 255;
    } else if (FKind == tkColorKey) {
        for (uint32_t X = 0; X < W; ++X, P += 3)
            if (P[0] == FKeyB && P[1] == FKeyG && P[2] == FKeyR) P[0] = P[1] = P[2] = 255;
    }
}

void TRowPainter::OntoWhite(const uint8_t* Src, const uint8_t* Alpha, const uint8_t* KeyMask, uint8_t* Out) const {
    const int W = int(FHeader.Width);
    if (FKind != tkNone) std::memset(Out, 0xFF, size_t(W) * 3);
    if (FKind == tkAlpha)
        Blend(Src, Alpha, 0, W, Out);
    else
        Copy(Src, KeyMask, 0, W, Out);
}

bool TRowPainter::HasMissingIndex(const uint8_t* Src) const {
    if (FIndexCount >= 256) return false;
    const int Bits = FHeader.RasterBits;
    for (uint32_t X = 0; X < FHeader.Width; ++X) {
        const uint8_t Index = Bits == 8 ? Src[X] : GetPackedField(Src, X, Bits);
        if (Index >= FIndexCount) return true;
    }
    return false;
}

}  // namespace png

}  // namespace q
