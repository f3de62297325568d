// TIcon and the icon directory: every entry is checked against the file before the chosen
// picture is decoded; drawing lays the picture over the destination through its transparency.
#include "formats/Icon.h"

#include <algorithm>

#include "platform/ByteReader.h"
#include "platform/Canvas.h"
#include "platform/Checked.h"
#include "platform/Stream.h"

namespace q {

// Turns the bytes of an icon file into one picture and paints it. Loading hands the rest of the
// stream to ReadIconFile, which picks an entry and gives back either decoded pixels or a PNG
// graphic. TIcon keeps that result in FImage or FPng, and a set FPng decides who draws and who
// reports the size. FBytes holds the source bytes beside them, so saving needs no encoder.
Q_GRAPHIC_CLASS_IMPL(TIcon, TGraphic)

void InvalidIcon() { throw EInvalidGraphic(SInvalidIcon); }

namespace {

constexpr uint16_t IconResourceType = 1;
constexpr size_t IconDirHeaderSize = 6;
constexpr size_t IconDirEntrySize = 16;

struct TDirEntry {
    size_t Offset;
    size_t Size;
    TIconEntryInfo Info;
    bool Png;
};

}  // namespace

TIconPicture ReadIconFile(const std::vector<uint8_t>& Bytes) {
    TByteReader R(Bytes.data(), Bytes.size(), InvalidIcon);
    const uint16_t Reserved = R.U16LE();
    const uint16_t Type = R.U16LE();
    const uint16_t Count = R.U16LE();
    if (Reserved != 0 || Type != IconResourceType || Count == 0) InvalidIcon();
    // Asked before anything is reserved or looped over: a Count of 3 needs 48 bytes after the
    // header.
    R.Need(size_t(Count) * IconDirEntrySize);

    std::vector<TDirEntry> Entries;
    Entries.reserve(Count);
    for (unsigned I = 0; I < Count; ++I) {
        R.Skip(8);  // width, height, colours, reserved, planes, bits: the picture's own header decides
        const size_t Size = R.U32LE();
        const size_t Offset = R.U32LE();
        const auto End = CheckedAdd(Offset, Size);
        // An empty End means that the sum overflowed, so it is tested before being dereferenced.
        // With two entries the smallest offset accepted is 6 + 32 = 38, past the directory.
        if (Size == 0 || Offset < IconDirHeaderSize + size_t(Count) * IconDirEntrySize || !End ||
            *End > Bytes.size())
            InvalidIcon();
        const uint8_t* Data = Bytes.data() + Offset;
        const bool Png = IsPngIconEntry(Data, Size);
        // Each entry is peeked, not just the one kept, so a header the peek refuses fails the
        // whole file.
        Entries.push_back({Offset, Size, Png ? PeekIconPng(Data, Size) : PeekIconDib(Data, Size), Png});
    }

    const TDirEntry* Best = &Entries.front();
    for (const TDirEntry& E : Entries) {
        const uint64_t Area = uint64_t(E.Info.Width) * uint64_t(E.Info.Height);
        const uint64_t BestArea = uint64_t(Best->Info.Width) * uint64_t(Best->Info.Height);
        // Both comparisons are strict, so the earlier of two equal entries stays. The areas are
        // 64-bit because the product of two ints may not fit an int.
        if (Area > BestArea || (Area == BestArea && E.Info.Bits > Best->Info.Bits)) Best = &E;
    }
    const uint8_t* Data = Bytes.data() + Best->Offset;
    TIconPicture Picture;
    if (Best->Png)
        Picture.Png = DecodeIconPng(Data, Best->Size);
    else
        Picture.Image = DecodeIconDib(Data, Best->Size);
    return Picture;
}

void DrawIconImage(const TIconImage& Image, TBitmap& Dest, const TRect& R) {
    if (Image.Width <= 0 || Image.Height <= 0 || R.Width() <= 0 || R.Height() <= 0) return;
    // Only the loop bounds are clipped; the scaling below still measures from R, so an icon partly
    // outside Dest is cut and not shifted or squeezed.
    const int Top = std::max(R.Top, 0), Bottom = std::min(R.Bottom, Dest.Height());
    const int Left = std::max(R.Left, 0), Right = std::min(R.Right, Dest.Width());
    for (int Y = Top; Y < Bottom; ++Y) {
        // Rounds down, so the result stays below Image.Height: 32 rows drawn over 48 take row 47 *
        // 32 / 48 = 31 for the last one.
        const int SrcY = int(int64_t(Y - R.Top) * Image.Height / R.Height());
        const uint8_t* Row = Image.Pixels.data() + size_t(SrcY) * size_t(Image.Width) * 4;
        for (int X = Left; X < Right; ++X) {
            const int SrcX = int(int64_t(X - R.Left) * Image.Width / R.Width());
            const uint8_t* P = Row + size_t(SrcX) * 4;
            const TColor Color = RGB(P[2], P[1], P[0]);
            if (Image.HasAlpha) {
                const unsigned A = P[3];
                if (A == 0) continue;
                if (A == 255) {
                    Dest.SetPixel(X, Y, Color);
                    continue;
                }
                const TColor Under = Dest.GetPixel(X, Y);
                // Adding 127 rounds to the nearest value: S 200 over D 100 with A 128 gives (25600
                // + 12700 + 127) / 255 = 150.
                auto Mix = [A](unsigned S, unsigned D) { return uint8_t((S * A + D * (255 - A) + 127) / 255); };
                Dest.SetPixel(X, Y, RGB(Mix(P[2], GetRValue(Under)), Mix(P[1], GetGValue(Under)),
                                        Mix(P[0], GetBValue(Under))));
            } else if (P[3] == 255) {
                Dest.SetPixel(X, Y, Color);
            } else if (Color != 0) {
                // The mask is set here, so the colour is XORed in: white over a red of 200 leaves
                // 55, inverting it.
                Dest.SetPixel(X, Y, Dest.GetPixel(X, Y) ^ Color);
            }
        }
    }
}

TIcon::TIcon() { FTransparent = true; }

void TIcon::Assign(const TGraphic& Source) {
    if (!Source.InheritsFrom(TIcon::StaticClass())) {
        TGraphic::Assign(Source);
        return;
    }
    const auto& Other = static_cast<const TIcon&>(Source);
    if (&Other == this) return;
    FBytes = Other.FBytes;
    FImage = Other.FImage;
    // Copies the pointer only, so both icons draw the same PNG graphic.
    FPng = Other.FPng;
    Changed(this);
}

void TIcon::Draw(TCanvas& Canvas, const TRect& R) {
    if (FPng)
        FPng->Draw(Canvas, R);
    else
        DrawIconImage(FImage, Canvas.Bitmap(), R);
}

void TIcon::SetHeight(int) { throw EInvalidGraphicOperation(SChangeIconSize); }
void TIcon::SetWidth(int) { throw EInvalidGraphicOperation(SChangeIconSize); }

void TIcon::LoadFromStream(TStream& Stream) {
    std::vector<uint8_t> Bytes = Stream.ReadRest();
    TIconPicture Picture = ReadIconFile(Bytes);
    // Members change only after ReadIconFile has returned, so a refused file leaves the previous
    // icon whole. FImage and FPng are both replaced, which drops a picture of the other kind.
    FBytes = std::move(Bytes);
    FImage = std::move(Picture.Image);
    FPng = std::move(Picture.Png);
    Changed(this);
}

void TIcon::SaveToStream(TStream& Stream) {
    if (!FBytes.empty()) Stream.WriteBuffer(FBytes.data(), FBytes.size());
}

}  // namespace q
