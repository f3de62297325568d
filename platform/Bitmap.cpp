// The bitmap's storage and pixel-format conversions; colours of every format are read and
// written through one pair of pixel routines, rows through pointers.
#include "platform/Bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "platform/Canvas.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/PackedPixels.h"

namespace q {

Q_GRAPHIC_CLASS_IMPL(TBitmap, TGraphic)

int BitsPerPixel(TPixelFormat Format) {
    switch (Format) {
        case pf1bit: return 1;
        case pf4bit: return 4;
        case pf8bit: return 8;
        case pf15bit:
        case pf16bit: return 16;
        case pf24bit: return 24;
        case pf32bit:
        case pfDevice: return 32;
    }
    return 32;
}

size_t RowStride(int Width, int Bits) { return ((size_t(Width) * size_t(Bits) + 31) / 32) * 4; }

namespace {

std::vector<TRGBQuad> MakeDefaultPalette(TPixelFormat Format) {
    std::vector<TRGBQuad> P;
    if (Format == pf1bit) {
        P = {ColorToQuad(clBlack), ColorToQuad(clWhite)};
    } else if (Format == pf4bit) {
        static const TColor System16[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                            0x808000, 0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF,
                                            0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
        for (TColor C : System16) P.push_back(ColorToQuad(C));
    } else if (Format == pf8bit) {
        for (int R = 0; R < 6; ++R)
            for (int G = 0; G < 6; ++G)
                for (int B = 0; B < 6; ++B) P.push_back(TRGBQuad{uint8_t(B * 51), uint8_t(G * 51), uint8_t(R * 51), 0});
        for (int I = 1; I <= 40; ++I) {
            uint8_t V = uint8_t(I * 255 / 41);
            P.push_back(TRGBQuad{V, V, V, 0});
        }
    }
    return P;
}

// Constant-initialised, so that a format installed by any static initialiser is never overwritten.
constinit std::atomic<const TBitmapStreamFormat*> InstalledFormat{nullptr};

const TBitmapStreamFormat& StreamFormat() {
    const TBitmapStreamFormat* Format = InstalledFormat.load(std::memory_order_acquire);
    if (!Format) throw std::logic_error("TBitmap: no stream format installed");
    return *Format;
}

bool IsPaletted(TPixelFormat F) { return F == pf1bit || F == pf4bit || F == pf8bit; }

inline uint8_t Widen5(unsigned V) { return uint8_t((V << 3) | (V >> 2)); }
inline uint8_t Widen6(unsigned V) { return uint8_t((V << 2) | (V >> 4)); }

// Rewrites Height rows of Width pixels from OldStride to 24-bit rows of NewStride in the same
// storage. Rows that grow are taken from the last, pixels from the right, and rows that shrink
// from the first, pixels from the left, so that no pixel is overwritten before it is read.
// Colour(Row, X) gives the colour a source pixel is to take.
template <typename TColourOf>
void ConvertTo24InPlace(uint8_t* Data, int Width, int Height, size_t OldStride, size_t NewStride, int OldBits,
                        TColourOf Colour) {
    const bool Grow = OldBits < 24;
    const size_t Padding = NewStride - size_t(Width) * 3;
    for (int I = 0; I < Height; ++I) {
        const size_t Row = size_t(Grow ? Height - 1 - I : I);
        const uint8_t* Src = Data + Row * OldStride;
        uint8_t* Dst = Data + Row * NewStride;
        for (int J = 0; J < Width; ++J) {
            const int X = Grow ? Width - 1 - J : J;
            const TColor C = Colour(Src, X);
            uint8_t* P = Dst + size_t(X) * 3;
            P[0] = GetBValue(C);
            P[1] = GetGValue(C);
            P[2] = GetRValue(C);
        }
        std::memset(Dst + size_t(Width) * 3, 0, Padding);
    }
}

}  // namespace

const std::vector<TRGBQuad>& DefaultPalette(TPixelFormat Format) {
    static const std::vector<TRGBQuad> P1 = MakeDefaultPalette(pf1bit), P4 = MakeDefaultPalette(pf4bit),
                                       P8 = MakeDefaultPalette(pf8bit), None;
    return Format == pf1bit ? P1 : Format == pf4bit ? P4 : Format == pf8bit ? P8 : None;
}

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int Width, int Height, TPixelFormat Format) {
    FPixelFormat = Format;
    FColorTable = DefaultPalette(Format);
    SetSize(Width, Height);
}

TBitmap::~TBitmap() = default;

TBitmap::TBitmap(TBitmap&& Other) noexcept
    : FWidth(Other.FWidth), FHeight(Other.FHeight), FPixelFormat(Other.FPixelFormat), FStride(Other.FStride),
      FBits(std::move(Other.FBits)), FColorTable(std::move(Other.FColorTable)),
      FTransparentColor(Other.FTransparentColor) {
    FTransparent = Other.FTransparent;
    Other.FWidth = Other.FHeight = 0;
    Other.FStride = 0;
}

void TBitmap::Reallocate(int Width, int Height, TPixelFormat Format, const std::vector<TRGBQuad>& Table) {
    if (Width < 0 || Height < 0) throw EInvalidGraphic(SInvalidBitmap);
    CheckPixelLimit(Width, Height);
    std::vector<TRGBQuad> NewTable(Table.begin(), Table.begin() + std::min<size_t>(Table.size(), 256));
    FStride = RowStride(Width, BitsPerPixel(Format));
    FBits = TPixelBuffer(FStride * size_t(Height));
    FWidth = Width;
    FHeight = Height;
    FPixelFormat = Format;
    FColorTable = std::move(NewTable);
}

void TBitmap::Allocate(int Width, int Height, TPixelFormat Format) {
    Reallocate(Width, Height, Format, DefaultPalette(Format));
    Changed(this);
}

TCanvas& TBitmap::Canvas() {
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>(*this);
    return *FCanvas;
}

void TBitmap::SetWidth(int Value) { SetSize(Value, FHeight); }
void TBitmap::SetHeight(int Value) { SetSize(FWidth, Value); }

void TBitmap::SetSize(int Width, int Height) {
    if (Width == FWidth && Height == FHeight) return;
    if (Width < 0 || Height < 0) throw EInvalidGraphicOperation(SInvalidBitmap);
    CheckPixelLimit(Width, Height);
    int OldW = FWidth, OldH = FHeight;
    size_t OldStride = FStride;
    TPixelBuffer Old = std::move(FBits);
    Reallocate(Width, Height, FPixelFormat, FColorTable);
    // New pixels are white: fill everything white, then put the overlap back.
    const int Bits = BitsPerPixel(FPixelFormat);
    if (IsPaletted(FPixelFormat)) {
        // Whole bytes at once: a picture near the pixel limit is filled in a moment.
        const int White = NearestIndex(clWhite);
        for (int Y = 0; Width > 0 && Y < Height; ++Y) {
            uint8_t* Row = ScanLine(Y);
            if (Bits == 8) {
                std::memset(Row, White, size_t(Width));
            } else if (Bits == 4) {
                std::memset(Row, (White & 15) * 0x11, size_t(Width) / 2);
                if (Width & 1) Row[Width / 2] = uint8_t((White & 15) << 4);
            } else if (White & 1) {
                std::memset(Row, 0xFF, size_t(Width) / 8);
                if (Width % 8) Row[Width / 8] = uint8_t(0xFF00 >> (Width % 8));
            }
        }
    } else if (FPixelFormat == pf15bit || FPixelFormat == pf16bit) {
        const uint16_t White = FPixelFormat == pf15bit ? 0x7FFF : 0xFFFF;
        for (int X = 0; Height > 0 && X < Width; ++X) std::memcpy(ScanLine(0) + 2 * X, &White, 2);
        for (int Y = 1; Width > 0 && Y < Height; ++Y) std::memcpy(ScanLine(Y), ScanLine(0), size_t(Width) * 2);
    } else {
        for (int Y = 0; Width > 0 && Y < Height; ++Y) std::memset(ScanLine(Y), 0xFF, size_t(Width) * (Bits / 8));
    }
    const int CopyW = std::min(OldW, Width), CopyH = std::min(OldH, Height);
    const size_t CopyBits = size_t(CopyW) * Bits;
    for (int Y = 0; CopyW > 0 && Y < CopyH; ++Y) {
        const uint8_t* Src = Old.data() + size_t(OldH - 1 - Y) * OldStride;
        uint8_t* Dst = ScanLine(Y);
        std::memcpy(Dst, Src, CopyBits / 8);
        if (CopyBits % 8) {
            const uint8_t Mask = uint8_t(0xFF00 >> (CopyBits % 8));
            Dst[CopyBits / 8] = uint8_t((Src[CopyBits / 8] & Mask) | (Dst[CopyBits / 8] & ~Mask));
        }
    }
    Changed(this);
}

TColor TBitmap::GetPixel(int X, int Y) const {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return clNone;
    const uint8_t* Row = ScanLine(Y);
    auto Entry = [&](unsigned I) { return I < FColorTable.size() ? QuadToColor(FColorTable[I]) : clBlack; };
    switch (FPixelFormat) {
        case pf1bit: return Entry(GetPackedField(Row, size_t(X), 1));
        case pf4bit: return Entry(GetPackedField(Row, size_t(X), 4));
        case pf8bit: return Entry(Row[X]);
        case pf15bit: {
            unsigned V = Row[2 * X] | (Row[2 * X + 1] << 8);
            return RGB(Widen5((V >> 10) & 31), Widen5((V >> 5) & 31), Widen5(V & 31));
        }
        case pf16bit: {
            unsigned V = Row[2 * X] | (Row[2 * X + 1] << 8);
            return RGB(Widen5((V >> 11) & 31), Widen6((V >> 5) & 63), Widen5(V & 31));
        }
        case pf24bit: return RGB(Row[3 * X + 2], Row[3 * X + 1], Row[3 * X]);
        case pf32bit:
        case pfDevice: return RGB(Row[4 * X + 2], Row[4 * X + 1], Row[4 * X]);
    }
    return clBlack;
}

int TBitmap::NearestIndex(TColor Color) const {
    int Best = 0;
    long BestDist = -1;
    for (size_t I = 0; I < FColorTable.size(); ++I) {
        const TRGBQuad& Q = FColorTable[I];
        long DR = long(Q.rgbRed) - GetRValue(Color), DG = long(Q.rgbGreen) - GetGValue(Color),
             DB = long(Q.rgbBlue) - GetBValue(Color);
        long D = DR * DR + DG * DG + DB * DB;
        if (BestDist < 0 || D < BestDist) {
            BestDist = D;
            Best = int(I);
            if (D == 0) break;
        }
    }
    return Best;
}

void TBitmap::SetPixel(int X, int Y, TColor Color) {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
    uint8_t* Row = ScanLine(Y);
    const uint8_t R = GetRValue(Color), G = GetGValue(Color), B = GetBValue(Color);
    switch (FPixelFormat) {
        case pf1bit: {
            const uint8_t Bit = uint8_t(0x80 >> (X & 7));
            if (NearestIndex(Color) & 1) Row[X >> 3] |= Bit;
            else Row[X >> 3] &= uint8_t(~Bit);
            break;
        }
        case pf4bit: {
            const uint8_t I = uint8_t(NearestIndex(Color) & 15);
            Row[X >> 1] = X & 1 ? uint8_t((Row[X >> 1] & 0xF0) | I) : uint8_t((Row[X >> 1] & 0x0F) | (I << 4));
            break;
        }
        case pf8bit: Row[X] = uint8_t(NearestIndex(Color)); break;
        case pf15bit: {
            const unsigned V = ((R >> 3) << 10) | ((G >> 3) << 5) | (B >> 3);
            Row[2 * X] = uint8_t(V);
            Row[2 * X + 1] = uint8_t(V >> 8);
            break;
        }
        case pf16bit: {
            const unsigned V = ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3);
            Row[2 * X] = uint8_t(V);
            Row[2 * X + 1] = uint8_t(V >> 8);
            break;
        }
        case pf24bit:
            Row[3 * X] = B;
            Row[3 * X + 1] = G;
            Row[3 * X + 2] = R;
            break;
        case pf32bit:
        case pfDevice:
            Row[4 * X] = B;
            Row[4 * X + 1] = G;
            Row[4 * X + 2] = R;
            Row[4 * X + 3] = 0;
            break;
    }
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == FPixelFormat) return;
    const bool Device32 = (Value == pf32bit || Value == pfDevice) && (FPixelFormat == pf32bit || FPixelFormat == pfDevice);
    if (Device32 || GetEmpty()) {
        std::vector<TRGBQuad> Table = IsPaletted(Value) && FColorTable.empty() ? DefaultPalette(Value) : FColorTable;
        if (Device32) FPixelFormat = Value;
        else Reallocate(FWidth, FHeight, Value, Table);
        Changed(this);
        return;
    }
    // Convert through colours; paletted targets keep the current table when it fits, else take
    // their default palette, and each distinct colour is matched once.
    std::vector<TRGBQuad> Table;
    if (IsPaletted(Value)) {
        const size_t Max = size_t(1) << BitsPerPixel(Value);
        Table = !FColorTable.empty() && FColorTable.size() <= Max ? FColorTable : DefaultPalette(Value);
    } else {
        Table = FColorTable;
    }
    TBitmap Target;
    Target.Reallocate(FWidth, FHeight, Value, Table);
    std::unordered_map<TColor, int> Matched;
    for (int Y = 0; Y < FHeight; ++Y) {
        for (int X = 0; X < FWidth; ++X) {
            const TColor C = GetPixel(X, Y);
            if (IsPaletted(Value)) {
                auto It = Matched.find(C);
                int I = It != Matched.end() ? It->second : (Matched[C] = Target.NearestIndex(C));
                uint8_t* Row = Target.ScanLine(Y);
                if (Value == pf8bit) Row[X] = uint8_t(I);
                else if (Value == pf4bit) Row[X >> 1] |= uint8_t(X & 1 ? I & 15 : (I & 15) << 4);
                else if (I & 1) Row[X >> 3] |= uint8_t(0x80 >> (X & 7));
            } else {
                Target.SetPixel(X, Y, C);
            }
        }
    }
    FBits = std::move(Target.FBits);
    FStride = Target.FStride;
    FPixelFormat = Value;
    FColorTable = std::move(Target.FColorTable);
    Changed(this);
}

void TBitmap::SetColorTable(std::vector<TRGBQuad> Table) {
    if (Table.size() > 256) Table.resize(256);
    FColorTable = std::move(Table);
    SetPaletteModified(true);
    Changed(this);
}

HPALETTE TBitmap::GetPalette() {
    if (FColorTable.empty()) return nullptr;
    auto P = std::make_shared<TLogPalette>();
    for (const TRGBQuad& Q : FColorTable) P->push_back(TPaletteEntry{Q.rgbRed, Q.rgbGreen, Q.rgbBlue, 0});
    return P;
}

void TBitmap::SetPalette(HPALETTE Value) {
    std::vector<TRGBQuad> Table;
    if (Value)
        for (const TPaletteEntry& E : *Value) Table.push_back(TRGBQuad{E.peBlue, E.peGreen, E.peRed, 0});
    SetColorTable(std::move(Table));
}

void TBitmap::Assign(const TGraphic& Source) {
    if (&Source == this) return;
    if (const TBitmap* B = dynamic_cast<const TBitmap*>(&Source)) {
        FWidth = B->FWidth;
        FHeight = B->FHeight;
        FPixelFormat = B->FPixelFormat;
        FStride = B->FStride;
        FBits = B->FBits;
        FColorTable = B->FColorTable;
        FTransparent = B->FTransparent;
        FTransparentColor = B->FTransparentColor;
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TBitmap::SetTransparent(bool Value) { TGraphic::SetTransparent(Value); }

TColor TBitmap::TransparentColor() const {
    if (FTransparentColor != clDefault) return FTransparentColor;
    return FHeight > 0 && FWidth > 0 ? GetPixel(0, FHeight - 1) : clBlack;
}

void TBitmap::SetTransparentColor(TColor Value) {
    FTransparentColor = Value;
    Changed(this);
}

std::unique_ptr<TBitmap> TBitmap::CreateMask(TColor Color) const {
    const TColor Key = Color == clDefault ? TransparentColor() : Color;
    auto Mask = std::make_unique<TBitmap>();
    Mask->Reallocate(FWidth, FHeight, pf1bit, DefaultPalette(pf1bit));
    for (int Y = 0; Y < FHeight; ++Y) {
        uint8_t* Row = Mask->ScanLine(Y);
        for (int X = 0; X < FWidth; ++X)
            if (GetPixel(X, Y) == Key) Row[X >> 3] |= uint8_t(0x80 >> (X & 7));
    }
    return Mask;
}

void TBitmap::Draw(TCanvas& Canvas, const TRect& R) {
    if (GetEmpty()) return;
    const TRect Src = Rect(0, 0, FWidth, FHeight);
    if (Transparent()) TransparentStretchBlt(Canvas.Bitmap(), R, *this, Src, TransparentColor());
    else StretchBlt(Canvas.Bitmap(), R, *this, Src, Canvas.CopyMode, Canvas.TextColor, Canvas.BkColor, clWhite);
}

std::unique_ptr<TBitmap> TBitmap::ReleaseWorkingBitmap() {
    if (GetEmpty()) return nullptr;
    // Draw on a fresh white canvas leaves the white wherever a transparent bitmap holds its
    // transparent colour, and copies every other pixel; a monochrome bitmap copied plain takes
    // the canvas's text colour (black) for 0 and its background colour (white) for 1.
    const bool Keyed = Transparent();
    const TColor Key = ColorToRGB(TransparentColor());
    auto Shown = [Keyed, Key](TColor C) { return Keyed && C == Key ? clWhite : C; };
    const int OldBits = Bits();
    const size_t OldStride = FStride, NewStride = RowStride(FWidth, 24);
    const size_t NewSize = NewStride * size_t(FHeight);
    if (NewSize > FBits.size()) FBits.Resize(NewSize);

    uint8_t* Data = FBits.data();
    if (IsPaletted(FPixelFormat)) {
        TColor Lookup[256];
        for (unsigned I = 0; I < 256; ++I)
            Lookup[I] = Shown(I < FColorTable.size() ? QuadToColor(FColorTable[I]) : clBlack);
        const bool Monochrome = FPixelFormat == pf1bit &&
                                (FColorTable.empty() || (FColorTable.size() >= 2 && QuadToColor(FColorTable[0]) == clBlack &&
                                                         QuadToColor(FColorTable[1]) == clWhite));
        if (Monochrome && !Keyed) Lookup[0] = clBlack, Lookup[1] = clWhite;
        const int Bits = OldBits;
        ConvertTo24InPlace(Data, FWidth, FHeight, OldStride, NewStride, OldBits, [&](const uint8_t* Row, int X) {
            const int PerByte = 8 / Bits;
            const int Shift = 8 - Bits * (X % PerByte + 1);
            return Lookup[(Row[X / PerByte] >> Shift) & ((1u << Bits) - 1)];
        });
    } else if (FPixelFormat == pf15bit || FPixelFormat == pf16bit) {
        const bool Six = FPixelFormat == pf16bit;
        ConvertTo24InPlace(Data, FWidth, FHeight, OldStride, NewStride, OldBits, [&](const uint8_t* Row, int X) {
            const unsigned V = Row[2 * X] | (Row[2 * X + 1] << 8);
            return Shown(Six ? RGB(Widen5((V >> 11) & 31), Widen6((V >> 5) & 63), Widen5(V & 31))
                             : RGB(Widen5((V >> 10) & 31), Widen5((V >> 5) & 31), Widen5(V & 31)));
        });
    } else if (FPixelFormat != pf24bit) {
        ConvertTo24InPlace(Data, FWidth, FHeight, OldStride, NewStride, OldBits, [&](const uint8_t* Row, int X) {
            return Shown(RGB(Row[4 * X + 2], Row[4 * X + 1], Row[4 * X]));
        });
    } else if (Keyed) {
        ConvertTo24InPlace(Data, FWidth, FHeight, OldStride, NewStride, OldBits, [&](const uint8_t* Row, int X) {
            return Shown(RGB(Row[3 * X + 2], Row[3 * X + 1], Row[3 * X]));
        });
    }
    if (NewSize < FBits.size()) FBits.Resize(NewSize);

    auto Working = std::make_unique<TBitmap>();
    Working->FWidth = FWidth;
    Working->FHeight = FHeight;
    Working->FPixelFormat = pf24bit;
    Working->FStride = NewStride;
    Working->FBits = std::move(FBits);
    FWidth = FHeight = 0;
    FStride = 0;
    FColorTable.clear();
    Changed(this);
    return Working;
}

void TBitmap::InstallStreamFormat(const TBitmapStreamFormat& Format) {
    InstalledFormat.store(&Format, std::memory_order_release);
}

void TBitmap::LoadFromStream(TStream& Stream) {
    StreamFormat().Read(*this, Stream);
    Changed(this);
}

void TBitmap::SaveToStream(TStream& Stream) { StreamFormat().Write(*this, Stream); }

}  // namespace q
