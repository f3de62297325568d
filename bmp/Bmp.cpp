// BMP files: every Windows and OS/2 variant is read into a bitmap of the file's own pixel format,
// and bitmaps are written as BMP (24-bit tiles in the fixed 54-byte layout).
#include "bmp/Bmp.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "bmp/BmpLayout.h"
#include "platform/ByteReader.h"
#include "platform/ByteWriter.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"

namespace q {

namespace bmp {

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

// The same values as BI_BITFIELDS and above in an OS/2 header mean one-dimensional Huffman and
// 24-bit run lengths.
constexpr uint32_t Os2Huffman1D = 3;
constexpr uint32_t Os2Rle24 = 4;

constexpr uint32_t MaxColorTable = 256;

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

// Refuses what no raster can be made of; the picture's size is the caller's to check.
void Validate(const TBmpHeader& H) {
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

}  // namespace

void InvalidBitmap() { throw EInvalidGraphic(SInvalidBitmap); }

TBmpLayout ReadLayout(TStream& Stream, const std::function<void(const TBmpHeader&)>& CheckSize) {
    const int64_t Start = Stream.Position();
    TBmpLayout L;
    TBmpHeader& H = L.Header;
    H = ReadHeader(Stream);
    Validate(H);
    CheckSize(H);
    if (H.Size == InfoHeaderSize && H.Compression == BI_BITFIELDS) {
        uint8_t Bytes[MaskBlockSize];
        Stream.ReadBuffer(Bytes, sizeof Bytes);
        TByteReader R(Bytes, sizeof Bytes, InvalidBitmap);
        for (uint32_t& Mask : H.Masks) Mask = R.U32LE();
    }
    L.Table = ReadColorTable(Stream, H);
    if (H.BitCount <= 8 && L.Table.size() > (1u << H.BitCount)) L.Table.resize(1u << H.BitCount);
    // Writers may leave a gap before the pixels; an offset that points back into the headers or
    // past the end is taken for a slip, and the pixels for those that follow the table.
    const int64_t Pixels = Start + int64_t(H.OffBits);
    if (Pixels > Stream.Position() && Pixels < Stream.Size()) Stream.SetPosition(Pixels);
    return L;
}

void ConvertBitFieldRow(const uint32_t (&Masks)[3], int BitCount, int64_t Width, const uint8_t* Src, uint8_t* Dest) {
    const TChannel Red(Masks[0]), Green(Masks[1]), Blue(Masks[2]);
    for (int64_t X = 0; X < Width; ++X) {
        uint32_t Pixel;
        if (BitCount == 16) {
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

}  // namespace bmp

using namespace bmp;

namespace {

// RLE escapes: a zero count followed by one of these.
constexpr uint8_t RleEndOfLine = 0;
constexpr uint8_t RleEndOfBitmap = 1;
constexpr uint8_t RleDelta = 2;

bool SameMasks(const uint32_t (&A)[3], const uint32_t (&B)[3]) { return std::equal(A, A + 3, B); }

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
    if (!HoldsEveryPixel(H, Left)) Bitmap.AddNotice(SNoticeCutShortEmpty);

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
        ConvertBitFieldRow(H.Masks, H.BitCount, H.Width, Row.data(), Line);
        if (Got < Count) return;
    }
}

// Decodes RLE8 or RLE4 data into the indices of an 8- or 4-bit bitmap. Pixels that fall outside
// the image are dropped, and data that end early leave the remaining pixels 0: false then.
bool DecodeRle(TBitmap& Bitmap, const std::vector<uint8_t>& Data, const TBmpHeader& H) {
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
                return true;
            case RleDelta: {
                if (R.Remaining() < 2) return false;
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
                if (R.Remaining() < Bytes) return false;
                const uint8_t* P = R.Take(Bytes);
                for (int I = 0; I < Value; ++I)
                    Put(Rle4 ? uint8_t(I % 2 ? P[I / 2] & 0x0F : P[I / 2] >> 4) : P[I]);
                R.Skip(std::min(Padded - Bytes, R.Remaining()));
                break;
            }
        }
    }
    // Data without an end-of-bitmap code are whole when they reach the end of the last row.
    return Y >= Height || (Y == Height - 1 && X >= Width);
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

}  // namespace

void ReadBmp(TBitmap& Bitmap, TStream& Stream) {
    if (Stream.Remaining() == 0) {
        Bitmap.Reallocate(0, 0, pf24bit, {});
        return;
    }
    const TDecodeLimits& Limits = Bitmap.Limits();
    const TBmpLayout L =
        ReadLayout(Stream, [&Limits](const TBmpHeader& H) { CheckPixelLimit(H.Width, H.Height, Limits); });
    const TBmpHeader& H = L.Header;
    bool Direct;
    const TPixelFormat Format = TargetFormat(H, Direct);
    // A raster within the pixel limit that memory cannot hold is a bitmap that cannot be created.
    try {
        Bitmap.Reallocate(int(H.Width), int(H.Height), Format, L.Table);
        if (H.Compression == BI_RLE8 || H.Compression == BI_RLE4) {
            if (!DecodeRle(Bitmap, ReadRleData(Stream, H), H)) Bitmap.AddNotice(SNoticeCutShortEmpty);
        } else {
            ReadRows(Bitmap, Stream, H, Direct);
        }
    } catch (const std::bad_alloc&) {
        InvalidBitmap();
    }
}

// How a bitmap's rows are laid out in the file; every writer goes through TBmpRowWriter.
struct TBmpRowWriter::TLayout {
    int Bits;
    uint32_t Compression;
    std::vector<TRGBQuad> Table;
    bool Masks;
};

TBmpRowWriter::TLayout TBmpRowWriter::LayoutOf(const TBitmap& Bitmap) {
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

namespace {

constexpr uint8_t Padding[4] = {0, 0, 0, 0};

}  // namespace

TBmpRowWriter::TBmpRowWriter(TStream& Stream, int Width, int Height)
    : TBmpRowWriter(Stream, Width, Height, TLayout{24, BI_RGB, {}, false}) {}

// The header goes out at once; the rows are placed at their offsets as they arrive.
TBmpRowWriter::TBmpRowWriter(TStream& Stream, int Width, int Height, const TLayout& L)
    : FStream(Stream), FWidth(Width), FHeight(Height) {
    if (Width < 0 || Height < 0) throw EInvalidGraphicOperation(SInvalidBitmap);
    if (Width == 0 || Height == 0) return;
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
    const int64_t Start = FStream.Position();
    FStream.WriteBuffer(Head.data(), Head.size());
    FPixels = Start + int64_t(OffBits);
    FEnd = FPixels + int64_t(ImageSize);
    FFileStride = size_t(Stride);
    FUsed = (size_t(Width) * size_t(L.Bits) + 7) / 8;
    const unsigned TailBits = unsigned(size_t(Width) * size_t(L.Bits) % 8);
    FTailMask = TailBits ? uint8_t(0xFF << (8 - TailBits)) : 0xFF;
}

// Rows arrive top first and the file holds them bottom first: the rows of one call are written
// in file order after a single seek, so that a whole bitmap goes out in one sweep.
void TBmpRowWriter::AddRows(const uint8_t* First, ptrdiff_t Stride, int Count) {
    if (Count <= 0) return;
    if (Count > FHeight - FNext) throw std::logic_error("TBmpRowWriter: more rows than the picture has");
    const int Last = FNext + Count - 1;
    FStream.SetPosition(FPixels + int64_t(FHeight - 1 - Last) * int64_t(FFileStride));
    // Bits past the last pixel of a row are written as zeros whatever the row holds there.
    const size_t Whole = FTailMask == 0xFF ? FUsed : FUsed - 1;
    for (int I = Count - 1; I >= 0; --I) {
        const uint8_t* Row = First + ptrdiff_t(I) * Stride;
        FStream.WriteBuffer(Row, Whole);
        if (Whole < FUsed) {
            const uint8_t Tail = Row[Whole] & FTailMask;
            FStream.WriteBuffer(&Tail, 1);
        }
        FStream.WriteBuffer(Padding, FFileStride - FUsed);
    }
    FNext += Count;
}

void TBmpRowWriter::Finish() {
    if (FWidth == 0 || FHeight == 0) return;
    if (FNext != FHeight) throw std::logic_error("TBmpRowWriter: rows missing at the end of the picture");
    FStream.SetPosition(FEnd);
}

// 24-bit bitmaps are written in the fixed tile layout; the other formats in their natural form:
// 1, 4 and 8 bits with their colour table, pf15bit as plain 16 bits, pf16bit as 16-bit 5-6-5
// bit fields, 32 bits and the device format as plain 32 bits.
void WriteBmp(const TBitmap& Bitmap, TStream& Stream) {
    if (Bitmap.Width() == 0 || Bitmap.Height() == 0) return;
    TBmpRowWriter Writer(Stream, Bitmap.Width(), Bitmap.Height(), TBmpRowWriter::LayoutOf(Bitmap));
    Writer.AddRows(Bitmap.ScanLine(0), -ptrdiff_t(Bitmap.Stride()), Bitmap.Height());
    Writer.Finish();
}

namespace {
constexpr TBitmapStreamFormat BmpStreamFormat{ReadBmp, WriteBmp};
}  // namespace

// Installs BMP as the bitmap's format before main. Nothing else needs to refer to this file, so
// the build names this symbol to the linker as undefined: every program linking the core then
// takes the file out of the library, installer included.
extern "C" const bool QuadrilletteBmpInstalled = (TBitmap::InstallStreamFormat(BmpStreamFormat), true);

}  // namespace q
