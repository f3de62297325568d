// Image data encoding: raster rows become PNG scanlines, each is filtered (the five filters with
// their scoring), deflated with zlib and written as IDAT records of IdatChunkLimit bytes.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/PackedPixels.h"
#include "png/PngImage.h"
#include "png/PngRows.h"

namespace q {

namespace {

void EmitIdatChunk(TStream& Stream, const uint8_t* Bytes, size_t Count) { WriteChunkRecord(Stream, ctIDAT, Bytes, Count); }

// A zlib deflate stream whose output leaves in full IDAT records as the buffer fills.
class TDeflater {
public:
    TDeflater(TStream& Stream, int Level, uint32_t BufferSize) : FStream(Stream), FBuffer(BufferSize) {
        std::memset(&FZ, 0, sizeof FZ);
        FZ.next_out = FBuffer.data();
        FZ.avail_out = uInt(FBuffer.size());
        FOpen = deflateInit(&FZ, Level) == Z_OK;
    }
    ~TDeflater() {
        if (FOpen) deflateEnd(&FZ);
    }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    void Feed(const uint8_t* Bytes, size_t Count) {
        FZ.next_in = const_cast<Bytef*>(Bytes);
        FZ.avail_in = uInt(Count);
        while (FOpen && FZ.avail_in > 0) {
            if (deflate(&FZ, Z_NO_FLUSH) == Z_STREAM_ERROR) break;
            if (FZ.avail_out == 0) EmitFull();
        }
    }

    void Flush() {
        if (!FOpen) return;
        FZ.avail_in = 0;
        for (;;) {
            const int Result = deflate(&FZ, Z_FINISH);
            if (Result == Z_STREAM_END) break;
            if (Result != Z_OK && Result != Z_BUF_ERROR) return;
            EmitFull();
        }
        const size_t Filled = FBuffer.size() - FZ.avail_out;
        if (Filled > 0) EmitIdatChunk(FStream, FBuffer.data(), Filled);
    }

private:
    void EmitFull() {
        EmitIdatChunk(FStream, FBuffer.data(), FBuffer.size() - FZ.avail_out);
        FZ.next_out = FBuffer.data();
        FZ.avail_out = uInt(FBuffer.size());
    }

    TStream& FStream;
    std::vector<uint8_t> FBuffer;
    z_stream FZ;
    bool FOpen = false;
};

// Converts Pixels pixels of a raster row (and their alpha) into PNG samples.
using TRowWriter = void (*)(const uint8_t* Raster, const uint8_t* Alpha, uint8_t* Out, size_t Pixels,
                            const uint8_t* Lookup);

void WriteGrey16(const uint8_t* R, const uint8_t*, uint8_t* O, size_t N, const uint8_t*) {
    for (size_t X = 0; X < N; ++X, O += 2) {
        O[0] = R[X];
        O[1] = 0;
    }
}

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
        case COLOR_GRAYSCALE: return Wide ? WriteGrey16 : nullptr;
        case COLOR_RGB: return Wide ? WriteRgb16 : WriteRgb8;
        case COLOR_GRAYSCALEALPHA: return Wide ? WriteGreyAlpha16 : WriteGreyAlpha8;
        case COLOR_RGBALPHA: return Wide ? WriteRgba16 : WriteRgba8;
        default: return nullptr;  // packed samples and indices are copied as they stand
    }
}

uint8_t Paeth(uint8_t A, uint8_t B, uint8_t C) {
    const int P = int(A) + int(B) - int(C);
    const int PA = P > A ? P - A : A - P;
    const int PB = P > B ? P - B : B - P;
    const int PC = P > C ? P - C : C - P;
    if (PA <= PB && PA <= PC) return A;
    if (PB <= PC) return B;
    return C;
}

// Rows of one picture: the current and previous scanlines and one candidate per allowed filter,
// each with a leading filter byte so that a row goes to zlib in one piece.
class TRowEncoder {
public:
    TRowEncoder(TPNGObject& Image, TDeflater& Deflater) : FImage(Image), FHeader(Image.HeaderChunk()), FDeflater(Deflater) {
        const auto [RowLength, Stride] = Image.RowGeometry();
        FRowLength = RowLength;
        FStride = Stride < 1 ? 1 : Stride;
        FWriter = PickWriter(FHeader.ColorType, FHeader.BitDepth);
        FLookup = png::IsIdentity(Image.InverseGammaLookup.data()) ? nullptr : Image.InverseGammaLookup.data();
        FCurrent.assign(FRowLength + 1, 0);
        FPrevious.assign(FRowLength + 1, 0);
        for (int F = rfSub; F <= rfPaeth; ++F)
            if (Image.FilterSet & (1u << F)) FCandidates[F].assign(FRowLength + 1, uint8_t(F));
    }

    void EncodeSequentialRows() {
        for (uint32_t Y = 0; Y < FHeader.Height; ++Y) {
            const uint8_t* Raster = FHeader.ImageRow(Y);
            const uint8_t* Alpha = FHeader.HasAlphaPlane() ? FHeader.AlphaPlane.data() + size_t(Y) * FHeader.Width : nullptr;
            if (!FWriter)
                std::memcpy(FCurrent.data() + 1, Raster, FRowLength);
            else
                FWriter(Raster, Alpha, FCurrent.data() + 1, FHeader.Width, FLookup);
            EmitRow(FRowLength);
        }
        FDeflater.Flush();
    }

    void EncodeAdam7Passes() {
        const int Bits = FHeader.RasterBits;
        std::vector<uint8_t> PassRaster(FHeader.DibRowStride + 8);
        std::vector<uint8_t> PassAlpha(FHeader.Width + 1);
        for (const png::TAdam7Pass& P : png::Adam7Passes) {
            const uint32_t Columns = png::PassColumns(FHeader.Width, P);
            const size_t RowLength = RowByteCount(Columns, FHeader.ColorType, FHeader.BitDepth);
            std::fill(FPrevious.begin(), FPrevious.end(), 0);
            if (RowLength == 0) continue;
            for (uint32_t Y = P.StartRow; Y < FHeader.Height; Y += P.RowStep) {
                // Gather the pass's pixels into a raster-format row, then convert it like a whole row.
                const uint8_t* Raster = FHeader.ImageRow(Y);
                const uint8_t* Alpha = FHeader.HasAlphaPlane() ? FHeader.AlphaPlane.data() + size_t(Y) * FHeader.Width : nullptr;
                std::fill(PassRaster.begin(), PassRaster.end(), 0);
                for (uint32_t K = 0, X = P.StartColumn; K < Columns; ++K, X += P.ColumnStep) {
                    if (Bits == 24)
                        std::memcpy(&PassRaster[3 * K], Raster + 3 * size_t(X), 3);
                    else
                        SetPackedField(PassRaster.data(), K, Bits, GetPackedField(Raster, X, Bits));
                    if (Alpha) PassAlpha[K] = Alpha[X];
                }
                std::fill(FCurrent.begin() + 1, FCurrent.end(), 0);
                if (!FWriter)
                    std::memcpy(FCurrent.data() + 1, PassRaster.data(), RowLength);
                else
                    FWriter(PassRaster.data(), PassAlpha.data(), FCurrent.data() + 1, Columns, FLookup);
                EmitRow(RowLength);
            }
        }
        FDeflater.Flush();
    }

private:
    void EmitRow(size_t RowLength) {
        const int F = ChooseRowFilter(RowLength);
        const std::vector<uint8_t>& Row = F == rfNone ? FPrevious : FCandidates[F];
        // The leading byte of every candidate already holds its filter number; the previous row's
        // byte is set here because it doubles as the rfNone candidate.
        FPrevious[0] = rfNone;
        FDeflater.Feed(Row.data(), RowLength + 1);
    }

    // Fills the candidate rows, keeps the current row as the previous one and picks a filter.
    int ChooseRowFilter(size_t N) {
        const uint8_t* Cur = FCurrent.data() + 1;
        const uint8_t* Prev = FPrevious.data() + 1;
        const size_t S = FStride < N ? FStride : N;
        if (!FCandidates[rfSub].empty()) {
            uint8_t* Out = FCandidates[rfSub].data() + 1;
            std::memcpy(Out, Cur, S);
            for (size_t I = S; I < N; ++I) Out[I] = uint8_t(Cur[I] - Cur[I - S]);
        }
        if (!FCandidates[rfUp].empty()) {
            uint8_t* Out = FCandidates[rfUp].data() + 1;
            for (size_t I = 0; I < N; ++I) Out[I] = uint8_t(Cur[I] - Prev[I]);
        }
        if (!FCandidates[rfAverage].empty()) {
            uint8_t* Out = FCandidates[rfAverage].data() + 1;
            for (size_t I = 0; I < S; ++I) Out[I] = uint8_t(Cur[I] - (Prev[I] >> 1));
            for (size_t I = S; I < N; ++I) Out[I] = uint8_t(Cur[I] - ((unsigned(Cur[I - S]) + Prev[I]) >> 1));
        }
        if (!FCandidates[rfPaeth].empty()) {
            uint8_t* Out = FCandidates[rfPaeth].data() + 1;
            for (size_t I = 0; I < S; ++I) Out[I] = uint8_t(Cur[I] - Prev[I]);
            for (size_t I = S; I < N; ++I) Out[I] = uint8_t(Cur[I] - Paeth(Cur[I - S], Prev[I], Prev[I - S]));
        }
        std::memcpy(FPrevious.data() + 1, Cur, N);

        const TFilterSet Set = FImage.FilterSet & 0x1F;
        if (Set == 0 || Set == FilterBit(rfNone)) return rfNone;
        size_t Best = 0;
        int Choice = rfNone;
        for (int F = rfNone; F <= rfPaeth; ++F) {
            if (!(Set & (1u << F))) continue;
            if (Set == (1u << F)) return F;
            const uint8_t* Row = (F == rfNone ? FPrevious : FCandidates[F]).data() + 1;
            size_t Score = 0;
            for (size_t K = 2; K < N; ++K) Score += Row[K] == Row[K - 1] || Row[K] == Row[K - 2];
            if (Score > Best) {
                Best = Score;
                Choice = F;
            }
        }
        return Choice;
    }

    TPNGObject& FImage;
    TChunkIHDR& FHeader;
    TDeflater& FDeflater;
    size_t FRowLength = 0;
    size_t FStride = 1;
    TRowWriter FWriter = nullptr;
    const uint8_t* FLookup = nullptr;
    std::vector<uint8_t> FCurrent, FPrevious;
    std::vector<uint8_t> FCandidates[rfPaeth + 1];
};

}  // namespace

bool TChunkIDAT::WriteChunk(TStream& Stream) {
    TPNGObject& Image = *OwnerImage;
    TDeflater Deflater(Stream, Image.DeflateLevel(), Image.IdatChunkLimit());
    TRowEncoder Encoder(Image, Deflater);
    if (Image.Interlacing() == 1)
        Encoder.EncodeAdam7Passes();
    else
        Encoder.EncodeSequentialRows();
    return true;
}

}  // namespace q
