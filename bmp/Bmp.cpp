// BMP files: every Windows and OS/2 variant is read into a bitmap of the file's own pixel format,
// and bitmaps are written as BMP (24-bit tiles in the fixed 54-byte layout).
#include "bmp/Bmp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "platform/ByteReader.h"
#include "platform/ByteWriter.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"

namespace q {

namespace {

constexpr uint8_t BmpMagic[2] = {'B', 'M'};
constexpr size_t FileHeaderSize = 14;
constexpr size_t OffBitsOffset = 10;  // bfOffBits, after the signature, file size and reserved words
constexpr uint32_t CoreHeaderSize = 12;
constexpr uint32_t InfoHeaderSize = 40;
constexpr uint32_t V4HeaderSize = 108;
constexpr uint32_t V5HeaderSize = 124;
// The second OS/2 header may stop after any of its fields, from the bit count (16 bytes) to its
// full 64 bytes; its first 40 bytes are laid out as the Windows info header.
constexpr uint32_t Os2MinHeaderSize = 16;
constexpr uint32_t Os2MaxHeaderSize = 64;
// Where the red, green and blue masks sit inside a 108- or 124-byte header.
constexpr size_t HeaderMasksOffset = 40;
constexpr size_t MaskBlockSize = 12;

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
// The same values in an OS/2 header mean one-dimensional Huffman and 24-bit run lengths.
constexpr uint32_t Os2Huffman1D = 3;
constexpr uint32_t Os2Rle24 = 4;

constexpr uint32_t MaxColorTable = 256;
constexpr uint32_t Masks555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr uint32_t Masks565[3] = {0xF800, 0x07E0, 0x001F};
constexpr uint32_t Masks888[3] = {0xFF0000, 0x00FF00, 0x0000FF};

// RLE escapes: a zero count followed by one of these.
constexpr uint8_t RleEndOfLine = 0;
constexpr uint8_t RleEndOfBitmap = 1;
constexpr uint8_t RleDelta = 2;

// Every refusal of a malformed file goes through here; a stream that ends inside the headers
// raises the stream's own "Erreur de lecture du flux" from its exact reads.
[[noreturn]] void InvalidBitmap() { throw EInvalidGraphic(SInvalidBitmap); }

struct TBmpHeader {
    uint32_t OffBits = 0;  // where the pixels start, from the start of the file header
    uint32_t Size = 0;
    int64_t Width = 0;
    int64_t Height = 0;  // absolute value; TopDown tells the row order
    bool TopDown = false;
    uint16_t Planes = 0;
    uint16_t BitCount = 0;
    uint32_t Compression = BI_RGB;
    uint32_t SizeImage = 0;
    uint32_t ClrUsed = 0;
    uint32_t Masks[3] = {0, 0, 0};
};

uint64_t FileStride(int64_t Width, int Bits) { return (uint64_t(Width) * uint64_t(Bits) + 31) / 32 * 4; }

bool IsOs2Header(uint32_t Size) { return Size >= Os2MinHeaderSize && Size <= Os2MaxHeaderSize && Size != InfoHeaderSize; }

TBmpHeader ReadHeader(TStream& Stream) {
    // The signature is checked first, so that a short file of another kind is named as such.
    uint8_t FileHeader[FileHeaderSize];
    Stream.ReadBuffer(FileHeader, sizeof BmpMagic);
    if (FileHeader[0] != BmpMagic[0] || FileHeader[1] != BmpMagic[1]) InvalidBitmap();
    Stream.ReadBuffer(FileHeader + sizeof BmpMagic, FileHeaderSize - sizeof BmpMagic);
    TBmpHeader H;
    TByteReader File(FileHeader, FileHeaderSize, InvalidBitmap);
    File.Seek(OffBitsOffset);
    H.OffBits = File.U32LE();

    uint8_t SizeBytes[4];
    Stream.ReadBuffer(SizeBytes, sizeof SizeBytes);
    H.Size = TByteReader(SizeBytes, sizeof SizeBytes, InvalidBitmap).U32LE();
    if (H.Size != CoreHeaderSize && H.Size != InfoHeaderSize && H.Size != V4HeaderSize && H.Size != V5HeaderSize &&
        !IsOs2Header(H.Size))
        InvalidBitmap();

    // The whole header is held, size field included, so that offsets are those of the format.
    uint8_t Bytes[V5HeaderSize] = {};
    std::memcpy(Bytes, SizeBytes, sizeof SizeBytes);
    Stream.ReadBuffer(Bytes + 4, H.Size - 4);
    // A shortened OS/2 header reads as 0 in the fields it stops before.
    TByteReader R(Bytes, std::max(H.Size, InfoHeaderSize), InvalidBitmap);
    R.Skip(4);
    if (H.Size == CoreHeaderSize) {
        H.Width = R.U16LE();
        H.Height = R.U16LE();
        H.Planes = R.U16LE();
        H.BitCount = R.U16LE();
        return H;
    }
    H.Width = R.I32LE();
    const int32_t Height = R.I32LE();
    H.TopDown = Height < 0;
    H.Height = Height < 0 ? -int64_t(Height) : Height;
    H.Planes = R.U16LE();
    H.BitCount = R.U16LE();
    H.Compression = R.U32LE();
    if (IsOs2Header(H.Size) && (H.Compression == Os2Huffman1D || H.Compression == Os2Rle24)) InvalidBitmap();
    H.SizeImage = R.U32LE();
    R.Skip(8);  // resolution
    H.ClrUsed = R.U32LE();
    if (H.Size >= V4HeaderSize) {
        R.Seek(HeaderMasksOffset);
        for (uint32_t& Mask : H.Masks) Mask = R.U32LE();
    }
    return H;
}

// Refuses what no raster can be made of, before anything is allocated.
void Validate(const TBmpHeader& H, const TDecodeLimits& Limits) {
    if (H.Planes != 1) InvalidBitmap();
    switch (H.BitCount) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: InvalidBitmap();
    }
    switch (H.Compression) {
        case BI_RGB: break;
        case BI_RLE8: if (H.BitCount != 8) InvalidBitmap(); break;
        case BI_RLE4: if (H.BitCount != 4) InvalidBitmap(); break;
        case BI_BITFIELDS: if (H.BitCount != 16 && H.BitCount != 32) InvalidBitmap(); break;
        default: InvalidBitmap();
    }
    if (H.Width <= 0 || H.Height <= 0) InvalidBitmap();
    if (H.ClrUsed > MaxColorTable) InvalidBitmap();
    CheckPixelLimit(H.Width, H.Height, Limits);
}

std::vector<TRGBQuad> ReadColorTable(TStream& Stream, const TBmpHeader& H) {
    uint32_t Count = H.ClrUsed;
    if (Count == 0 && H.BitCount <= 8) Count = 1u << H.BitCount;
    const size_t EntrySize = H.Size == CoreHeaderSize ? 3 : 4;
    std::vector<uint8_t> Bytes(Count * EntrySize);
    Stream.ReadBuffer(Bytes.data(), Bytes.size());
    std::vector<TRGBQuad> Table(Count);
    for (uint32_t I = 0; I < Count; ++I) {
        const uint8_t* E = Bytes.data() + I * EntrySize;
        Table[I] = TRGBQuad{E[0], E[1], E[2], 0};
    }
    return Table;
}

bool SameMasks(const uint32_t (&A)[3], const uint32_t (&B)[3]) { return std::equal(A, A + 3, B); }

// One colour channel of a bit-field pixel: the masked bits, cut or widened to 8 bits.
class TChannel {
public:
    explicit TChannel(uint32_t Mask)
        : FMask(Mask),
          FShift(Mask ? std::countr_zero(Mask) : 0),
          FBits(Mask ? 32 - std::countl_zero(Mask) - FShift : 0) {}
    uint8_t operator()(uint32_t Pixel) const {
        if (FBits == 0) return 0;
        const uint32_t V = (Pixel & FMask) >> FShift;
        if (FBits >= 8) return uint8_t(V >> (FBits - 8));
        // Short channels repeat their bits downwards, as the bitmap widens its 5- and 6-bit ones.
        uint32_t Wide = 0;
        for (int Pos = 8 - FBits; Pos > -FBits; Pos -= FBits) Wide |= Pos >= 0 ? V << Pos : V >> -Pos;
        return uint8_t(Wide);
    }

private:
    uint32_t FMask;
    int FShift;
    int FBits;
};

// Turns one file row of 16- or 32-bit bit-field pixels into 24-bit blue, green, red.
void ConvertBitFieldRow(const TBmpHeader& H, const uint8_t* Src, uint8_t* Dest) {
    const TChannel Red(H.Masks[0]), Green(H.Masks[1]), Blue(H.Masks[2]);
    for (int64_t X = 0; X < H.Width; ++X) {
        uint32_t Pixel;
        if (H.BitCount == 16) {
            Pixel = uint32_t(Src[0] | (Src[1] << 8));
            Src += 2;
        } else {
            Pixel = uint32_t(Src[0]) | (uint32_t(Src[1]) << 8) | (uint32_t(Src[2]) << 16) | (uint32_t(Src[3]) << 24);
            Src += 4;
        }
        Dest[0] = Blue(Pixel);
        Dest[1] = Green(Pixel);
        Dest[2] = Red(Pixel);
        Dest += 3;
    }
}

// The bitmap format that holds the file's pixels; Direct when the file's rows are its rows.
TPixelFormat TargetFormat(const TBmpHeader& H, bool& Direct) {
    Direct = true;
    switch (H.BitCount) {
        case 1: return pf1bit;
        case 4: return pf4bit;
        case 8: return pf8bit;
        case 24: return pf24bit;
        case 16:
            if (H.Compression == BI_RGB || SameMasks(H.Masks, Masks555)) return pf15bit;
            if (SameMasks(H.Masks, Masks565)) return pf16bit;
            break;
        default:
            if (H.Compression == BI_RGB || SameMasks(H.Masks, Masks888)) return pf32bit;
            break;
    }
    Direct = false;
    return pf24bit;
}

// Uncompressed and bit-field rows, in file order; rows that a short file lacks stay 0.
void ReadRows(TBitmap& Bitmap, TStream& Stream, const TBmpHeader& H, bool Direct) {
    const uint64_t Stride = FileStride(H.Width, H.BitCount);
    const uint64_t Needed = Stride * uint64_t(H.Height);
    uint64_t Left = H.SizeImage ? H.SizeImage : Needed;
    Left = std::min({Left, Needed, uint64_t(Stream.Remaining())});

    if (Direct && !H.TopDown && Bitmap.Stride() == Stride) {
        Stream.Read(Bitmap.Bits_(), size_t(Left));
        return;
    }
    if (Direct && Bitmap.Stride() != Stride) InvalidBitmap();
    std::vector<uint8_t> Row(Direct ? 0 : size_t(Stride));
    for (int64_t FileRow = 0; FileRow < H.Height && Left > 0; ++FileRow) {
        const size_t Count = size_t(std::min(Stride, Left));
        Left -= Count;
        uint8_t* Line = Bitmap.ScanLine(int(H.TopDown ? FileRow : H.Height - 1 - FileRow));
        if (Direct) {
            if (Stream.Read(Line, Count) < Count) return;
            continue;
        }
        std::fill(Row.begin(), Row.end(), 0);
        const size_t Got = Stream.Read(Row.data(), Count);
        ConvertBitFieldRow(H, Row.data(), Line);
        if (Got < Count) return;
    }
}

// Decodes RLE8 or RLE4 data into the indices of an 8- or 4-bit bitmap. Pixels that fall outside
// the image are dropped, and data that end early leave the remaining pixels 0.
void DecodeRle(TBitmap& Bitmap, const std::vector<uint8_t>& Data, const TBmpHeader& H) {
    const bool Rle4 = H.Compression == BI_RLE4;
    const int64_t Width = H.Width, Height = H.Height;
    int64_t X = 0, Y = 0;  // Y counts rows in file order
    auto Put = [&](uint8_t Index) {
        if (X < Width) {
            uint8_t* Line = Bitmap.ScanLine(int(H.TopDown ? Y : Height - 1 - Y));
            if (Rle4) {
                uint8_t& Byte = Line[X / 2];
                Byte = X % 2 ? uint8_t((Byte & 0xF0) | Index) : uint8_t((Byte & 0x0F) | (Index << 4));
            } else {
                Line[X] = Index;
            }
        }
        // X is held at Width so that long runs of clipped pixels cannot overflow it.
        X = std::min(X + 1, Width);
    };

    TByteReader R(Data.data(), Data.size(), InvalidBitmap);
    while (Y < Height && R.Remaining() >= 2) {
        const uint8_t Count = R.U8();
        const uint8_t Value = R.U8();
        if (Count > 0) {
            for (int I = 0; I < Count && X < Width; ++I)
                Put(Rle4 ? uint8_t(I % 2 ? Value & 0x0F : Value >> 4) : Value);
            continue;
        }
        switch (Value) {
            case RleEndOfLine:
                X = 0;
                ++Y;
                break;
            case RleEndOfBitmap:
                return;
            case RleDelta: {
                if (R.Remaining() < 2) return;
                const uint8_t Right = R.U8();
                const uint8_t Down = R.U8();
                X = std::min(X + Right, Width);
                Y += Down;
                break;
            }
            default: {
                // Absolute run of Value pixels, padded to a 16-bit boundary.
                const size_t Bytes = Rle4 ? (Value + 1u) / 2 : Value;
                const size_t Padded = (Bytes + 1) & ~size_t(1);
                if (R.Remaining() < Bytes) return;
                const uint8_t* P = R.Take(Bytes);
                for (int I = 0; I < Value; ++I)
                    Put(Rle4 ? uint8_t(I % 2 ? P[I / 2] & 0x0F : P[I / 2] >> 4) : P[I]);
                R.Skip(std::min(Padded - Bytes, R.Remaining()));
                break;
            }
        }
    }
}

// Compressed data are held whole; no sane encoder spends more than two bytes on a pixel and
// two on a row, so anything beyond twice that is never read, however long the stream.
std::vector<uint8_t> ReadRleData(TStream& Stream, const TBmpHeader& H) {
    const uint64_t Limit = 4 * uint64_t(H.Width) * uint64_t(H.Height) + 4 * uint64_t(H.Height) + 1024;
    uint64_t Size = H.SizeImage ? H.SizeImage : Limit;
    Size = std::min({Size, Limit, uint64_t(Stream.Remaining())});
    std::vector<uint8_t> Data(static_cast<size_t>(Size));
    Data.resize(Stream.Read(Data.data(), Data.size()));
    return Data;
}

struct TWriteLayout {
    int Bits;
    uint32_t Compression;
    std::vector<TRGBQuad> Table;
    bool Masks;
};

TWriteLayout LayoutOf(const TBitmap& Bitmap) {
    switch (Bitmap.PixelFormat()) {
        case pf1bit:
        case pf4bit:
        case pf8bit: {
            const int Bits = Bitmap.Bits();
            std::vector<TRGBQuad> Table = Bitmap.ColorTable();
            if (Table.empty()) Table = DefaultPalette(Bitmap.PixelFormat());
            if (Table.size() > (1u << Bits)) Table.resize(1u << Bits);
            return {Bits, BI_RGB, std::move(Table), false};
        }
        case pf15bit: return {16, BI_RGB, {}, false};
        case pf16bit: return {16, BI_BITFIELDS, {}, true};
        case pf24bit: return {24, BI_RGB, {}, false};
        default: return {32, BI_RGB, {}, false};
    }
}

}  // namespace

void ReadBmp(TBitmap& Bitmap, TStream& Stream) {
    if (Stream.Remaining() == 0) {
        Bitmap.Reallocate(0, 0, pf24bit, {});
        return;
    }
    const int64_t Start = Stream.Position();
    TBmpHeader H = ReadHeader(Stream);
    Validate(H, Bitmap.Limits());
    if (H.Size == InfoHeaderSize && H.Compression == BI_BITFIELDS) {
        uint8_t Bytes[MaskBlockSize];
        Stream.ReadBuffer(Bytes, sizeof Bytes);
        TByteReader R(Bytes, sizeof Bytes, InvalidBitmap);
        for (uint32_t& Mask : H.Masks) Mask = R.U32LE();
    }
    std::vector<TRGBQuad> Table = ReadColorTable(Stream, H);
    if (H.BitCount <= 8 && Table.size() > (1u << H.BitCount)) Table.resize(1u << H.BitCount);
    // Writers may leave a gap before the pixels; an offset that points back into the headers or
    // past the end is taken for a slip, and the pixels for those that follow the table.
    const int64_t Pixels = Start + int64_t(H.OffBits);
    if (Pixels > Stream.Position() && Pixels < Stream.Size()) Stream.SetPosition(Pixels);

    bool Direct;
    const TPixelFormat Format = TargetFormat(H, Direct);
    // A raster within the pixel limit that memory cannot hold is a bitmap that cannot be created.
    try {
        Bitmap.Reallocate(int(H.Width), int(H.Height), Format, Table);
        if (H.Compression == BI_RLE8 || H.Compression == BI_RLE4)
            DecodeRle(Bitmap, ReadRleData(Stream, H), H);
        else
            ReadRows(Bitmap, Stream, H, Direct);
    } catch (const std::bad_alloc&) {
        InvalidBitmap();
    }
}

// 24-bit bitmaps are written in the fixed tile layout; the other formats in their natural form:
// 1, 4 and 8 bits with their colour table, pf15bit as plain 16 bits, pf16bit as 16-bit 5-6-5
// bit fields, 32 bits and the device format as plain 32 bits.
void WriteBmp(const TBitmap& Bitmap, TStream& Stream) {
    if (Bitmap.Width() == 0 || Bitmap.Height() == 0) return;
    const TWriteLayout L = LayoutOf(Bitmap);
    const int Width = Bitmap.Width(), Height = Bitmap.Height();
    const uint64_t Stride = FileStride(Width, L.Bits);
    const uint64_t ImageSize = Stride * uint64_t(Height);
    const uint32_t OffBits =
        uint32_t(FileHeaderSize + InfoHeaderSize + (L.Masks ? MaskBlockSize : 0) + 4 * L.Table.size());
    if (ImageSize + OffBits > UINT32_MAX) throw EInvalidGraphicOperation(SInvalidBitmap);

    std::vector<uint8_t> Head(OffBits, 0);
    TByteWriter W(Head.data(), Head.size());
    W.PutBytes(BmpMagic, sizeof BmpMagic);
    W.PutU32LE(uint32_t(OffBits + ImageSize));
    W.PutZeros(4);  // reserved
    W.PutU32LE(OffBits);
    W.PutU32LE(InfoHeaderSize);
    W.PutI32LE(Width);
    W.PutI32LE(Height);
    W.PutU16LE(1);  // planes
    W.PutU16LE(uint16_t(L.Bits));
    W.PutU32LE(L.Compression);
    W.PutU32LE(uint32_t(ImageSize));
    W.PutZeros(8);  // resolution
    W.PutU32LE(uint32_t(L.Table.size()));
    W.PutZeros(4);  // important colours
    if (L.Masks)
        for (uint32_t Mask : Masks565) W.PutU32LE(Mask);
    for (const TRGBQuad& E : L.Table) {
        W.PutU8(E.rgbBlue);
        W.PutU8(E.rgbGreen);
        W.PutU8(E.rgbRed);
        W.PutU8(0);
    }
    Stream.WriteBuffer(Head.data(), Head.size());

    // Bits past the last pixel of a row are written as zeros whatever the bitmap holds there.
    const size_t Used = (size_t(Width) * L.Bits + 7) / 8;
    const unsigned TailBits = unsigned(size_t(Width) * L.Bits % 8);
    const uint8_t TailMask = TailBits ? uint8_t(0xFF << (8 - TailBits)) : 0xFF;
    std::vector<uint8_t> Row(size_t(Stride), 0);
    for (int Y = Height - 1; Y >= 0; --Y) {
        std::memcpy(Row.data(), Bitmap.ScanLine(Y), Used);
        Row[Used - 1] &= TailMask;
        Stream.WriteBuffer(Row.data(), Row.size());
    }
}

namespace {
constexpr TBitmapStreamFormat BmpStreamFormat{ReadBmp, WriteBmp};
}  // namespace

// Installs BMP as the bitmap's format before main. Nothing else needs to refer to this file, so
// the build names this symbol to the linker as undefined: every program linking the core then
// takes the file out of the library, installer included.
extern "C" const bool QuadrilletteBmpInstalled = (TBitmap::InstallStreamFormat(BmpStreamFormat), true);

}  // namespace q
