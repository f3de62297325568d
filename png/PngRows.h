// Pieces shared by the whole-picture and the row-by-row roads: the Adam7 pass tables, the IDAT
// inflater, the row decoder and encoder, and the drawing of raster rows. Internal to the PNG codec.
#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "png/PngImage.h"

namespace q::png {

struct TAdam7Pass {
    uint32_t StartRow, StartColumn, RowStep, ColumnStep;
};
inline constexpr TAdam7Pass Adam7Passes[7] = {
    {0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1},
};

inline uint32_t PassColumns(uint32_t Width, const TAdam7Pass& P) {
    return Width > P.StartColumn ? (Width - P.StartColumn + P.ColumnStep - 1) / P.ColumnStep : 0;
}

// True when Lookup maps every value to itself, so that row loops can skip it.
inline bool IsIdentity(const uint8_t* Lookup) {
    for (int I = 0; I < 256; ++I)
        if (Lookup[I] != I) return false;
    return true;
}

// The inflater over a run of IDAT chunks: it reads each chunk's data in blocks, runs the CRC over
// them, and at a chunk's end checks its CRC and moves on to the next IDAT chunk. Stream stands at
// the data of the first chunk, FirstSize bytes long; Chunk's picture says whether CRCs count.
class TIdatInflater {
public:
    TIdatInflater(TStream& Stream, const TChunk& Chunk, uint32_t FirstSize);
    ~TIdatInflater();
    TIdatInflater(const TIdatInflater&) = delete;
    TIdatInflater& operator=(const TIdatInflater&) = delete;

    // Fills Buffer with up to Count inflated bytes; fewer when the data or the stream run out.
    size_t InflateInto(uint8_t* Buffer, size_t Count);
    // Reads past what is left of the current chunk (data the rows did not need) and checks its CRC.
    void Finish();

    // What an inflater holds, at most: its read buffer, and zlib's state with its 32 KiB window.
    static constexpr size_t HeldBytes = 65535 + (size_t(64) << 10);

private:
    void CheckCrc();
    void NextChunk();

    TStream& FStream;
    const TChunk& FChunk;
    std::vector<uint8_t> FInput;
    uint64_t FLeft;
    uint32_t FCrc;
    z_stream FZ;
    bool FEnded = false;
};

// Converts a scanline of Pixels pixels into a raster row and its alpha.
using TScanlineReader = void (*)(const uint8_t* In, uint8_t* Raster, uint8_t* Alpha, size_t Pixels,
                                 const uint8_t* Lookup);

// Scanlines inflated, unfiltered and converted into the raster's layout, with the picture's gamma
// lookup and transparency as they stood when its image data were met.
class TRowDecoder {
public:
    TRowDecoder(const TPNGObject& Image, TIdatInflater& Inflater, const uint8_t* GammaLookup, const TChunktRNS* Trns);

    // Whether the key colour is told by a key mask made from the file's own samples.
    bool MarksKey() const { return FKeyBytes > 0; }
    // The next row of a non-interlaced picture into Raster, with its alpha and key flags (for the
    // pictures that have them). Answers the scanline bytes the image data held for it, filter byte
    // included: 0 once they have run out (nothing written then), fewer than a scanline when they
    // end inside it (the row is made of what came and what the buffer held).
    size_t DecodeRow(uint8_t* Raster, uint8_t* Alpha, uint8_t* Mask);
    // Bytes of a whole scanline with its filter byte.
    size_t ScanlineBytes() const { return FRowLength + 1; }
    // The whole picture into the header's raster, alpha plane and key mask; false when the image
    // data end before it is whole, the rows they lack left as they were made.
    bool DecodeSequentialRows(TChunkIHDR& Header);
    bool DecodeAdam7Passes(TChunkIHDR& Header);
    // Bytes of the two scanlines it holds, with their filter bytes.
    static size_t HeldBytes(const TChunkIHDR& Header);

private:
    void SetUpKey(const TChunktRNS* Trns);
    void MarkKey(const uint8_t* In, uint8_t* Mask, size_t Pixels) const;
    void Convert(const uint8_t* In, uint8_t* Raster, uint8_t* Alpha, size_t Pixels, size_t Bytes) const;
    void UnfilterNext(uint8_t* Row, size_t RowLength);

    const TChunkIHDR& FHeader;
    TIdatInflater& FInflater;
    size_t FRowLength = 0;
    size_t FStride = 1;
    TScanlineReader FReader = nullptr;
    const uint8_t* FLookup = nullptr;
    std::vector<uint8_t> FRows[2];
    int FActive = 1;
    uint8_t FKey[6] = {};
    size_t FKeyBytes = 0;
};

// Gives a grey picture's colour table the ramp of its raster's depth through the gamma lookup, as
// the image data are met.
void SetGreyRamp(TPNGObject& Image);

// A zlib deflate stream whose output leaves in full IDAT records of BufferSize bytes as it fills.
class TDeflater {
public:
    TDeflater(TStream& Stream, int Level, uint32_t BufferSize);
    ~TDeflater();
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    void Feed(const uint8_t* Bytes, size_t Count);
    // Ends the stream and writes the last record.
    void Flush();

private:
    void EmitFull();

    TStream& FStream;
    std::vector<uint8_t> FBuffer;
    z_stream FZ;
    bool FOpen = false;
};

// Scanlines filtered with the filters of a set (the best scoring one per row) and deflated.
class TScanlineEncoder {
public:
    TScanlineEncoder(TDeflater& Deflater, size_t RowLength, size_t Stride, TFilterSet Filters);
    // Where the next scanline's samples go, RowLength bytes after its filter byte.
    uint8_t* Scanline() { return FCurrent.data() + 1; }
    // Filters and deflates the first RowLength bytes of the scanline (a pass's rows are shorter).
    void Emit(size_t RowLength);
    // The next scanline starts a pass: nothing above it.
    void StartPass();

private:
    int ChooseRowFilter(size_t N);

    TDeflater& FDeflater;
    size_t FStride;
    TFilterSet FFilters;
    std::vector<uint8_t> FCurrent, FPrevious;
    std::vector<uint8_t> FCandidates[rfPaeth + 1];
};

// Raster rows drawn onto a destination of Bpp bytes per pixel (3 or 4, blue first) as the picture's
// drawing draws them; Masked when the key colour is told by key mask rows.
class TRowPainter {
public:
    TRowPainter(const TPNGObject& Image, int Bpp, bool Masked);

    TTransparencyKind Kind() const { return FKind; }
    // Columns [X0, X1) of raster row Src onto Out, which points at column X0's pixel: copied, the
    // key colour's pixels (or those of KeyMask) left as they are for a colour-keyed picture.
    void Copy(const uint8_t* Src, const uint8_t* KeyMask, int X0, int X1, uint8_t* Out) const;
    // The same columns blended with their alpha (the alpha row's, or the palette entries').
    void Blend(const uint8_t* Src, const uint8_t* Alpha, int X0, int X1, uint8_t* Out) const;
    // A whole row of a 24-bit raster turned, in place, into what drawing it onto white gives.
    void OntoWhiteInPlace(uint8_t* Row, const uint8_t* Alpha, const uint8_t* KeyMask) const;
    // A whole raster row drawn onto a white row of Bpp 3 at Out.
    void OntoWhite(const uint8_t* Src, const uint8_t* Alpha, const uint8_t* KeyMask, uint8_t* Out) const;
    // Whether an alpha-drawn palette row holds an index its palette lacks (drawing refuses it).
    bool HasMissingIndex(const uint8_t* Src) const;

private:
    const TChunkIHDR& FHeader;
    int FBpp;
    TTransparencyKind FKind;
    bool FMasked;
    uint8_t FKeyB = 0, FKeyG = 0, FKeyR = 0;
    std::array<bool, 256> FIsKey{};
    std::array<uint8_t, 256> FPaletteAlpha;
    uint32_t FIndexCount = 256;  // entries an alpha-drawn palette picture may use
};

}  // namespace q::png
