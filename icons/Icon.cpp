// TIcon and the icon directory: every entry is checked against the file before the chosen
// picture is decoded; drawing lays the picture over the destination through its transparency.
#include "icons/Icon.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteReader.h"
#include "platform/Canvas.h"
#include "platform/Checked.h"
#include "platform/Stream.h"

namespace q {

Q_GRAPHIC_CLASS_IMPL(TIcon, TGraphic)

void InvalidIcon() { throw EInvalidGraphic(SInvalidIcon); }

namespace {

constexpr uint16_t IconResourceType = 1;
constexpr size_t IconDirHeaderSize = 6;
constexpr size_t IconDirEntrySize = 16;
// How much of the file a release hands back at once: small, as the file's memory must go back
// before the working image takes the same again.
constexpr size_t DiscardStep = size_t(256) << 10;

struct TDirEntry {
    size_t Offset;
    size_t Size;
    TIconEntryInfo Info;
    bool Png;
};

}  // namespace

TIconPicture ReadIconFile(const uint8_t* Bytes, size_t Size, const TDecodeLimits& Limits) {
    TByteReader R(Bytes, Size, InvalidIcon);
    const uint16_t Reserved = R.U16LE();
    const uint16_t Type = R.U16LE();
    const uint16_t Count = R.U16LE();
    if (Reserved != 0 || Type != IconResourceType || Count == 0) InvalidIcon();
    R.Need(size_t(Count) * IconDirEntrySize);

    std::vector<TDirEntry> Entries;
    Entries.reserve(Count);
    for (unsigned I = 0; I < Count; ++I) {
        R.Skip(8);  // width, height, colours, reserved, planes, bits: the picture's own header decides
        const size_t EntrySize = R.U32LE();
        const size_t Offset = R.U32LE();
        const auto End = CheckedAdd(Offset, EntrySize);
        if (EntrySize == 0 || Offset < IconDirHeaderSize + size_t(Count) * IconDirEntrySize || !End || *End > Size)
            InvalidIcon();
        const uint8_t* Data = Bytes + Offset;
        const bool Png = IsPngIconEntry(Data, EntrySize);
        Entries.push_back({Offset, EntrySize, Png ? PeekIconPng(Data, EntrySize, Limits) : PeekIconDib(Data, EntrySize, Limits),
                           Png});
    }

    const TDirEntry* Best = &Entries.front();
    for (const TDirEntry& E : Entries) {
        const uint64_t Area = uint64_t(E.Info.Width) * uint64_t(E.Info.Height);
        const uint64_t BestArea = uint64_t(Best->Info.Width) * uint64_t(Best->Info.Height);
        if (Area > BestArea || (Area == BestArea && E.Info.Bits > Best->Info.Bits)) Best = &E;
    }
    const uint8_t* Data = Bytes + Best->Offset;
    TIconPicture Picture;
    if (Best->Png) {
        Picture.Png = DecodeIconPng(Data, Best->Size, Limits);
    } else {
        Picture.Image = ReadIconDib(Data, Best->Size, Limits);
        Picture.Image.Offset = Best->Offset;
    }
    return Picture;
}

namespace {

constexpr unsigned WhiteChannel = 255;
constexpr uint8_t Opaque = 255;  // the fourth byte of a pixel the AND mask leaves clear

// Blends one alpha channel value of the picture over one of the destination.
uint8_t Blend(unsigned Source, unsigned Under, unsigned Alpha) {
    return uint8_t((Source * Alpha + Under * (255 - Alpha) + 127) / 255);
}

}  // namespace

void DrawIconImage(const TIconImage& Image, const uint8_t* File, TBitmap& Dest, const TRect& R) {
    if (Image.Width <= 0 || Image.Height <= 0 || R.Width() <= 0 || R.Height() <= 0) return;
    const int Top = std::max(R.Top, 0), Bottom = std::min(R.Bottom, Dest.Height());
    const int Left = std::max(R.Left, 0), Right = std::min(R.Right, Dest.Width());
    const uint8_t* Picture = File + Image.Offset;
    std::vector<uint8_t> Row(size_t(Image.Width) * 4);
    int RowY = -1;
    for (int Y = Top; Y < Bottom; ++Y) {
        const int SrcY = int(int64_t(Y - R.Top) * Image.Height / R.Height());
        if (SrcY != RowY) Image.DecodeRow(Picture, RowY = SrcY, Row.data());
        for (int X = Left; X < Right; ++X) {
            const int SrcX = int(int64_t(X - R.Left) * Image.Width / R.Width());
            const uint8_t* P = Row.data() + size_t(SrcX) * 4;
            const TColor Color = RGB(P[2], P[1], P[0]);
            if (Image.HasAlpha) {
                const unsigned A = P[3];
                if (A == 0) continue;
                if (A == 255) {
                    Dest.SetPixel(X, Y, Color);
                    continue;
                }
                const TColor Under = Dest.GetPixel(X, Y);
                Dest.SetPixel(X, Y, RGB(Blend(P[2], GetRValue(Under), A), Blend(P[1], GetGValue(Under), A),
                                        Blend(P[0], GetBValue(Under), A)));
            } else if (P[3] == Opaque) {
                Dest.SetPixel(X, Y, Color);
            } else if (Color != 0) {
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
    FPng = Other.FPng;
    Changed(this);
}

void TIcon::Draw(TCanvas& Canvas, const TRect& R) {
    if (FPng)
        FPng->Draw(Canvas, R);
    else
        DrawIconImage(FImage, FBytes.data(), Canvas.Bitmap(), R);
}

void TIcon::SetHeight(int) { throw EInvalidGraphicOperation(SChangeIconSize); }
void TIcon::SetWidth(int) { throw EInvalidGraphicOperation(SChangeIconSize); }

void TIcon::LoadFromStream(TStream& Stream) {
    TPixelBuffer Bytes(size_t(Stream.Remaining()));
    Bytes.Resize(Stream.Read(Bytes.data(), Bytes.size()));
    TIconPicture Picture = ReadIconFile(Bytes.data(), Bytes.size(), Limits());
    FBytes = std::move(Bytes);
    FImage = std::move(Picture.Image);
    FPng = std::move(Picture.Png);
    Changed(this);
}

void TIcon::SaveToStream(TStream& Stream) {
    if (!FBytes.empty()) Stream.WriteBuffer(FBytes.data(), FBytes.size());
}

std::unique_ptr<TBitmap> TIcon::ReleaseWorkingBitmap() {
    if (FPng) {
        // Icons assigned from this one draw the same PNG graphic: it is not taken from them.
        if (FPng.use_count() > 1) return nullptr;
        std::unique_ptr<TBitmap> Working = FPng->ReleaseWorkingBitmap();
        if (Working) {
            FPng.reset();
            FBytes.clear();
            Changed(this);
        }
        return Working;
    }
    if (GetEmpty()) return nullptr;
    const int Width = FImage.Width, Height = FImage.Height;
    auto Working = std::make_unique<TBitmap>();
    Working->Allocate(Width, Height, pf24bit);
    const uint8_t* Picture = FBytes.data() + FImage.Offset;
    std::vector<uint8_t> Row(size_t(Width) * 4);
    size_t Discarded = FImage.Offset + FImage.ColorRows;
    // Rows in file order, bottom first: the colour rows behind are never read again, and their
    // memory goes back before the working image takes its own.
    for (int Y = Height - 1; Y >= 0; --Y) {
        FImage.DecodeRow(Picture, Y, Row.data());
        const size_t Done = FImage.Offset + FImage.ColorRowEnd(Y);
        if (Done - Discarded >= DiscardStep) {
            FBytes.Discard(Discarded, Done);
            Discarded = Done;
        }
        uint8_t* Dst = Working->ScanLine(Y);
        // What DrawIconImage leaves on white: the blend with white, the colour where the mask is
        // clear, and white inverted by the colour where it is set (white itself under black).
        for (int X = 0; X < Width; ++X, Dst += 3) {
            const uint8_t* P = Row.data() + size_t(X) * 4;
            if (FImage.HasAlpha) {
                const unsigned A = P[3];
                for (int C = 0; C < 3; ++C) Dst[C] = Blend(P[C], WhiteChannel, A);
            } else if (P[3] == Opaque) {
                std::memcpy(Dst, P, 3);
            } else {
                for (int C = 0; C < 3; ++C) Dst[C] = uint8_t(~P[C]);
            }
        }
    }
    FImage = TIconImage();
    FBytes.clear();
    Changed(this);
    return Working;
}

}  // namespace q
