// Image data decoding: the compressed stream is inflated across the run of IDAT chunks (their CRCs
// checked on the way), scanlines are unfiltered and converted into raster rows, alpha and key flags.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/PackedPixels.h"
#include "png/PngImage.h"
#include "png/PngRows.h"

namespace q {

namespace {

// A null table means no correction: the byte passes through unchanged.
uint8_t Look(const uint8_t* L, uint8_t V) { return L ? L[V] : V; }

// 2-bit indices into 4-bit fields; the grey variant stretches each sample to the 16-step ramp.
void ReadPalette2(const uint8_t* In, uint8_t* R, uint8_t*, size_t N, const uint8_t*) {
    // One input byte gives four pixels in two output bytes, and the last group is written whole
    // even when N is not a multiple of 4. For N = 5 this reads 2 bytes and writes 4, so R needs
    // room for that.
    for (size_t X = 0; X < N; X += 4, ++In, R += 2) {
        const uint8_t B = *In;
        // The index values stay as they are, only spaced wider: 0xE4 holds 3, 2, 1, 0 and becomes
        // 0x32, 0x10.
        R[0] = uint8_t(((B >> 6) << 4) | ((B >> 4) & 3));
        R[1] = uint8_t((((B >> 2) & 3) << 4) | (B & 3));
    }
}

void ReadGrey2(const uint8_t* In, uint8_t* R, uint8_t*, size_t N, const uint8_t*) {
    for (size_t X = 0; X < N; X += 4, ++In, R += 2) {
        const uint8_t B = *In;
        // Multiplying by 5 maps 0..3 to 0, 5, 10, 15, so 0xE4 becomes 0xFA, 0x50.
        R[0] = uint8_t((((B >> 6) * 5) << 4) | (((B >> 4) & 3) * 5));
        R[1] = uint8_t(((((B >> 2) & 3) * 5) << 4) | ((B & 3) * 5));
    }
}

void ReadGrey16(const uint8_t* In, uint8_t* R, uint8_t*, size_t N, const uint8_t*) {
    // Samples are big-endian, so the byte at 2 * X is the high one and the low one is dropped. The
    // gamma table is ignored, since for grey it goes into the colour table (see SetGreyRamp).
    for (size_t X = 0; X < N; ++X) R[X] = In[2 * X];
}

void ReadRgb8(const uint8_t* In, uint8_t* R, uint8_t*, size_t N, const uint8_t* L) {
    // The table is tested once per row rather than once per sample. Both loops turn the file's
    // red-green-blue into the raster's blue-green-red.
    if (!L) {
        for (size_t X = 0; X < N; ++X, In += 3, R += 3) {
            R[0] = In[2];
            R[1] = In[1];
            R[2] = In[0];
        }
        return;
    }
    for (size_t X = 0; X < N; ++X, In += 3, R += 3) {
        R[0] = L[In[2]];
        R[1] = L[In[1]];
        R[2] = L[In[0]];
    }
}

void ReadRgb16(const uint8_t* In, uint8_t* R, uint8_t*, size_t N, const uint8_t* L) {
    for (size_t X = 0; X < N; ++X, In += 6, R += 3) {
        // Offsets 4, 2 and 0 are the high bytes of blue, green and red.
        R[0] = Look(L, In[4]);
        R[1] = Look(L, In[2]);
        R[2] = Look(L, In[0]);
    }
}

void ReadGreyAlpha8(const uint8_t* In, uint8_t* R, uint8_t* A, size_t N, const uint8_t*) {
    for (size_t X = 0; X < N; ++X, In += 2) {
        R[X] = In[0];
        A[X] = In[1];
    }
}

void ReadGreyAlpha16(const uint8_t* In, uint8_t* R, uint8_t* A, size_t N, const uint8_t*) {
    for (size_t X = 0; X < N; ++X, In += 4) {
        R[X] = In[0];
        A[X] = In[2];
    }
}

void ReadRgba8(const uint8_t* In, uint8_t* R, uint8_t* A, size_t N, const uint8_t* L) {
    if (!L) {
        for (size_t X = 0; X < N; ++X, In += 4, R += 3) {
            R[0] = In[2];
            R[1] = In[1];
            R[2] = In[0];
            // Alpha is coverage, not colour, so it bypasses the gamma table here and in the loop
            // below.
            A[X] = In[3];
        }
        return;
    }
    for (size_t X = 0; X < N; ++X, In += 4, R += 3) {
        R[0] = L[In[2]];
        R[1] = L[In[1]];
        R[2] = L[In[0]];
        A[X] = In[3];
    }
}

void ReadRgba16(const uint8_t* In, uint8_t* R, uint8_t* A, size_t N, const uint8_t* L) {
    for (size_t X = 0; X < N; ++X, In += 8, R += 3) {
        R[0] = Look(L, In[4]);
        R[1] = Look(L, In[2]);
        R[2] = Look(L, In[0]);
        A[X] = In[6];
    }
}

// The Paeth predictor with the standard's tie order (left, up, upper-left), without branches.
inline int PaethPredictor(int A, int B, int C) {
    // With the estimate p = A + B - C, P equals p - A, Q equals p - B and P + Q equals p - C, so p
    // itself is not needed. For A = 10, B = 20, C = 12 the distances are 8, 2 and 6, and B is
    // picked.
    const int P = B - C, Q = A - C;
    int PA = P < 0 ? -P : P;
    const int PB = Q < 0 ? -Q : Q, PC = (P + Q) < 0 ? -(P + Q) : P + Q;
    int Pick = A;
    // This test and the last one must stay strict, or ties would be settled differently from the
    // encoder and the row would come out wrong.
    if (PB < PA) {
        PA = PB;
        Pick = B;
    }
    return PC < PA ? C : Pick;
}

// Reconstruction with the pixel size S known at compile time for the common sizes, so that the
// bytes of one pixel are handled side by side.
template <size_t S>
void UnfilterFixed(uint8_t Type, uint8_t* Cur, const uint8_t* Up, size_t N, size_t Stride) {
    // S = 0 selects the general version, which takes the pixel size from Stride at run time.
    const size_t St = S ? S : Stride;
    // The first Lead bytes have no pixel to their left, which counts as zero. The limit to N keeps
    // a row shorter than one pixel within bounds.
    const size_t Lead = std::min(St, N);
    switch (Type) {
        case rfSub:
            // This must run forwards, because Cur[I - St] has to be reconstructed already when it
            // is added.
            for (size_t I = Lead; I < N; ++I) Cur[I] = uint8_t(Cur[I] + Cur[I - St]);
            break;
        case rfUp:
            for (size_t I = 0; I < N; ++I) Cur[I] = uint8_t(Cur[I] + Up[I]);
            break;
        case rfAverage:
            for (size_t I = 0; I < Lead; ++I) Cur[I] = uint8_t(Cur[I] + (Up[I] >> 1));
            // The sum needs more than 8 bits: 200 and 100 average to 150, while a sum cut to a
            // byte would give 22.
            for (size_t I = Lead; I < N; ++I) Cur[I] = uint8_t(Cur[I] + ((unsigned(Cur[I - St]) + Up[I]) >> 1));
            break;
        case rfPaeth:
            // With left and upper-left both zero the predictor always yields the byte above, so it
            // is added directly.
            for (size_t I = 0; I < Lead; ++I) Cur[I] = uint8_t(Cur[I] + Up[I]);
            // The general version has S = 0 and could not declare the arrays below, so this block
            // must be dropped at compile time.
            if constexpr (S > 0) {
                // Whole pixels, with left and upper-left kept in registers.
                if (N % S == 0 && N >= S) {
                    uint8_t A[S], C[S];
                    for (size_t K = 0; K < S; ++K) A[K] = Cur[K], C[K] = Up[K];
                    for (size_t I = S; I < N; I += S)
                        for (size_t K = 0; K < S; ++K) {
                            const uint8_t B = Up[I + K];
                            A[K] = uint8_t(Cur[I + K] + PaethPredictor(A[K], B, C[K]));
                            Cur[I + K] = A[K];
                            C[K] = B;
                        }
                    break;
                }
            }
            // Used by the general version, and by the fixed ones when the row is not a whole
            // number of pixels.
            for (size_t I = Lead; I < N; ++I) Cur[I] = uint8_t(Cur[I] + PaethPredictor(Cur[I - St], Up[I], Up[I - St]));
            break;
        default: break;  // none, and unknown filter types, leave the row as read
    }
}

void UnfilterRow(uint8_t* Row, const uint8_t* Prev, size_t N, size_t S) {
    // Byte 0 of each row is its filter type and takes no part in the filtering; the samples start
    // at byte 1.
    uint8_t* Cur = Row + 1;
    const uint8_t* Up = Prev + 1;
    switch (S) {
        case 1: UnfilterFixed<1>(Row[0], Cur, Up, N, S); break;
        case 3: UnfilterFixed<3>(Row[0], Cur, Up, N, S); break;
        case 4: UnfilterFixed<4>(Row[0], Cur, Up, N, S); break;
        default: UnfilterFixed<0>(Row[0], Cur, Up, N, S); break;
    }
}

// Picks the converter for a row; null means the file's layout already matches the raster's, as for
// 1, 4 and 8-bit grey, and Convert then copies the bytes.
png::TScanlineReader PickReader(uint8_t ColorType, uint8_t BitDepth) {
    const bool Wide = BitDepth == 16;
    switch (ColorType) {
        case COLOR_GRAYSCALE: return Wide ? ReadGrey16 : BitDepth == 2 ? ReadGrey2 : nullptr;
        case COLOR_PALETTE: return BitDepth == 2 ? ReadPalette2 : nullptr;
        case COLOR_RGB: return Wide ? ReadRgb16 : ReadRgb8;
        case COLOR_GRAYSCALEALPHA: return Wide ? ReadGreyAlpha16 : ReadGreyAlpha8;
        case COLOR_RGBALPHA: return Wide ? ReadRgba16 : ReadRgba8;
        default: return nullptr;
    }
}

}  // namespace

namespace png {

TIdatInflater::TIdatInflater(TStream& Stream, const TChunk& Chunk, uint32_t FirstSize)
    : FStream(Stream), FChunk(Chunk), FInput(65535), FLeft(FirstSize) {
    // A PNG CRC covers the chunk type and data but not the length. The type of the first chunk has
    // been read before this object exists, so it is fed in from the constant.
    FCrc = ChunkCrc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(ctIDAT.data()), 4);
    // Null allocator fields make zlib use its own, and inflateInit needs the input fields set
    // beforehand.
    std::memset(&FZ, 0, sizeof FZ);
    if (inflateInit(&FZ) != Z_OK) RaisePngError(TPngFailure::ZLIBError, std::to_string(Z_MEM_ERROR));
}

TIdatInflater::~TIdatInflater() { inflateEnd(&FZ); }

// Fills Buffer with up to Count inflated bytes and returns how many came. The zlib state and
// unused input survive between calls, so a row may span several chunks. A short count means that
// the compressed stream or the file has ended.
size_t TIdatInflater::InflateInto(uint8_t* Buffer, size_t Count) {
    FZ.next_out = Buffer;
    FZ.avail_out = uInt(Count);
    while (FZ.avail_out > 0 && !FEnded) {
        // The buffer is refilled only once zlib has used all of it, since next_in points into it.
        if (FZ.avail_in == 0) {
            if (FLeft == 0) {
                NextChunk();
                // Going round again, instead of reading at once, copes with a following chunk of
                // length zero.
                continue;
            }
            const size_t Got = FStream.ReadUpTo(FInput.data(), size_t(std::min<uint64_t>(FLeft, FInput.size())));
            if (Got == 0) break;
            FCrc = ChunkCrc(FCrc, FInput.data(), Got);
            FLeft -= Got;
            FZ.next_in = FInput.data();
            FZ.avail_in = uInt(Got);
        }
        // Input and output space are both available here, so Z_BUF_ERROR, which would be raised as
        // a failure, has no cause to occur.
        const int Result = inflate(&FZ, Z_NO_FLUSH);
        if (Result == Z_STREAM_END) FEnded = true;
        // A preset dictionary is not allowed in PNG data and would stall the loop.
        else if (Result < 0 || Result == Z_NEED_DICT)
            RaisePngError(TPngFailure::ZLIBError, std::to_string(Result));
    }
    return Count - FZ.avail_out;
}

// Reads what is left of the current chunk after the rows are done. The bytes are not inflated, but
// they must pass through the CRC before it can be compared with the stored one.
void TIdatInflater::Finish() {
    while (FLeft > 0) {
        const size_t Got = FStream.ReadUpTo(FInput.data(), size_t(std::min<uint64_t>(FLeft, FInput.size())));
        if (Got == 0) break;
        FCrc = ChunkCrc(FCrc, FInput.data(), Got);
        FLeft -= Got;
    }
    CheckCrc();
}

void TIdatInflater::CheckCrc() {
    uint8_t Stored[4];
    FStream.ReadExact(Stored, 4, PngChunkCutShort);
    // The running CRC is kept uninverted between calls; the final complement is applied only here.
    if (FChunk.CrcMismatch(~FCrc, Stored)) RaisePngError(TPngFailure::InvalidCRC);
}

// Closes the current chunk and opens the next. The 8 bytes read are a big-endian length followed
// by the type, which must be IDAT again because the compressed data is still incomplete.
void TIdatInflater::NextChunk() {
    CheckCrc();
    uint8_t Head[8];
    const size_t Got = FStream.ReadUpTo(Head, 8);
    if (Got < 8 || std::memcmp(Head + 4, ctIDAT.data(), 4) != 0) RaisePngError(TPngFailure::MissingMultipleIDAT);
    FCrc = ChunkCrc(0xFFFFFFFFu, Head + 4, 4);
    FLeft = PngByteReader(Head, Got).U32BE();
}

TRowDecoder::TRowDecoder(const TPNGObject& Image, TIdatInflater& Inflater, const uint8_t* GammaLookup,
                         const TChunktRNS* Trns)
    : FHeader(Image.HeaderChunk()), FInflater(Inflater) {
    const auto [RowLength, Stride] = Image.RowGeometry();
    FRowLength = RowLength;
    // Filters work on whole bytes, so pixels smaller than a byte use a distance of 1.
    FStride = Stride < 1 ? 1 : Stride;
    FReader = PickReader(FHeader.ColorType, FHeader.BitDepth);
    // Dropping an identity table gives the readers their plain path and tells SetUpKey that 8-bit
    // samples stay exact.
    FLookup = IsIdentity(GammaLookup) ? nullptr : GammaLookup;
    // Each buffer holds a filter byte plus one row. The zeros serve as the row above the first
    // one.
    FRows[0].assign(FRowLength + 1, 0);
    FRows[1].assign(FRowLength + 1, 0);
    // Has to follow the choice of FLookup, which it tests.
    SetUpKey(Trns);
}

size_t TRowDecoder::HeldBytes(const TChunkIHDR& Header) {
    // Two rows with their filter bytes: 100 pixels of 8-bit RGB take 2 * (300 + 1) = 602 bytes.
    return 2 * (RowByteCount(Header.Width, Header.ColorType, Header.BitDepth) + 1);
}

void TRowDecoder::UnfilterNext(uint8_t* Row, size_t RowLength) {
    UnfilterRow(Row, FRows[FActive ^ 1].data(), RowLength, FStride);
}

size_t TRowDecoder::DecodeRow(uint8_t* Raster, uint8_t* Alpha, uint8_t* Mask) {
    uint8_t* Row = FRows[FActive].data();
    const size_t Got = FInflater.InflateInto(Row, FRowLength + 1);
    // Only an empty read stops here; a partly filled row is still converted, and the caller sees
    // the shortfall in the returned count.
    if (Got == 0) return 0;
    UnfilterNext(Row, FRowLength);
    Convert(Row + 1, Raster, Alpha, FHeader.Width, FRowLength);
    if (FKeyBytes) MarkKey(Row + 1, Mask, FHeader.Width);
    // The row just unfiltered becomes the previous one. It is kept in the file's own samples,
    // since the next row's filter refers to those and not to the converted raster.
    FActive ^= 1;
    return Got;
}

bool TRowDecoder::DecodeSequentialRows(TChunkIHDR& Header) {
    const size_t W = Header.Width;
    bool Whole = true;
    for (uint32_t Y = 0; Y < Header.Height; ++Y) {
        uint8_t* Alpha = Header.HasAlphaPlane() ? Header.AlphaPlane.data() + Y * W : nullptr;
        uint8_t* Mask = FKeyBytes ? Header.KeyMask.data() + Y * W : nullptr;
        // Rows past the end of short image data stay as they were made: zero.
        const size_t Got = DecodeRow(Header.ImageRow(Y), Alpha, Mask);
        if (Got < ScanlineBytes()) Whole = false;
        if (Got == 0) return false;
    }
    return Whole;
}

bool TRowDecoder::DecodeAdam7Passes(TChunkIHDR& Header) {
    const int Bits = Header.RasterBits;
    const bool HasAlpha = Header.HasAlphaPlane();
    // Each pass row is converted here and then spread over the picture row. No pass has more
    // columns than the picture, so row-sized buffers are enough.
    std::vector<uint8_t> PassRaster(Header.DibRowStride + 8);
    std::vector<uint8_t> PassAlpha(Header.Width + 1);
    std::vector<uint8_t> PassMask(FKeyBytes ? Header.Width + 1 : 0);
    bool Whole = true;
    for (const TAdam7Pass& P : Adam7Passes) {
        const uint32_t Columns = PassColumns(Header.Width, P);
        const size_t RowLength = RowByteCount(Columns, Header.ColorType, Header.BitDepth);
        // Each pass is filtered as a picture of its own, so its first row must see zeros above it
        // and not the last row of the pass before.
        std::fill(FRows[FActive ^ 1].begin(), FRows[FActive ^ 1].end(), 0);
        // A pass without columns has no data at all, not even filter bytes. Pass 2 starts at
        // column 4, so a picture 4 pixels wide skips it.
        if (RowLength == 0) continue;
        for (uint32_t Y = P.StartRow; Y < Header.Height; Y += P.RowStep) {
            uint8_t* Row = FRows[FActive].data();
            const size_t Got = FInflater.InflateInto(Row, RowLength + 1);
            if (Got < RowLength + 1) Whole = false;
            if (Got == 0) break;
            UnfilterNext(Row, RowLength);
            Convert(Row + 1, PassRaster.data(), PassAlpha.data(), Columns, RowLength);
            if (FKeyBytes) MarkKey(Row + 1, PassMask.data(), Columns);
            uint8_t* Raster = Header.ImageRow(Y);
            uint8_t* Alpha = HasAlpha ? Header.AlphaPlane.data() + size_t(Y) * Header.Width : nullptr;
            uint8_t* Mask = FKeyBytes ? Header.KeyMask.data() + size_t(Y) * Header.Width : nullptr;
            // With a start of 4 and a step of 8, pass pixels 0, 1, 2 land in columns 4, 12, 20.
            for (uint32_t K = 0, X = P.StartColumn; K < Columns; ++K, X += P.ColumnStep) {
                if (Bits == 24)
                    std::memcpy(Raster + 3 * size_t(X), &PassRaster[3 * K], 3);
                else
                    SetPackedField(Raster, X, Bits, GetPackedField(PassRaster.data(), K, Bits));
                if (Alpha) Alpha[X] = PassAlpha[K];
                if (Mask) Mask[X] = PassMask[K];
            }
            FActive ^= 1;
        }
    }
    return Whole;
}

// A key colour compared on the raster is not exact when 16-bit samples keep only their high byte
// or when gamma maps two samples to one value; the mask then records, from the file's own
// samples, which pixels hold the key.
void TRowDecoder::SetUpKey(const TChunktRNS* Trns) {
    const bool Keyed = Trns && (FHeader.ColorType == COLOR_GRAYSCALE || FHeader.ColorType == COLOR_RGB);
    // Returning here leaves FKeyBytes at 0, which turns off the mask throughout the decoder.
    if (!Keyed || FHeader.BitDepth < 8 || (FHeader.BitDepth == 8 && !FLookup)) return;
    const auto& E = Trns->AlphaEntries;
    const size_t Samples = FHeader.ColorType == COLOR_RGB ? 3 : 1;
    for (size_t S = 0; S < Samples; ++S) {
        if (FHeader.BitDepth == 16) {
            FKey[FKeyBytes++] = E[2 * S];
            FKey[FKeyBytes++] = E[2 * S + 1];
        } else {
            // Each key sample is stored as two big-endian bytes, and for 8-bit pictures the value
            // is in the second: 00 10 00 20 00 30 gives the key 10 20 30.
            FKey[FKeyBytes++] = E[2 * S + 1];
        }
    }
}

void TRowDecoder::MarkKey(const uint8_t* In, uint8_t* Mask, size_t Pixels) const {
    // Keyed pictures have no alpha samples, so FKeyBytes is also the size of one pixel in the file
    // and serves as the step.
    for (size_t X = 0; X < Pixels; ++X, In += FKeyBytes) Mask[X] = std::memcmp(In, FKey, FKeyBytes) == 0;
}

// Packed samples and indices (no reader) are copied as they stand.
void TRowDecoder::Convert(const uint8_t* In, uint8_t* Raster, uint8_t* Alpha, size_t Pixels, size_t Bytes) const {
    if (FReader)
        FReader(In, Raster, Alpha, Pixels, FLookup);
    else
        std::memcpy(Raster, In, Bytes);
}

void SetGreyRamp(TPNGObject& Image) {
    TChunkIHDR& Header = Image.HeaderChunk();
    // Palette pictures keep the colours of their own table.
    if (!Header.UsesColorTable || Header.ColorType == COLOR_PALETTE) return;
    // 2, 16 or 256 steps.
    const int N = 1 << Header.RasterBits;
    for (int I = 0; I < N; ++I) {
        // Spreads the indices evenly over 0..255 before the gamma lookup. A 2-bit grey of 2 was
        // stretched to index 10 of 16, which gives 10 * 255 / 15 = 170.
        const uint8_t G = Image.GammaLookup[I * 255 / (N - 1)];
        Header.ColorTable[I] = TRGBQuad{G, G, G, 0};
    }
}

}  // namespace png

// Decodes the whole picture in one call, starting in this chunk and reading on through the IDAT
// chunks that follow as the rows need them.
bool TChunkIDAT::ReadChunk(TStream& Stream, const TChunkName&, uint32_t Size) {
    TPNGObject& Image = *OwnerImage;
    TChunkIHDR& Header = Image.HeaderChunk();
    png::SetGreyRamp(Image);
    png::TIdatInflater Inflater(Stream, *this, Size);
    png::TRowDecoder Decoder(Image, Inflater, Image.GammaLookup.data(), Image.FindChunk<TChunktRNS>());
    // The mask needs its full size before decoding, as the row loops write straight into it.
    if (Decoder.MarksKey()) Header.KeyMask.Reset(size_t(Header.Width) * Header.Height);
    const bool Whole =
        Image.Interlacing() == 1 ? Decoder.DecodeAdam7Passes(Header) : Decoder.DecodeSequentialRows(Header);
    Inflater.Finish();
    // Image data that ends early is only noted, and the rows decoded so far are kept; corrupt data
    // raises an error instead.
    if (!Whole) Image.AddNotice(SNoticeDataEndEarly);
    return true;
}

}  // namespace q
