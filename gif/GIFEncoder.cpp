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

size_t TGIFStream::Read(void*, size_t) { throw Exception(sBadStreamOperation); }
size_t TGIFStream::Write(const void*, size_t) { throw Exception(sBadStreamOperation); }
int64_t TGIFStream::Seek(int64_t, TSeekOrigin) { throw Exception(sBadStreamOperation); }

TGIFWriter::~TGIFWriter() {
    if (FDirty) {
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
    FDirty = false;
}

// ---------------------------------------------------------------------------------------------
// Encoder frame

namespace {
constexpr int MaxCodeWidth = 12;
constexpr int LastUsableCode = 4095;
constexpr int InterlaceStart[4] = {0, 4, 2, 1};
constexpr int InterlaceStep[4] = {8, 8, 4, 2};
}  // namespace

void TGIFEncoder::EncodeImage(TStream& Stream, int BitsPerPixel, int PaletteSize, const uint8_t* Data,
                              bool Interlaced, int Height, int Width) {
    FPaletteSize = PaletteSize;
    FData = Data;
    FInterlaced = Interlaced;
    FHeight = Height;
    FWidth = Width;
    FMinCodeSize = BitsPerPixel < 2 ? 2 : BitsPerPixel;
    WriteByte(Stream, uint8_t(FMinCodeSize));
    FStartWidth = FCodeWidth = FMinCodeSize + 1;
    FCodeCeiling = (1 << FCodeWidth) - 1;
    FClearCode = 1 << FMinCodeSize;
    FEOICode = FClearCode + 1;
    FFirstFreeCode = FClearCode + 2;
    FBucket = 0;
    FBucketBits = 0;
    FPixelsLeft = Interlaced ? Width : int64_t(Width) * Height;
    FRow = 0;
    FInterlacePass = 0;
    FPixelCursor = Data;
    {
        TGIFWriter Writer(Stream);
        FWriter = &Writer;
        try {
            if (Data && Width > 0 && Height > 0) EncodePixels();
            EmitCode(FEOICode);
        } catch (...) {
            FWriter = nullptr;
            throw;
        }
        FWriter = nullptr;
    }
    WriteByte(Stream, bsBlockTerminator);
}

void TGIFEncoder::EmitCode(int Code) {
    if (FBucketBits > 0)
        FBucket = (FBucket & ((1u << FBucketBits) - 1)) | (uint32_t(Code) << FBucketBits);
    else
        FBucket = uint32_t(Code);
    FBucketBits += FCodeWidth;
    while (FBucketBits >= 8) {
        FWriter->PutByte(uint8_t(FBucket));
        FBucket >>= 8;
        FBucketBits -= 8;
    }
    if (Code == FEOICode)
        while (FBucketBits > 0) {
            FWriter->PutByte(uint8_t(FBucket));
            FBucket >>= 8;
            FBucketBits -= 8;
        }
}

int TGIFEncoder::FirstPixel() {
    uint8_t P = *FPixelCursor++;
    if (P >= FPaletteSize) GIFError(sColorNotInTable);
    return P;
}

bool TGIFEncoder::AdvanceRow() {
    if (!FInterlaced) return false;
    FRow += InterlaceStep[FInterlacePass];
    while (FRow >= FHeight) {
        if (++FInterlacePass >= 4) return false;
        FRow = InterlaceStart[FInterlacePass];
    }
    FPixelsLeft = FWidth;
    FPixelCursor = FData + size_t(FRow) * size_t(FWidth);
    return true;
}

// ---------------------------------------------------------------------------------------------
// LZW

void TLZWEncoder::EmitCode(int Code) {
    TGIFEncoder::EmitCode(Code);
    if (FNextCode > FCodeCeiling || FClearPending) {
        if (FClearPending) {
            FCodeWidth = FStartWidth;
            FCodeCeiling = (1 << FStartWidth) - 1;
            FClearPending = false;
        } else {
            ++FCodeWidth;
            FCodeCeiling = FCodeWidth >= MaxCodeWidth ? 4096 : (1 << FCodeWidth) - 1;
        }
    }
}

void TLZWEncoder::SendClear() {
    FClearPending = true;
    EmitCode(FClearCode);
    FHashTable->Reset();
    FNextCode = FFirstFreeCode;
}

void TLZWEncoder::EncodePixels() {
    FHashTable = std::make_unique<THashTable>();
    SendClear();
    FPendingPrefix = FirstPixel();
    for (int P = NextPixel(); P >= 0; P = NextPixel()) {
        uint32_t Key = (uint32_t(FPendingPrefix) << 8) | uint32_t(P);
        int Code = FHashTable->Find(Key);
        if (Code >= 0) {
            FPendingPrefix = Code;
            continue;
        }
        EmitCode(FPendingPrefix);
        FPendingPrefix = P;
        if (FNextCode < LastUsableCode)
            FHashTable->Store(Key, uint32_t(FNextCode++));
        else
            SendClear();
    }
    EmitCode(FPendingPrefix);
    FHashTable.reset();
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
    FCodeWidth = FStartWidth;
}

void TRLEEncoder::SendPlain(int Code) {
    EmitCode(Code);
    FClearPending = false;
    ++FCodeCount;
    if (FCodeCount == FGrowAt && FCodeWidth < MaxCodeWidth) {
        ++FCodeWidth;
        FGrowAt += 1 << (FCodeWidth - 1);
    }
    if (FCodeCount >= FClearAt) SendClear();
}

int64_t TRLEEncoder::RestartCost(int64_t Length) const {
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
    FClearAt = FRunCodeLimit;
    FCoveredPixel = Pixel;
    int64_t K = 1;
    while (Length > 0) {
        if (K == 1) {
            FCoveredLength = 1;
            SendPlain(Pixel);
            Length -= 1;
        } else if (Length >= K) {
            FCoveredLength = int(K);
            SendPlain(RunCode(K));
            Length -= K;
        } else {
            ++FCoveredLength;
            SendPlain(Length == 1 ? Pixel : RunCode(Length));
            break;
        }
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
        int64_t Q = Length / L, R = Length % L;
        int64_t Cost = Q + (R > 0 ? 1 : 0);
        if (FCodeCount + Cost > FRunCodeLimit) {
            Q = FRunCodeLimit - FCodeCount;
            R = Length - Q * L;
            Cost = Q + 1 + RestartCost(R);
        }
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
        for (int64_t I = 0; I < Length; ++I) SendPlain(Pixel);
    }
}

void TRLEEncoder::EncodePixels() {
    FGrowStart = FClearCode - 1;
    FClearStart = FMinCodeSize <= 3 ? 9 : FClearCode - 2;
    FRunCodeLimit = LastUsableCode - FFirstFreeCode;
    FCoveredPixel = -1;
    SendClear();
    int Run = FirstPixel();
    int64_t Length = 1;
    for (int P = NextPixel(); P >= 0; P = NextPixel()) {
        if (P == Run)
            ++Length;
        else {
            FlushRun(Run, Length);
            Run = P;
            Length = 1;
        }
    }
    FlushRun(Run, Length);
}

// ---------------------------------------------------------------------------------------------
// Frames

std::unique_ptr<TGIFEncoder> CreateEncoder(uint8_t CompressionKind) {
    if (CompressionKind == ckRunLength) return std::make_unique<TRLEEncoder>();
    return std::make_unique<TLZWEncoder>();
}

void TGIFSubImage::CompressData(TStream& Stream) {
    int Bits, PaletteSize;
    if (FColorMap.Count() > 0) {
        PaletteSize = FColorMap.Count();
        Bits = FColorMap.IndexBits();
    } else {
        Bits = FImage ? FImage->BitsPerPixel() : 8;
        PaletteSize = 1 << Bits;
    }
    std::unique_ptr<TGIFEncoder> Encoder = CreateEncoder(FImage ? FImage->CompressionKind() : uint8_t(ckLZW));
    Encoder->EncodeImage(Stream, Bits, PaletteSize, FPixelData.empty() ? nullptr : FPixelData.data(), Interlaced(),
                         Height(), Width());
}

}  // namespace q
