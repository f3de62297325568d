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

// Copies the part C of the picture 1:1 into a direct destination; with a key, pixels of the key
// colour are skipped.
void CopyDirect(const TChunkIHDR& H, TBitmap& Dst, int Left, int Top, const TColor* Key, const TClip& C) {
    const int Bpp = DirectBytesPerPixel(Dst);
    if (C.Empty()) return;
    // Palette pictures are keyed by their transparent entries, so that another entry of the same
    // colour stays opaque; grey pictures by the key colour of their ramp.
    std::array<bool, 256> IsKey{};
    const TChunktRNS* Trns = H.ColorType == COLOR_PALETTE ? H.OwnerImage->FindChunk<TChunktRNS>() : nullptr;
    if (Key && H.RasterBits <= 8)
        for (int I = 0; I < 256; ++I)
            IsKey[I] = Trns ? I < int(Trns->PayloadSize) && Trns->AlphaEntries[I] == 0 : QuadToColor(H.ColorTable[I]) == *Key;
    const uint8_t KeyB = Key ? GetBValue(*Key) : 0, KeyG = Key ? GetGValue(*Key) : 0, KeyR = Key ? GetRValue(*Key) : 0;
    const bool Masked = Key && !H.KeyMask.empty();
    for (int Y = C.Y0; Y < C.Y1; ++Y) {
        const uint8_t* Src = H.ImageRow(uint32_t(Y));
        uint8_t* Out = Dst.ScanLine(Top + Y) + size_t(Left + C.X0) * Bpp;
        if (Masked) {
            // The exact key of 16-bit and gamma-corrected pictures, recorded while decoding.
            const uint8_t* IsKeyPixel = H.KeyMask.data() + size_t(Y) * H.Width;
            for (int X = C.X0; X < C.X1; ++X, Out += Bpp) {
                if (IsKeyPixel[X]) continue;
                if (H.RasterBits == 24) {
                    std::memcpy(Out, Src + size_t(X) * 3, 3);
                } else {
                    const TRGBQuad& Q = H.ColorTable[Src[X]];
                    Out[0] = Q.rgbBlue;
                    Out[1] = Q.rgbGreen;
                    Out[2] = Q.rgbRed;
                }
            }
            continue;
        }
        if (H.RasterBits == 24) {
            const uint8_t* S = Src + size_t(C.X0) * 3;
            if (!Key && Bpp == 3) {
                std::memcpy(Out, S, size_t(C.X1 - C.X0) * 3);
                continue;
            }
            for (int X = C.X0; X < C.X1; ++X, S += 3, Out += Bpp)
                if (!Key || S[0] != KeyB || S[1] != KeyG || S[2] != KeyR) {
                    Out[0] = S[0];
                    Out[1] = S[1];
                    Out[2] = S[2];
                }
            continue;
        }
        for (int X = C.X0; X < C.X1; ++X, Out += Bpp) {
            const uint8_t Index = H.RasterBits == 8 ? Src[X] : GetPackedField(Src, size_t(X), H.RasterBits);
            if (Key && IsKey[Index]) continue;
            const TRGBQuad& Q = H.ColorTable[Index];
            Out[0] = Q.rgbBlue;
            Out[1] = Q.rgbGreen;
            Out[2] = Q.rgbRed;
        }
    }
}

inline uint8_t Blend(uint8_t S, uint8_t D, unsigned A) { return uint8_t((S * A + (255 - A) * D + 255) >> 8); }

// Blends the part C of the picture at its own size onto a direct destination at (Left, Top).
void BlendDirect(const TPNGObject& Image, const TChunkIHDR& H, TBitmap& Dst, int Left, int Top, const TClip& C) {
    const int Bpp = DirectBytesPerPixel(Dst);
    if (C.Empty()) return;
    const TChunktRNS* Trns = Image.FindChunk<TChunktRNS>();
    std::array<uint8_t, 256> PaletteAlpha;
    PaletteAlpha.fill(255);
    if (Trns) PaletteAlpha = Trns->AlphaEntries;
    for (int Y = C.Y0; Y < C.Y1; ++Y) {
        const uint8_t* Src = H.ImageRow(uint32_t(Y));
        const uint8_t* Alpha = H.HasAlphaPlane() ? H.AlphaPlane.data() + size_t(Y) * H.Width : nullptr;
        uint8_t* Out = Dst.ScanLine(Top + Y) + size_t(Left + C.X0) * Bpp;
        if (H.RasterBits == 24) {
            const uint8_t* S = Src + size_t(C.X0) * 3;
            for (int X = C.X0; X < C.X1; ++X, S += 3, Out += Bpp) {
                const unsigned A = Alpha[X];
                Out[0] = Blend(S[0], Out[0], A);
                Out[1] = Blend(S[1], Out[1], A);
                Out[2] = Blend(S[2], Out[2], A);
            }
        } else if (H.ColorType == COLOR_GRAYSCALEALPHA) {
            // The grey sample itself, not its (possibly gamma-corrected) colour-table entry.
            for (int X = C.X0; X < C.X1; ++X, Out += Bpp) {
                const unsigned A = Alpha[X];
                const uint8_t S = Src[X];
                Out[0] = Blend(S, Out[0], A);
                Out[1] = Blend(S, Out[1], A);
                Out[2] = Blend(S, Out[2], A);
            }
        } else {
            for (int X = C.X0; X < C.X1; ++X, Out += Bpp) {
                const uint8_t Index = H.RasterBits == 8 ? Src[X] : GetPackedField(Src, size_t(X), H.RasterBits);
                const unsigned A = PaletteAlpha[Index];
                const TRGBQuad& Q = H.ColorTable[Index];
                Out[0] = Blend(Q.rgbBlue, Out[0], A);
                Out[1] = Blend(Q.rgbGreen, Out[1], A);
                Out[2] = Blend(Q.rgbRed, Out[2], A);
            }
        }
    }
}

// An alpha-drawn palette picture may only hold indices its palette has; checked before any pixel
// changes, so that a refused drawing leaves the destination as it was.
void CheckPaletteIndices(const TPNGObject& Image, const TChunkIHDR& H) {
    if (H.ColorType != COLOR_PALETTE) return;
    const TChunkPLTE* Plte = Image.FindChunk<TChunkPLTE>();
    const uint32_t Count = Plte ? Plte->EntryCount : 0;
    if (Count >= (1u << H.RasterBits)) return;
    for (uint32_t Y = 0; Y < H.Height; ++Y) {
        const uint8_t* Row = H.ImageRow(Y);
        for (uint32_t X = 0; X < H.Width; ++X) {
            const uint8_t Index = H.RasterBits == 8 ? Row[X] : GetPackedField(Row, X, H.RasterBits);
            if (Index >= Count) RaisePngError(TPngFailure::NoSuchPaletteEntry);
        }
    }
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

// Rows [Y0, Y1) of a 24-bit picture become, within the raster itself, what drawing them onto
// white gives: the key colour (or the key mask's pixels) turns white, alpha is blended onto 255.
void OntoWhiteInPlace(TChunkIHDR& H, TTransparencyKind Kind, TColor Key, int Y0, int Y1) {
    const uint8_t KeyB = GetBValue(Key), KeyG = GetGValue(Key), KeyR = GetRValue(Key);
    for (int Y = Y0; Y < Y1; ++Y) {
        uint8_t* P = H.ImageRow(uint32_t(Y));
        const size_t First = size_t(Y) * H.Width;
        if (Kind == tkAlpha) {
            const uint8_t* Alpha = H.AlphaPlane.data() + First;
            for (uint32_t X = 0; X < H.Width; ++X, P += 3) {
                const unsigned A = Alpha[X];
                P[0] = Blend(P[0], 255, A);
                P[1] = Blend(P[1], 255, A);
                P[2] = Blend(P[2], 255, A);
            }
        } else if (Kind == tkColorKey && !H.KeyMask.empty()) {
            const uint8_t* IsKeyPixel = H.KeyMask.data() + First;
            for (uint32_t X = 0; X < H.Width; ++X, P += 3)
                if (IsKeyPixel[X]) P[0] = P[1] = P[2] = 255;
        } else if (Kind == tkColorKey) {
            for (uint32_t X = 0; X < H.Width; ++X, P += 3)
                if (P[0] == KeyB && P[1] == KeyG && P[2] == KeyR) P[0] = P[1] = P[2] = 255;
        }
    }
}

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
                CopyDirect(H, Dst, R.Left, R.Top, nullptr, ClipTo(Dst, R.Left, R.Top, W, Ht));
            else
                StretchBlt(Dst, R, *RasterBitmap(H), Rect(0, 0, W, Ht), cmSrcCopy);
            return;
        case tkColorKey: {
            const TColor Key = ColorToRGB(KeyColor());
            if (Direct && OwnSize)
                CopyDirect(H, Dst, R.Left, R.Top, &Key, ClipTo(Dst, R.Left, R.Top, W, Ht));
            else
                TransparentStretchBlt(Dst, R, *RasterBitmap(H), Rect(0, 0, W, Ht), Key);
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
    const TColor Key = ColorToRGB(KeyColor());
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
    TConsumedPages Raster(InPlace ? nullptr : H.PixelBits.data(), H.PixelBits.size(), true);
    TConsumedPages Alpha(H.AlphaPlane.data(), H.AlphaPlane.size(), false);
    TConsumedPages Mask(H.KeyMask.data(), H.KeyMask.size(), false);
    const int Band = int(std::clamp<size_t>(ReleaseBandBytes / RowStride(W, 24), 1, size_t(Ht)));
    for (int Y0 = 0; Y0 < Ht; Y0 += Band) {
        const int Y1 = std::min(Ht, Y0 + Band);
        if (InPlace) {
            OntoWhiteInPlace(H, Kind, Key, Y0, Y1);
        } else {
            // The drawing's own code, onto white.
            const TClip C{0, Y0, W, Y1};
            if (Kind != tkNone)
                for (int Y = Y0; Y < Y1; ++Y) std::memset(Working->ScanLine(Y), 0xFF, size_t(W) * 3);
            switch (Kind) {
                case tkNone: CopyDirect(H, *Working, 0, 0, nullptr, C); break;
                case tkColorKey: CopyDirect(H, *Working, 0, 0, &Key, C); break;
                case tkAlpha: BlendDirect(*this, H, *Working, 0, 0, C); break;
            }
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

}  // namespace q
