// Image data encoding: raster rows become PNG scanlines, each is filtered (the five filters with
// their scoring), deflated with zlib and written as IDAT records of IdatChunkLimit bytes.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/PackedPixels.h"
#include "png/PngImage.h"
#include "png/PngMetadata.h"
#include "png/PngRows.h"

namespace q {

namespace {

// Converts Pixels pixels of a raster row (and their alpha) into PNG samples.
using TRowWriter = void (*)(const uint8_t* Raster, const uint8_t* Alpha, uint8_t* Out, size_t Pixels,
                            const uint8_t* Lookup);

// The raster holds 8 bits per sample, so the value becomes the high byte of PNG's big-endian
// 16-bit sample and the low byte is zero: 200 is written as 51200. The other 16-bit writers widen
// the same way.
void WriteGrey16(const uint8_t* R, const uint8_t*, uint8_t* O, size_t N, const uint8_t*) {
    for (size_t X = 0; X < N; ++X, O += 2) {
        O[0] = R[X];
        O[1] = 0;
    }
}

// The raster stores blue, green, red, while PNG wants red, green, blue, so bytes 0 and 2 change
// places. L may be null, which means the samples go out unchanged; TPngRowWriter::AddRows relies
// on that.
void WriteRgb8(const uint8_t* R, const uint8_t*, uint8_t* O, size_t N, const uint8_t* L) {
    if (!L) {
        for (size_t X = 0; X < N; ++X, R += 3, O += 3) {
            O[0] = R[2];
            O[1] = R[1];
            O[2] = R[0];
        }
        return;
    }
    for (size_t X = 0; X < N; ++X, R += 3, O += 3) {
        O[0] = L[R[2]];
        O[1] = L[R[1]];
        O[2] = L[R[0]];
    }
}

uint8_t Look(const uint8_t* L, uint8_t V) { return L ? L[V] : V; }

void WriteRgb16(const uint8_t* R, const uint8_t*, uint8_t* O, size_t N, const uint8_t* L) {
    for (size_t X = 0; X < N; ++X, R += 3, O += 6) {
        O[0] = Look(L, R[2]);
        O[2] = Look(L, R[1]);
        O[4] = Look(L, R[0]);
        O[1] = O[3] = O[5] = 0;
    }
}

void WriteGreyAlpha8(const uint8_t* R, const uint8_t* A, uint8_t* O, size_t N, const uint8_t*) {
    for (size_t X = 0; X < N; ++X, O += 2) {
        O[0] = R[X];
        O[1] = A[X];
    }
}

void WriteGreyAlpha16(const uint8_t* R, const uint8_t* A, uint8_t* O, size_t N, const uint8_t*) {
    for (size_t X = 0; X < N; ++X, O += 4) {
        O[0] = R[X];
        O[2] = A[X];
        O[1] = O[3] = 0;
    }
}

// Colour passes through the lookup but alpha does not, since alpha is coverage and carries no
// gamma. A must point to N bytes here, as in the other alpha writers.
void WriteRgba8(const uint8_t* R, const uint8_t* A, uint8_t* O, size_t N, const uint8_t* L) {
    for (size_t X = 0; X < N; ++X, R += 3, O += 4) {
        O[0] = Look(L, R[2]);
        O[1] = Look(L, R[1]);
        O[2] = Look(L, R[0]);
        O[3] = A[X];
    }
}

void WriteRgba16(const uint8_t* R, const uint8_t* A, uint8_t* O, size_t N, const uint8_t* L) {
    for (size_t X = 0; X < N; ++X, R += 3, O += 8) {
        O[0] = Look(L, R[2]);
        O[2] = Look(L, R[1]);
        O[4] = Look(L, R[0]);
        O[6] = A[X];
        O[1] = O[3] = O[5] = O[7] = 0;
    }
}

TRowWriter PickWriter(uint8_t ColorType, uint8_t BitDepth) {
    const bool Wide = BitDepth == 16;
    switch (ColorType) {
        // Grey of 8 bits or fewer has the same packed layout in raster and scanline, so null tells
        // TRowEncoder to copy the row.
        case COLOR_GRAYSCALE: return Wide ? WriteGrey16 : nullptr;
        case COLOR_RGB: return Wide ? WriteRgb16 : WriteRgb8;
        case COLOR_GRAYSCALEALPHA: return Wide ? WriteGreyAlpha16 : WriteGreyAlpha8;
        case COLOR_RGBALPHA: return Wide ? WriteRgba16 : WriteRgba8;
        default: return nullptr;  // packed samples and indices are copied as they stand
    }
}

// Returns whichever of left (A), above (B) and upper left (C) lies nearest to A + B - C. Ties must
// resolve in the order A, B, C, because the decoder repeats the same choice. With A=10, B=20, C=12
// the estimate is 18, the distances are 8, 2 and 6, and B is returned.
uint8_t Paeth(uint8_t A, uint8_t B, uint8_t C) {
    const int P = int(A) + int(B) - int(C);
    const int PA = P > A ? P - A : A - P;
    const int PB = P > B ? P - B : B - P;
    const int PC = P > C ? P - C : C - P;
    if (PA <= PB && PA <= PC) return A;
    if (PB <= PC) return B;
    return C;
}

// The rows of one picture converted into scanlines, whole or pass by pass.
class TRowEncoder {
public:
    TRowEncoder(TPNGObject& Image, png::TDeflater& Deflater)
        : FHeader(Image.HeaderChunk()), FDeflater(Deflater),
          FScanlines(Deflater, Image.RowGeometry().first, std::max<size_t>(Image.RowGeometry().second, 1), Image.FilterSet) {
        FRowLength = Image.RowGeometry().first;
        FWriter = PickWriter(FHeader.ColorType, FHeader.BitDepth);
        // An identity table is replaced by null, so the writers skip the lookup. Otherwise the
        // pointer refers into Image, which must outlive this encoder.
        FLookup = png::IsIdentity(Image.InverseGammaLookup.data()) ? nullptr : Image.InverseGammaLookup.data();
    }

    void EncodeSequentialRows() {
        for (uint32_t Y = 0; Y < FHeader.Height; ++Y) {
            const uint8_t* Raster = FHeader.ImageRow(Y);
            // The alpha plane runs top row first with Width bytes a row, whereas ImageRow turns
            // the bottom-up raster around, so the same Y addresses both.
            const uint8_t* Alpha = FHeader.HasAlphaPlane() ? FHeader.AlphaPlane.data() + size_t(Y) * FHeader.Width : nullptr;
            if (!FWriter)
                std::memcpy(FScanlines.Scanline(), Raster, FRowLength);
            else
                FWriter(Raster, Alpha, FScanlines.Scanline(), FHeader.Width, FLookup);
            FScanlines.Emit(FRowLength);
        }
        // Ends the zlib stream, so no row can follow; the same holds at the end of the interlaced
        // path.
        FDeflater.Flush();
    }

    void EncodeAdam7Passes() {
        const int Bits = FHeader.RasterBits;
        // Sized for a full row, because the last Adam7 pass takes every column of its rows.
        std::vector<uint8_t> PassRaster(FHeader.DibRowStride + 8);
        std::vector<uint8_t> PassAlpha(FHeader.Width + 1);
        for (const png::TAdam7Pass& P : png::Adam7Passes) {
            const uint32_t Columns = png::PassColumns(FHeader.Width, P);
            const size_t RowLength = RowByteCount(Columns, FHeader.ColorType, FHeader.BitDepth);
            // The first row of a pass has no row above it within that pass, so its filters must
            // predict from zeros rather than from the last row of the pass before.
            FScanlines.StartPass();
            // A pass without columns contributes nothing, not even filter bytes. A picture 4
            // pixels wide has none in the second pass, which starts at column 4.
            if (RowLength == 0) continue;
            for (uint32_t Y = P.StartRow; Y < FHeader.Height; Y += P.RowStep) {
                // Gather the pass's pixels into a raster-format row, then convert it like a whole row.
                const uint8_t* Raster = FHeader.ImageRow(Y);
                const uint8_t* Alpha = FHeader.HasAlphaPlane() ? FHeader.AlphaPlane.data() + size_t(Y) * FHeader.Width : nullptr;
                // SetPackedField writes only the bits of one pixel, so clearing first keeps the
                // previous row's pixels out of the unused bits of the last byte.
                std::fill(PassRaster.begin(), PassRaster.end(), 0);
                // K counts the pixels gathered and X the columns they come from: in the first pass
                // of a picture 20 wide, columns 0, 8 and 16 become pixels 0, 1 and 2.
                for (uint32_t K = 0, X = P.StartColumn; K < Columns; ++K, X += P.ColumnStep) {
                    if (Bits == 24)
                        std::memcpy(&PassRaster[3 * K], Raster + 3 * size_t(X), 3);
                    else
                        SetPackedField(PassRaster.data(), K, Bits, GetPackedField(Raster, X, Bits));
                    if (Alpha) PassAlpha[K] = Alpha[X];
                }
                uint8_t* Scanline = FScanlines.Scanline();
                std::fill(Scanline, Scanline + FRowLength, 0);
                if (!FWriter)
                    std::memcpy(Scanline, PassRaster.data(), RowLength);
                else
                    FWriter(PassRaster.data(), PassAlpha.data(), Scanline, Columns, FLookup);
                FScanlines.Emit(RowLength);
            }
        }
        FDeflater.Flush();
    }

private:
    TChunkIHDR& FHeader;
    png::TDeflater& FDeflater;
    png::TScanlineEncoder FScanlines;
    size_t FRowLength = 0;
    TRowWriter FWriter = nullptr;
    const uint8_t* FLookup = nullptr;
};

}  // namespace

namespace png {

TDeflater::TDeflater(TStream& Stream, int Level, uint32_t BufferSize) : FStream(Stream), FBuffer(BufferSize) {
    // Zeroed allocator fields make zlib use its default memory functions; they must be set before
    // deflateInit.
    std::memset(&FZ, 0, sizeof FZ);
    FZ.next_out = FBuffer.data();
    FZ.avail_out = uInt(FBuffer.size());
    FOpen = deflateInit(&FZ, Level) == Z_OK;
}

// Only frees zlib's state. Compressed bytes still pending are not written, so Flush must have been
// called before.
TDeflater::~TDeflater() {
    if (FOpen) deflateEnd(&FZ);
}

// Compresses one run of bytes, writing a record whenever the buffer fills; a row may thus yield no
// record or several. The input is consumed before returning, which lets the caller reuse its row
// buffer at once.
void TDeflater::Feed(const uint8_t* Bytes, size_t Count) {
    FZ.next_in = const_cast<Bytef*>(Bytes);
    FZ.avail_in = uInt(Count);
    while (FOpen && FZ.avail_in > 0) {
        if (deflate(&FZ, Z_NO_FLUSH) == Z_STREAM_ERROR) break;
        // Emptying a full buffer here means that each later deflate call, including the first in
        // Flush, finds room for output.
        if (FZ.avail_out == 0) EmitFull();
    }
}

void TDeflater::Flush() {
    if (!FOpen) return;
    FZ.avail_in = 0;
    // Z_FINISH has to be repeated until zlib reports the end of the stream; any other accepted
    // result means the buffer is full and must be emitted first. If 100000 compressed bytes remain
    // for an empty 65535-byte buffer, the loop writes 65535 and the last 34465 are written below.
    for (;;) {
        const int Result = deflate(&FZ, Z_FINISH);
        if (Result == Z_STREAM_END) break;
        if (Result != Z_OK && Result != Z_BUF_ERROR) return;
        EmitFull();
    }
    const size_t Filled = FBuffer.size() - FZ.avail_out;
    if (Filled > 0) WriteChunkRecord(FStream, ctIDAT, FBuffer.data(), Filled);
}

void TDeflater::EmitFull() {
    WriteChunkRecord(FStream, ctIDAT, FBuffer.data(), FBuffer.size() - FZ.avail_out);
    FZ.next_out = FBuffer.data();
    FZ.avail_out = uInt(FBuffer.size());
}

// Each row buffer has a leading filter byte, so that a row goes to zlib in one piece; the
// candidates' bytes hold their filter numbers from the start.
TScanlineEncoder::TScanlineEncoder(TDeflater& Deflater, size_t RowLength, size_t Stride, TFilterSet Filters)
    : FDeflater(Deflater), FStride(Stride), FFilters(Filters) {
    FCurrent.assign(RowLength + 1, 0);
    FPrevious.assign(RowLength + 1, 0);
    for (int F = rfSub; F <= rfPaeth; ++F)
        if (Filters & (1u << F)) FCandidates[F].assign(RowLength + 1, uint8_t(F));
}

void TScanlineEncoder::StartPass() { std::fill(FPrevious.begin(), FPrevious.end(), 0); }

// Takes the row the caller has placed in Scanline() and compresses it with its filter byte.
// RowLength may be shorter than the buffers, as in the narrower interlace passes.
void TScanlineEncoder::Emit(size_t RowLength) {
    const int F = ChooseRowFilter(RowLength);
    // After ChooseRowFilter, FPrevious already holds the current row unfiltered, which is exactly
    // what rfNone sends.
    const std::vector<uint8_t>& Row = F == rfNone ? FPrevious : FCandidates[F];
    // The previous row's leading byte is set here because it doubles as the rfNone candidate.
    FPrevious[0] = rfNone;
    FDeflater.Feed(Row.data(), RowLength + 1);
}

// Fills the candidate rows, keeps the current row as the previous one and picks a filter.
int TScanlineEncoder::ChooseRowFilter(size_t N) {
    const uint8_t* Cur = FCurrent.data() + 1;
    const uint8_t* Prev = FPrevious.data() + 1;
    // Bytes before S have no left neighbour, which counts as zero. The limit to N keeps a row
    // shorter than one stride within bounds.
    const size_t S = FStride < N ? FStride : N;
    if (!FCandidates[rfSub].empty()) {
        uint8_t* Out = FCandidates[rfSub].data() + 1;
        std::memcpy(Out, Cur, S);
        // Differences wrap modulo 256, which the decoder's addition undoes: 5 - 250 is stored as
        // 11.
        for (size_t I = S; I < N; ++I) Out[I] = uint8_t(Cur[I] - Cur[I - S]);
    }
    if (!FCandidates[rfUp].empty()) {
        uint8_t* Out = FCandidates[rfUp].data() + 1;
        for (size_t I = 0; I < N; ++I) Out[I] = uint8_t(Cur[I] - Prev[I]);
    }
    if (!FCandidates[rfAverage].empty()) {
        uint8_t* Out = FCandidates[rfAverage].data() + 1;
        for (size_t I = 0; I < S; ++I) Out[I] = uint8_t(Cur[I] - (Prev[I] >> 1));
        // The sum is formed wider than a byte before halving: 200 and 101 give 150, where an 8-bit
        // sum would have lost its carry.
        for (size_t I = S; I < N; ++I) Out[I] = uint8_t(Cur[I] - ((unsigned(Cur[I - S]) + Prev[I]) >> 1));
    }
    if (!FCandidates[rfPaeth].empty()) {
        uint8_t* Out = FCandidates[rfPaeth].data() + 1;
        // With left and upper left both zero the Paeth predictor always yields the byte above, so
        // it is subtracted directly.
        for (size_t I = 0; I < S; ++I) Out[I] = uint8_t(Cur[I] - Prev[I]);
        for (size_t I = S; I < N; ++I) Out[I] = uint8_t(Cur[I] - Paeth(Cur[I - S], Prev[I], Prev[I - S]));
    }
    // Must follow the candidates, which still need the old previous row, and precede the scoring,
    // which reads this buffer as the rfNone row.
    std::memcpy(FPrevious.data() + 1, Cur, N);

    const TFilterSet Set = FFilters & 0x1F;
    if (Set == 0 || Set == FilterBit(rfNone)) return rfNone;
    size_t Best = 0;
    int Choice = rfNone;
    for (int F = rfNone; F <= rfPaeth; ++F) {
        if (!(Set & (1u << F))) continue;
        // A single permitted filter needs no scoring.
        if (Set == (1u << F)) return F;
        const uint8_t* Row = (F == rfNone ? FPrevious : FCandidates[F]).data() + 1;
        size_t Score = 0;
        // Counts filtered bytes equal to one of the two before them, a cheap sign of how well the
        // row will deflate. The bytes 5 5 5 7 5 score 2, from the third and the fifth.
        for (size_t K = 2; K < N; ++K) Score += Row[K] == Row[K - 1] || Row[K] == Row[K - 2];
        // The comparison is strict, so ties go to the lower filter number, and a row where nothing
        // scores, such as one under three bytes, is sent as rfNone.
        if (Score > Best) {
            Best = Score;
            Choice = F;
        }
    }
    return Choice;
}

}  // namespace png

bool TChunkIDAT::WriteChunk(TStream& Stream) {
    TPNGObject& Image = *OwnerImage;
    // Each call starts a fresh zlib stream. The deflater is declared before the encoder, which
    // keeps a reference to it.
    png::TDeflater Deflater(Stream, Image.DeflateLevel(), Image.IdatChunkLimit());
    TRowEncoder Encoder(Image, Deflater);
    if (Image.Interlacing() == 1)
        Encoder.EncodeAdam7Passes();
    else
        Encoder.EncodeSequentialRows();
    return true;
}

TPngRowWriter::TPngRowWriter(TStream& Stream, int Width, int Height, int DeflateLevel, const TPictureMetadata* Metadata)
    : FStream(Stream), FWidth(Width), FHeight(Height) {
    // Checked before anything reaches the stream, so a refused picture leaves it untouched.
    if (Width <= 0 || Height <= 0) RaisePngError(TPngFailure::EmptyBitmap);
    // The chunks before the image data are those of a picture assigned a 24-bit bitmap, written
    // by their own classes: its header, then the metadata's.
    TPNGObject Png;
    Png.SetDeflateLevel(uint8_t(DeflateLevel));
    // The header goes in first because the chunks are written in list order and PNG requires IHDR
    // to lead. Its compression, filter and interlace fields keep their zero defaults.
    Png.ChunkList.push_back(TChunkIHDR::StaticClass()->Create(&Png));
    auto& Header = static_cast<TChunkIHDR&>(*Png.ChunkList.back());
    Header.Width = uint32_t(Width);
    Header.Height = uint32_t(Height);
    Header.BitDepth = 8;
    Header.ColorType = COLOR_RGB;
    if (Metadata) AddPngPictureMetadata(Png, *Metadata);
    FStream.WriteBuffer(PngSignature, 8);
    for (const auto& Chunk : Png.ChunkList) Chunk->WriteChunk(FStream);
    // Png ends with this constructor; the deflater and the scanline encoder take its settings by
    // value and keep only the stream and each other.
    FDeflater = std::make_unique<png::TDeflater>(FStream, Png.DeflateLevel(), Png.IdatChunkLimit());
    FScanlines = std::make_unique<png::TScanlineEncoder>(*FDeflater, size_t(Width) * 3, 3, Png.FilterSet);
}

// Defined here, where the two png classes are complete, as the header only declares them and
// unique_ptr needs the full type to delete.
TPngRowWriter::~TPngRowWriter() = default;

void TPngRowWriter::AddRows(const uint8_t* First, ptrdiff_t Stride, int Count) {
    // Comparing with the rows still missing avoids overflow in FRows + Count. With 8 of 10 rows
    // added, a Count of 3 throws before any row is written; 0 is accepted and does nothing.
    if (Count < 0 || Count > FHeight - FRows || FFinished)
        throw std::logic_error("TPngRowWriter: more rows than the picture has");
    const size_t RowLength = size_t(FWidth) * 3;
    for (int I = 0; I < Count; ++I, First += Stride) {
        WriteRgb8(First, nullptr, FScanlines->Scanline(), size_t(FWidth), nullptr);
        FScanlines->Emit(RowLength);
    }
    FRows += Count;
}

void TPngRowWriter::Finish() {
    if (FRows != FHeight || FFinished) throw std::logic_error("TPngRowWriter: finished before its last row");
    // Set before writing, so that a failure in the stream cannot lead to a second attempt at
    // ending the file.
    FFinished = true;
    FDeflater->Flush();
    WriteChunkRecord(FStream, ctIEND, nullptr, 0);
}

}  // namespace q
