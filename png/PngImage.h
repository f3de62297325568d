// The PNG picture: an ordered list of chunk objects, one per chunk of the file, whose header owns
// the decoded raster. Reading, writing, conversion from bitmaps and drawing all go through it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/ByteReader.h"
#include "platform/Graphic.h"
#include "platform/PictureMetadata.h"
#include "platform/RowReader.h"
#include "platform/Stream.h"
#include "png/PngMessages.h"

namespace q {

class TPNGObject;
class TChunk;
class TChunkIHDR;

// The row filters with their PNG numbers; a filter set is a byte whose bit n stands for filter n.
enum TRowFilter : uint8_t { rfNone = 0, rfSub = 1, rfUp = 2, rfAverage = 3, rfPaeth = 4 };
using TFilterSet = uint8_t;
constexpr TFilterSet FilterBit(TRowFilter F) { return TFilterSet(1u << F); }

enum TTransparencyKind { tkNone, tkColorKey, tkAlpha };

using TChunkName = std::array<char, 4>;
constexpr TChunkName ChunkName(const char (&S)[5]) { return {S[0], S[1], S[2], S[3]}; }

inline constexpr TChunkName ctIHDR = ChunkName("IHDR");
inline constexpr TChunkName ctPLTE = ChunkName("PLTE");
inline constexpr TChunkName cttRNS = ChunkName("tRNS");
inline constexpr TChunkName ctgAMA = ChunkName("gAMA");
inline constexpr TChunkName ctIDAT = ChunkName("IDAT");
inline constexpr TChunkName cttIME = ChunkName("tIME");
inline constexpr TChunkName cttEXt = ChunkName("tEXt");
inline constexpr TChunkName ctzTXt = ChunkName("zTXt");
inline constexpr TChunkName ctIEND = ChunkName("IEND");
inline constexpr TChunkName ctcHRM = ChunkName("cHRM");

inline constexpr uint8_t PngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

enum TPngColorType : uint8_t {
    COLOR_GRAYSCALE = 0,
    COLOR_RGB = 2,
    COLOR_PALETTE = 3,
    COLOR_GRAYSCALEALPHA = 4,
    COLOR_RGBALPHA = 6,
};

// The PNG CRC-32 of Count bytes continued from Running (start from all ones, complement at the end).
uint32_t ChunkCrc(uint32_t Running, const uint8_t* Data, size_t Count);
// The cursor over bytes the codec holds whole (chunk heads, stored CRCs, payloads): running past
// them is an unexpected end of the file.
inline TByteReader PngByteReader(const uint8_t* Data, size_t Size) {
    return TByteReader(Data, Size, [] { RaisePngError(TPngFailure::UnexpectedEnd); });
}
// The failure of an exact read of a chunk's data or stored CRC from the stream: a chunk cut short
// can only end in a CRC mismatch.
[[noreturn]] inline void PngChunkCutShort() { RaisePngError(TPngFailure::InvalidCRC); }
// Writes one chunk record: length, type, Count bytes of data and the CRC of type and data.
void WriteChunkRecord(TStream& Stream, const TChunkName& Type, const uint8_t* Data, size_t Count);
// Bytes of a scanline of Pixels pixels without its filter byte (0 for an unknown colour type).
size_t RowByteCount(size_t Pixels, uint8_t ColorType, uint8_t BitDepth);
// Bits per pixel of the raster that holds a picture of this colour type and depth; 0 when the
// combination is not one the codec knows.
int RasterBitsFor(uint8_t ColorType, uint8_t BitDepth);

// What a chunk class reference stands for: its name (which gives its type), its parent and a
// virtual constructor taking the owning picture.
struct TChunkClassInfo {
    const char* Name;
    const TChunkClassInfo* Parent;
    std::unique_ptr<TChunk> (*Create)(TPNGObject* Owner);
    // The class name from its seventh character on: "TChunkIHDR" gives "IHDR", "TChunk" "".
    std::string TypeFromClass() const { return std::string(Name).substr(6); }
    bool InheritsFrom(const TChunkClassInfo* Other) const {
        for (const TChunkClassInfo* C = this; C; C = C->Parent)
            if (C == Other) return true;
        return false;
    }
};
using TChunkClass = const TChunkClassInfo*;

#define Q_CHUNK_CLASS(Name)                          \
public:                                              \
    static ::q::TChunkClass StaticClass();           \
    ::q::TChunkClass ClassType() const override { return StaticClass(); }

// One chunk; also the class of every chunk type the codec does not know, kept as raw bytes.
class TChunk {
public:
    explicit TChunk(TPNGObject* Owner);
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    static TChunkClass StaticClass();
    virtual TChunkClass ClassType() const { return StaticClass(); }
    bool InheritsFrom(TChunkClass C) const { return ClassType()->InheritsFrom(C); }

    virtual void CopyFrom(const TChunk& Source);
    // Reads the data and the CRC that follow the chunk's type in Stream.
    virtual bool ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size);
    // Writes the whole chunk record.
    virtual bool WriteChunk(TStream& Stream);
    // Whether a stored CRC differs from Crc while the picture's limits ask for the check.
    bool CrcMismatch(uint32_t Crc, const uint8_t* Stored) const;

    void ResizePayload(uint32_t Size);
    uint8_t* Data() { return Payload.data(); }
    const uint8_t* Data() const { return Payload.data(); }

    TPNGObject* OwnerImage;
    TChunkName ChunkType{};
    // Always one byte longer than PayloadSize, so that it exists even when empty.
    std::vector<uint8_t> Payload;
    uint32_t PayloadSize = 0;

protected:
    TChunkIHDR& Header() const;
};

// The raster's rows, held as the rows of a bitmap of the raster's format (zero-filled when made):
// a 24-bit raster can then become the working image without being copied.
class TRasterRows {
public:
    void Allocate(uint32_t Width, uint32_t Height, int Bits);
    void clear() { FBitmap.reset(); }
    bool empty() const { return !FBitmap || FBitmap->Empty(); }
    uint8_t* data() { return FBitmap ? FBitmap->Bits_() : nullptr; }
    const uint8_t* data() const { return FBitmap ? FBitmap->Bits_() : nullptr; }
    size_t size() const { return FBitmap ? FBitmap->Stride() * size_t(FBitmap->Height()) : 0; }
    // Gives the rows away as a bitmap; the raster is left empty.
    std::unique_ptr<TBitmap> Release() { return std::move(FBitmap); }

private:
    std::unique_ptr<TBitmap> FBitmap;
};

class TChunkIEND : public TChunk {
    Q_CHUNK_CLASS(TChunkIEND)
    using TChunk::TChunk;
};

// The header; it owns the raster: bottom-up rows padded to 4 bytes in the layout of a bitmap, a
// 256-entry colour table and, for the colour types with alpha, an alpha plane top row first.
class TChunkIHDR : public TChunk {
    Q_CHUNK_CLASS(TChunkIHDR)
    using TChunk::TChunk;

    void CopyFrom(const TChunk& Source) override;
    bool ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) override;
    bool WriteChunk(TStream& Stream) override;

    // Allocates a zero-filled raster for the header's fields (refusing pictures over the pixel limit).
    void AllocateImage();
    // Checks the header's fields and works out the raster's layout (colour table cleared, row
    // stride) without allocating it.
    void DescribeImage();
    // Refuses a W x H picture over the picture's limits (only its sides, for a read for rows).
    void CheckWithinLimits(uint32_t W, uint32_t H) const;
    void ReleaseImage();
    uint8_t* ImageRow(uint32_t Y) { return PixelBits.data() + DibRowStride * (Height - 1 - Y); }
    const uint8_t* ImageRow(uint32_t Y) const { return PixelBits.data() + DibRowStride * (Height - 1 - Y); }
    bool HasAlphaPlane() const { return !AlphaPlane.empty(); }

    uint32_t Width = 0;
    uint32_t Height = 0;
    uint8_t BitDepth = 0;
    uint8_t ColorType = 0;
    uint8_t CompressionMethod = 0;
    uint8_t FilterMethod = 0;
    uint8_t InterlaceMethod = 0;

    int RasterBits = 0;
    bool UsesColorTable = false;
    std::array<TRGBQuad, 256> ColorTable{};
    size_t DibRowStride = 0;
    // Zero-filled as they are made, so that a file declaring a large picture and stopping early
    // costs only the rows it holds.
    TRasterRows PixelBits;
    TPixelBuffer AlphaPlane;
    // For key-coloured grey and RGB pictures whose raster cannot tell the key exactly (16-bit
    // samples, gamma): 1 where the file's pixel is the key colour, 0 elsewhere; top row first.
    TPixelBuffer KeyMask;
};

class TChunkPLTE : public TChunk {
    Q_CHUNK_CLASS(TChunkPLTE)
    using TChunk::TChunk;

    void CopyFrom(const TChunk& Source) override;
    bool ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) override;
    bool WriteChunk(TStream& Stream) override;
    // Colour-table entry I with blue in bits 0-7, green in 8-15 and red in 16-23.
    uint32_t PaletteEntry(uint32_t I) const;

    uint32_t EntryCount = 0;
};

class TChunktRNS : public TChunk {
    Q_CHUNK_CLASS(TChunktRNS)
    using TChunk::TChunk;

    void CopyFrom(const TChunk& Source) override;
    bool ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) override;
    bool WriteChunk(TStream& Stream) override;
    // The transparent colour as the raster shows it.
    TColor KeyColor() const;
    void SetKeyColor(TColor Color);

    bool KeyOnly = false;
    std::array<uint8_t, 256> AlphaEntries{};
};

class TChunkgAMA : public TChunk {
    Q_CHUNK_CLASS(TChunkgAMA)
    explicit TChunkgAMA(TPNGObject* Owner);

    void CopyFrom(const TChunk& Source) override;
    bool ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) override;
    // The image gamma times 100000, held big-endian in the payload itself.
    uint32_t GammaValue();
    void SetGammaValue(uint32_t Value);
};

// Image data: its payload stays empty; reading decodes the whole picture into the header's raster
// and writing encodes the raster into IDAT records.
class TChunkIDAT : public TChunk {
    Q_CHUNK_CLASS(TChunkIDAT)
    using TChunk::TChunk;

    bool ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) override;
    bool WriteChunk(TStream& Stream) override;
};

class TChunktIME : public TChunk {
    Q_CHUNK_CLASS(TChunktIME)
    using TChunk::TChunk;

    void CopyFrom(const TChunk& Source) override;
    bool ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) override;
    bool WriteChunk(TStream& Stream) override;

    uint16_t Year = 0;
    uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
    Q_CHUNK_CLASS(TChunktEXt)
    using TChunk::TChunk;

    void CopyFrom(const TChunk& Source) override;
    bool ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) override;
    bool WriteChunk(TStream& Stream) override;

    std::string Keyword;
    std::string Text;
};

class TChunkzTXt : public TChunktEXt {
    Q_CHUNK_CLASS(TChunkzTXt)
    using TChunktEXt::TChunktEXt;

    bool ReadChunk(TStream& Stream, const TChunkName& Type, uint32_t Size) override;
    bool WriteChunk(TStream& Stream) override;
};

// The chunk classes in registry order (end, header, data, palette, gamma, transparency, time,
// text, compressed text).
const std::vector<TChunkClass>& ChunkClassRegistry();
void RegisterChunkClass(TChunkClass Class);
// The first registered class whose type is Type (TChunk when none), created for Image.
std::unique_ptr<TChunk> CreateChunkForType(TPNGObject* Image, const TChunkName& Type);

// Where a picture's image data lie and what they are decoded with, for a read that leaves them in
// the file to be decoded later, row by row.
struct TImageDataPlace {
    int64_t Offset = 0;  // of the first IDAT chunk's data
    uint32_t Size = 0;   // that chunk's data bytes
    const TChunkIDAT* Chunk = nullptr;
    // The gamma lookup and transparency chunk as they stood when the image data were met, as the
    // whole picture's decoding uses them.
    std::array<uint8_t, 256> GammaLookup{};
    const TChunktRNS* Transparency = nullptr;
};

// A read keeps at most Limits().ChunkObjects chunk objects (ancillary chunks beyond them are
// skipped), inflates at most Limits().InflatedText bytes of zTXt text, refuses pictures over the
// pixel limit and checks chunk CRCs as Limits().Crc says.
class TPNGObject : public TGraphic {
    Q_GRAPHIC_CLASS(TPNGObject)
public:
    TPNGObject();
    ~TPNGObject() override;

    // TGraphic
    void AssignTo(TGraphic& Dest) const override;
    void Assign(const TGraphic& Source) override;
    void Draw(TCanvas& Canvas, const TRect& R) override;
    bool GetEmpty() const override { return ChunkList.empty(); }
    int GetHeight() const override;
    HPALETTE GetPalette() override;
    bool GetTransparent() const override;
    int GetWidth() const override;
    void SetHeight(int Value) override;
    void SetWidth(int Value) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    // Reads the whole chunk stream as LoadFromStream does, but leaves the image data in the file:
    // the header allocates no raster, the IDAT chunks are read past (one that runs past the end of
    // the stream is refused as cut short) and the chunks the pixels and their metadata do not need
    // are checked and let go. Answers where the image data lie.
    TImageDataPlace LoadChunksOnly(TStream& Stream);
    // The pixels Draw puts on white: a 24-bit raster becomes them in place and is handed over,
    // others are drawn band by band into a new bitmap while their raster is given back. The
    // picture is left empty; nullptr without a raster.
    std::unique_ptr<TBitmap> ReleaseWorkingBitmap() override;

    // A pixel as an RGB colour (0 outside the picture); writing outside the picture is ignored.
    virtual TColor GetPixelColor(int X, int Y) const;
    virtual void SetPixelColor(int X, int Y, TColor Color);

    // Rebuilds the picture from a bitmap: header, palette (paletted bitmaps), transparency (when
    // Transparent), data and end. A bitmap without pixels is refused.
    void AssignFromBitmap(const TBitmap& Bitmap, bool Transparent, TColor KeyColor);
    void CopyImage(const TPNGObject& Source);
    void ClearChunkList();
    void ResetGammaLookups();

    bool HeaderPresent() const;
    TChunkIHDR& HeaderChunk() const;
    // (row bytes, filter stride) of the picture; both 0 without a header.
    std::pair<size_t, size_t> RowGeometry() const;
    TTransparencyKind TransparencyKind() const;
    TColor KeyColor() const;
    uint8_t* ImageRow(uint32_t Y) { return HeaderChunk().ImageRow(Y); }

    template <class T>
    T* FindChunk() const {
        for (const auto& C : ChunkList)
            if (C->InheritsFrom(T::StaticClass())) return static_cast<T*>(C.get());
        return nullptr;
    }

    uint8_t DeflateLevel() const { return FDeflateLevel; }
    void SetDeflateLevel(uint8_t Value) { FDeflateLevel = Value > 9 ? 9 : Value; }
    uint32_t IdatChunkLimit() const { return FIdatChunkLimit; }
    void SetIdatChunkLimit(uint32_t Value) { FIdatChunkLimit = Value < 65535 ? 65535 : Value; }
    uint8_t Interlacing() const { return FInterlacing; }
    // 0 (none) or 1 (Adam7); any other method is refused.
    void SetInterlacing(uint8_t Value);

    std::array<uint8_t, 256> GammaLookup{};
    std::array<uint8_t, 256> InverseGammaLookup{};
    TFilterSet FilterSet = FilterBit(rfSub);
    std::vector<std::unique_ptr<TChunk>> ChunkList;

private:
    friend class TChunkIHDR;
    friend class TChunkzTXt;
    // The chunk loop of both reads; with Place, the image data are left in the file.
    void ReadChunkStream(TStream& Stream, TImageDataPlace* Place);

    HPALETTE FPaletteHandle;
    bool FRowsOnly = false;
    size_t FInflatedText = 0;
    uint8_t FDeflateLevel = 7;
    uint32_t FIdatChunkLimit = 65535;
    uint8_t FInterlacing = 0;
};

// Opens a PNG picture to be read from the top down a row at a time, in memory proportional to
// its width: the whole chunk stream is walked once (the image data are left where they are), so
// that a damaged or cut file is refused here. Limits apply but for the pixel count. Null, with
// WhyNot, for an interlaced picture and one whose EXIF orientation turns it; raises EPngError for
// a file the whole picture's read refuses before its pixels.
std::unique_ptr<TRowReader> OpenPngRows(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot);

namespace png {
class TDeflater;
class TScanlineEncoder;
}  // namespace png

// A 24-bit picture written as an 8-bit RGB PNG file as its rows arrive, top row first, with the
// bytes of a TPNGObject assigned the whole picture and saved at the same deflate level, with
// the metadata's colour profile and resolution (AddPngPictureMetadata); only the deflate
// stream's state and one IDAT record are held.
class TPngRowWriter {
public:
    // Writes the chunks before the image data; a picture without pixels is refused.
    TPngRowWriter(TStream& Stream, int Width, int Height, int DeflateLevel, const TPictureMetadata* Metadata);
    ~TPngRowWriter();
    TPngRowWriter(const TPngRowWriter&) = delete;
    TPngRowWriter& operator=(const TPngRowWriter&) = delete;

    // Count rows of 3 x Width bytes of blue, green, red, the first at First and each next Stride
    // bytes further on (negative in a bottom-up bitmap).
    void AddRows(const uint8_t* First, ptrdiff_t Stride, int Count);
    // Ends the image data and the file once every row has been added.
    void Finish();

private:
    TStream& FStream;
    int FWidth;
    int FHeight;
    int FRows = 0;
    bool FFinished = false;
    std::unique_ptr<png::TDeflater> FDeflater;
    std::unique_ptr<png::TScanlineEncoder> FScanlines;
};

}  // namespace q
