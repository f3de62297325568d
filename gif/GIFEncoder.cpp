// Compression of a frame's indices: codes are packed least significant bit first into data
// sub-blocks; LZW strings are found through an open-addressing table of (prefix, pixel) keys.
#include "gif/GIFEncoder.h"

#include <cstring>

namespace q {

// ---------------------------------------------------------------------------------------------
// Code table

void THashTable::Reset() { FSlots.fill(Empty); }

// ---------------------------------------------------------------------------------------------
// Streams

size_t TGIFStream::Read(void*, size_t) { throw Exception(SGifBadStreamOperation); }
size_t TGIFStream::Write(const void*, size_t) { throw Exception(SGifBadStreamOperation); }
int64_t TGIFStream::Seek(int64_t, TSeekOrigin) { throw Exception(SGifBadStreamOperation); }

TGIFWriter::~TGIFWriter() {
    // FBlock[0] is reserved for the length, so FFill of 1 means empty. An empty block must not go
    // out: its length byte of 0 would read as the terminator.
    if (FFill > 1) {
        try {
            EmitBlock();
        } catch (...) {
            // A destructor must not throw; the failing target already reported its error.
        }
    }
}

size_t TGIFWriter::Write(const void* Buffer, size_t Count) {
    const uint8_t* P = static_cast<const uint8_t*>(Buffer);
    for (size_t I = 0; I < Count; ++I) PutByte(P[I]);
    return Count;
}

void TGIFWriter::EmitBlock() {
    FBlock[0] = uint8_t(FFill - 1);
    FTarget.WriteBuffer(FBlock.data(), size_t(FFill));
    FFill = 1;
}

void TGIFWriter::Spill() {
    // Bytes past BlockEnd belong to the next sub-block and move to the front after the full one is
    // written. With 2 bytes over, they land at 1 and 2 and FFill becomes 3.
    const int Over = FFill - BlockEnd;
    FFill = BlockEnd;
    EmitBlock();
    std::memmove(&FBlock[1], &FBlock[BlockEnd], size_t(Over));
    FFill = 1 + Over;
}

// ---------------------------------------------------------------------------------------------
// Encoder frame

namespace {
constexpr int MaxCodeWidth = 12;
constexpr int LastUsableCode = 4095;
// The same row order DecodeLZW follows: height 5 gives 0, then 4, then 2, then 1 3.
constexpr int InterlaceStart[4] = {0, 4, 2, 1};
constexpr int InterlaceStep[4] = {8, 8, 4, 2};
}  // namespace

void TGIFEncoder::EncodeImage(TStream& Stream, int BitsPerPixel, int PaletteSize, const uint8_t* Data,
                              size_t DataSize, bool Interlaced, int Height, int Width) {
    if (Width < 0 || Height < 0 || (Data && DataSize < size_t(Width) * size_t(Height))) GIFError(SGifBadDimensions);
    FPaletteSize = PaletteSize;
    FData = Data;
    FInterlaced = Interlaced;
    FHeight = Height;
    FWidth = Width;
    // GIF has no minimum code size below 2, so one-bit frames use 2 as well: codes start 3 bits
    // wide, clear is 4, end is 5 and the first free code is 6.
    FMinCodeSize = BitsPerPixel < 2 ? 2 : BitsPerPixel;
    WriteByte(Stream, uint8_t(FMinCodeSize));
    FStartWidth = FCodeWidth = FMinCodeSize + 1;
    FCodeCeiling = (1 << FCodeWidth) - 1;
    FClearCode = 1 << FMinCodeSize;
    FEOICode = FClearCode + 1;
    FFirstFreeCode = FClearCode + 2;
    {
        // Its destructor sends the last, partly filled sub-block, so this scope must close before
        // the terminator is written.
        TGIFWriter Writer(Stream);
        FWriter = &Writer;
        try {
            // EncodePixels relies on this test, as both encoders assume at least one pixel.
            // Without pixels the data is just the end code.
            if (Data && Width > 0 && Height > 0) EncodePixels();
            EmitCode(FEOICode);
            Writer.FlushBits();
        } catch (...) {
            FWriter = nullptr;
            throw;
        }
        FWriter = nullptr;
    }
    WriteByte(Stream, bsBlockTerminator);
}

template <class F>
void TGIFEncoder::ForEachRun(F&& Visit) const {
    if (!FInterlaced) {
        // Rows lie without gaps, so the picture is one run. Callers keep their state outside
        // Visit, so strings and pixel runs continue from one interlaced row to the next.
        Visit(FData, size_t(FWidth) * size_t(FHeight));
        return;
    }
    for (int Pass = 0; Pass < 4; ++Pass)
        for (int Row = InterlaceStart[Pass]; Row < FHeight; Row += InterlaceStep[Pass])
            Visit(FData + size_t(Row) * size_t(FWidth), size_t(FWidth));
}

// ---------------------------------------------------------------------------------------------
// LZW

void TLZWEncoder::AdjustWidth() {
    if (FClearPending) {
        FCodeWidth = FStartWidth;
        FCodeCeiling = (1 << FStartWidth) - 1;
        FClearPending = false;
    } else {
        ++FCodeWidth;
        // At 12 bits the ceiling lies above LastUsableCode, where FNextCode stops.
        FCodeCeiling = FCodeWidth >= MaxCodeWidth ? 4096 : (1 << FCodeWidth) - 1;
    }
}

void TLZWEncoder::SendClear() {
    // Raised before sending, so that the next AdjustWidth restarts the width instead of growing
    // it.
    FClearPending = true;
    SendCode(FClearCode);
    FNextCode = FFirstFreeCode;
}

template <class TTable>
void TLZWEncoder::EncodeWith(TTable& Table) {
    SendClear();
    int Prefix = -1;
    ForEachRun([&](const uint8_t* Pixels, size_t Count) {
        size_t I = 0;
        if (Prefix < 0) {
            CheckPixel(Pixels[0]);
            Prefix = Pixels[0];
            I = 1;
        }
        for (; I < Count; ++I) {
            const uint8_t P = Pixels[I];
            CheckPixel(P);
            // The table maps a known string plus one pixel to the longer string's code. With
            // minimum code size 2, pixels 1 1 1 1 send clear, then 1 (storing 6 for 1 1), then 6
            // (storing 7), and the closing SendCode sends the last 1.
            const uint32_t Key = (uint32_t(Prefix) << 8) | P;
            const int Code = Table.Find(Key);
            if (Code >= 0) {
                Prefix = Code;
                continue;
            }
            SendCode(Prefix);
            Prefix = P;
            if (FNextCode < LastUsableCode) {
                Table.Store(Key, uint32_t(FNextCode++));
            } else {
                // The decoder forgets its strings at a clear, so the table must be emptied before
                // the next Find. Prefix already holds P and starts the first new string.
                SendClear();
                Table.Reset();
            }
        }
    });
    SendCode(Prefix);
}

void TLZWEncoder::EncodePixels() {
    if (FMinCodeSize < TLinearCodeTable::MinCodeSize) {
        const auto Table = std::make_unique<THashTable>();
        EncodeWith(*Table);
    } else {
        const auto Table = std::make_unique<TLinearCodeTable>();
        EncodeWith(*Table);
    }
}

// ---------------------------------------------------------------------------------------------
// Run-length coding. After a clear, a decoder that keeps receiving codes for runs of one pixel
// builds the entries for that pixel repeated 2, 3, 4... times; runs are sent through them.

void TRLEEncoder::SendClear() {
    FGrowAt = FGrowStart;
    FClearAt = FClearStart;
    FCodeCount = 0;
    FCoveredLength = 0;
    FClearPending = true;
    EmitCode(FClearCode);
    // Set back after the clear code has gone out, because the decoder still reads that code at the
    // old width.
    FCodeWidth = FStartWidth;
}

void TRLEEncoder::SendPlain(int Code) {
    EmitCode(Code);
    FClearPending = false;
    ++FCodeCount;
    // Follows the decoder's table growth. With minimum code size 2, the third code after a clear
    // brings its next free entry to 8, so the width becomes 4; the next growth comes at 3 + 8 = 11
    // codes.
    if (FCodeCount == FGrowAt && FCodeWidth < MaxCodeWidth) {
        ++FCodeWidth;
        FGrowAt += 1 << (FCodeWidth - 1);
    }
    if (FCodeCount >= FClearAt) SendClear();
}

int64_t TRLEEncoder::RestartCost(int64_t Length) const {
    // After a clear, codes for lengths 1, 2, 3 and so on cover n(n + 1) / 2 pixels with n codes. A
    // rest of 10 takes 4 codes, a rest of 11 takes 5.
    const int64_t Triangle = int64_t(FRunCodeLimit) * (FRunCodeLimit + 1) / 2;
    int64_t Cost = Length / Triangle * FRunCodeLimit;
    int64_t Rest = Length % Triangle;
    if (Rest > 0) {
        int64_t J = 1;
        while (J * (J + 1) / 2 < Rest) ++J;
        Cost += J;
    }
    return Cost;
}

void TRLEEncoder::RestartRuns(int Pixel, int64_t Length) {
    // Needs a freshly cleared table. The higher threshold keeps the usual early clear from cutting
    // the growing lengths short.
    FClearAt = FRunCodeLimit;
    FCoveredPixel = Pixel;
    int64_t K = 1;
    while (Length > 0) {
        if (K == 1) {
            // Set before sending, since SendPlain may clear and zero it; set afterwards, it would
            // claim entries the decoder has dropped.
            FCoveredLength = 1;
            SendPlain(Pixel);
            Length -= 1;
        } else if (Length >= K) {
            FCoveredLength = int(K);
            SendPlain(RunCode(K));
            Length -= K;
        } else {
            // Even a shorter last code makes the decoder add an entry one pixel longer than the
            // previous string, so the covered length still grows.
            ++FCoveredLength;
            SendPlain(Length == 1 ? Pixel : RunCode(Length));
            break;
        }
        // A count of 0 means SendPlain has just cleared, so the lengths start again at 1.
        K = FCodeCount == 0 ? 1 : K + 1;
    }
    FClearAt = FClearStart;
    if (FCodeCount >= FClearAt) SendClear();
}

void TRLEEncoder::FlushRun(int Pixel, int64_t Length) {
    if (Length == 1) {
        SendPlain(Pixel);
    } else if (FClearPending) {
        RestartRuns(Pixel, Length);
    } else if (FCoveredPixel == Pixel && FCoveredLength >= 2) {
        const int64_t L = FCoveredLength;
        // Reuses the longest known entry: with L = 4 and Length = 11, two codes of 4 and one of 3.
        int64_t Q = Length / L, R = Length % L;
        int64_t Cost = Q + (R > 0 ? 1 : 0);
        if (FCodeCount + Cost > FRunCodeLimit) {
            // Too many codes for the table: Q stops where the clear falls due, and the rest is
            // priced as a restart behind it.
            Q = FRunCodeLimit - FCodeCount;
            R = Length - Q * L;
            Cost = Q + 1 + RestartCost(R);
        }
        // The 1 is the clear code. With L = 2, a run of 100 costs 50 codes by reuse but 15 by
        // restarting.
        if (RestartCost(Length) + 1 < Cost) {
            SendClear();
            RestartRuns(Pixel, Length);
            return;
        }
        FClearAt = FRunCodeLimit;
        for (int64_t I = 0; I < Q; ++I) SendPlain(RunCode(L));
        if (R > 0) {
            if (FClearPending)
                RestartRuns(Pixel, R);
            else
                SendPlain(R == 1 ? Pixel : RunCode(R));
        }
        FClearAt = FClearStart;
    } else if (RestartCost(Length) + 1 < Length) {
        SendClear();
        RestartRuns(Pixel, Length);
    } else {
        // Reached when a restart would save nothing: a run of 4 needs 3 codes plus a clear, while
        // a run of 5 needs 4 in all and restarts.
        for (int64_t I = 0; I < Length; ++I) SendPlain(Pixel);
    }
}

void TRLEEncoder::EncodePixels() {
    FGrowStart = FClearCode - 1;
    // From minimum code size 4 up, the clear comes one code before the width would grow: size 8
    // clears after 254 codes and stays at 9 bits.
    FClearStart = FMinCodeSize <= 3 ? 9 : FClearCode - 2;
    FRunCodeLimit = LastUsableCode - FFirstFreeCode;
    FCoveredPixel = -1;
    SendClear();
    int Run = -1;
    int64_t Length = 0;
    ForEachRun([&](const uint8_t* Pixels, size_t Count) {
        for (size_t I = 0; I < Count; ++I) {
            const uint8_t P = Pixels[I];
            CheckPixel(P);
            if (P == Run) {
                ++Length;
            } else {
                // Run starts at -1, which no pixel equals, so the first pixel arrives here with
                // Length 0 and nothing to flush.
                if (Length > 0) FlushRun(Run, Length);
                Run = P;
                Length = 1;
            }
        }
    });
    // The last run has no differing pixel after it to flush it.
    FlushRun(Run, Length);
}

// ---------------------------------------------------------------------------------------------
// Choice

std::unique_ptr<TGIFEncoder> CreateEncoder(uint8_t CompressionKind) {
    if (CompressionKind == ckRunLength) return std::make_unique<TRLEEncoder>();
    // Any kind other than ckRunLength gets LZW, so the result is not null.
    return std::make_unique<TLZWEncoder>();
}

}  // namespace q
