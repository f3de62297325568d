// The pictures of an icon stored as a BMP without its file header: the info header, a colour
// table for 1, 4 and 8 bits, the colour rows bottom-up, then the 1-bit AND mask rows bottom-up.
#include "icons/Icon.h"

#include "platform/ByteReader.h"
#include "platform/Checked.h"

namespace q {

namespace {

constexpr uint32_t InfoHeaderSize = 40;
constexpr uint32_t BiRgb = 0;

struct TDibHeader {
    uint32_t HeaderSize;
    int Width;
    int Height;  // of the picture: the header counts the colour rows and the mask rows together
    int Bits;
    uint32_t ColorsUsed;
};

TDibHeader ReadDibHeader(TByteReader& R, const TDecodeLimits& Limits) {
    TDibHeader H;
    H.HeaderSize = R.U32LE();
    const int32_t Width = R.I32LE();
    const int32_t DoubledHeight = R.I32LE();
    R.Skip(2);  // planes
    H.Bits = R.U16LE();
    const uint32_t Compression = R.U32LE();
    R.Skip(12);  // image size, resolution
    H.ColorsUsed = R.U32LE();
    if (H.HeaderSize < InfoHeaderSize || Width <= 0 || DoubledHeight < 2 || Compression != BiRgb)
        InvalidIcon();
    if (H.Bits != 1 && H.Bits != 4 && H.Bits != 8 && H.Bits != 24 && H.Bits != 32) InvalidIcon();
    H.Width = Width;
    H.Height = DoubledHeight / 2;
    CheckPixelLimit(H.Width, H.Height, Limits);
    return H;
}

}  // namespace

TIconEntryInfo PeekIconDib(const uint8_t* Data, size_t Size, const TDecodeLimits& Limits) {
    TByteReader R(Data, Size, InvalidIcon);
    const TDibHeader H = ReadDibHeader(R, Limits);
    return {H.Width, H.Height, H.Bits};
}

TIconImage ReadIconDib(const uint8_t* Data, size_t Size, const TDecodeLimits& Limits) {
    TByteReader R(Data, Size, InvalidIcon);
    const TDibHeader H = ReadDibHeader(R, Limits);
    R.Seek(H.HeaderSize);

    TIconImage Image;
    Image.Width = H.Width;
    Image.Height = H.Height;
    Image.Bits = H.Bits;
    if (H.Bits <= 8) {
        const uint32_t MaxColors = 1u << H.Bits;
        const uint32_t Colors = H.ColorsUsed == 0 ? MaxColors : H.ColorsUsed;
        if (Colors > MaxColors) InvalidIcon();
        Image.Table.resize(MaxColors);  // indices past the table show black
        for (uint32_t I = 0; I < Colors; ++I) R.Read(&Image.Table[I], 4);
    }

    Image.Stride = RowStride(H.Width, H.Bits);
    Image.MaskStride = RowStride(H.Width, 1);
    const auto ColorBytes = CheckedMul(Image.Stride, size_t(H.Height));
    const auto MaskBytes = CheckedMul(Image.MaskStride, size_t(H.Height));
    if (!ColorBytes || !MaskBytes) InvalidIcon();
    Image.ColorRows = R.Position();
    R.Skip(*ColorBytes);
    // 32-bit pictures carry their transparency in the alpha bytes; some writers leave the mask out.
    Image.HasMask = R.Remaining() >= *MaskBytes;
    if (!Image.HasMask && H.Bits != 32) InvalidIcon();
    Image.MaskRows = R.Position();

    if (H.Bits == 32)
        for (int Y = 0; Y < H.Height && !Image.HasAlpha; ++Y) {
            const uint8_t* Row = Data + Image.ColorRows + size_t(Y) * Image.Stride;
            for (int X = 0; X < H.Width; ++X)
                if (Row[4 * X + 3] != 0) {
                    Image.HasAlpha = true;
                    break;
                }
        }
    return Image;
}

void TIconImage::DecodeRow(const uint8_t* Picture, int Y, uint8_t* Out) const {
    const uint8_t* Src = Picture + ColorRows + size_t(Height - 1 - Y) * Stride;
    uint8_t* Dst = Out;
    for (int X = 0; X < Width; ++X, Dst += 4) {
        switch (Bits) {
            case 32:
                Dst[0] = Src[4 * X];
                Dst[1] = Src[4 * X + 1];
                Dst[2] = Src[4 * X + 2];
                Dst[3] = Src[4 * X + 3];
                break;
            case 24:
                Dst[0] = Src[3 * X];
                Dst[1] = Src[3 * X + 1];
                Dst[2] = Src[3 * X + 2];
                break;
            default: {
                const int PerByte = 8 / Bits;
                const int Shift = 8 - Bits * (X % PerByte + 1);
                const unsigned Index = (Src[X / PerByte] >> Shift) & ((1u << Bits) - 1);
                Dst[0] = Table[Index].rgbBlue;
                Dst[1] = Table[Index].rgbGreen;
                Dst[2] = Table[Index].rgbRed;
            }
        }
    }
    if (HasAlpha) return;
    // Without alpha the AND mask decides: a set bit lets the destination through.
    const uint8_t* Mask = HasMask ? Picture + MaskRows + size_t(Height - 1 - Y) * MaskStride : nullptr;
    for (int X = 0; X < Width; ++X) {
        const bool Through = Mask && (Mask[X / 8] & (0x80 >> (X % 8)));
        Out[4 * X + 3] = Through ? 0 : 255;
    }
}

}  // namespace q
