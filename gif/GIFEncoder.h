// Compression of a frame's indices into GIF image data: the sub-block writer, the code table of
// the LZW encoder, and the run-length encoder whose codes every GIF decoder reads as LZW.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "gif/GIFImage.h"

namespace q {

// Open addressing over 8009 slots; an entry keeps its key in the top 20 bits, its code in the
// low 12, and all ones in the key part marks a free slot.
class THashTable {
public:
    static constexpr int Size = 8009;
    THashTable() { Reset(); }
    void Reset();
    // A walk that comes back round without a free slot drops the entry: the code then simply
    // never matches, which costs compression but keeps the stream valid.
    void Store(uint32_t Key, uint32_t Code) {
        uint32_t H = Home(Key);
        for (int Probe = 0; Probe < MaxProbes; ++Probe) {
            if (FSlots[H] == Empty) {
                FSlots[H] = (Key << 12) | (Code & 0xFFF);
                return;
            }
            H = NextSlot(H);
        }
    }
    int Find(uint32_t Key) const {
        uint32_t H = Home(Key);
        const uint32_t Wanted = Key << 12;
        for (int Probe = 0; Probe < MaxProbes; ++Probe) {
            const uint32_t Entry = FSlots[H];
            if (Entry == Empty) return -1;
            if ((Entry & 0xFFFFF000u) == Wanted) return int(Entry & 0xFFF);
            H = NextSlot(H);
        }
        return -1;
    }

private:
    static constexpr uint32_t Empty = 0xFFFFFFFFu;
    // Doubling modulo the prime visits 4004 slots before it comes back, so no walk is longer.
    static constexpr int MaxProbes = 4004;
    static uint32_t Home(uint32_t Key) { return (Key ^ (Key >> 4)) % Size; }
    static uint32_t NextSlot(uint32_t H) {
        if (H == 0) return Size - 1;
        H <<= 1;
        return H < uint32_t(Size) ? H : H - Size;
    }
    std::array<uint32_t, Size> FSlots;
};

// A stream over another one whose own transfers are refused.
class TGIFStream : public TStream {
public:
    explicit TGIFStream(TStream& Target) : FTarget(Target) {}
    size_t Read(void* Buffer, size_t Count) override;
    size_t Write(const void* Buffer, size_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

protected:
    TStream& FTarget;
};

// Cuts what is written into data sub-blocks of 255 bytes and a last shorter one.
class TGIFWriter : public TGIFStream {
public:
    explicit TGIFWriter(TStream& Target) : TGIFStream(Target) {}
    ~TGIFWriter() override;
    size_t Write(const void* Buffer, size_t Count) override;
    void PutByte(uint8_t Value) {
        FDirty = true;
        FBlock[FFill++] = Value;
        if (FFill == 256) EmitBlock();
    }
    void EmitBlock();

private:
    std::array<uint8_t, 256> FBlock{};
    int FFill = 1;
    bool FDirty = false;
};

class TGIFEncoder {
public:
    virtual ~TGIFEncoder() = default;
    // Writes the whole image data: minimum code size, sub-blocks and terminator.
    void EncodeImage(TStream& Stream, int BitsPerPixel, int PaletteSize, const uint8_t* Data, bool Interlaced,
                     int Height, int Width);

protected:
    virtual void EmitCode(int Code);
    virtual void SendClear() = 0;
    virtual void EncodePixels() = 0;
    // The next pixel in stream order, or -1 after the last; raises for an index outside the table.
    int NextPixel() {
        if (--FPixelsLeft > 0 || (FPixelsLeft == 0 && AdvanceRow())) {
            uint8_t P = *FPixelCursor++;
            if (P >= FPaletteSize) GIFError(sColorNotInTable);
            return P;
        }
        return -1;
    }
    int FirstPixel();

    int FPaletteSize = 0;
    int FMinCodeSize = 2;
    int FWidth = 0;
    int FHeight = 0;
    bool FInterlaced = false;
    const uint8_t* FData = nullptr;
    TGIFWriter* FWriter = nullptr;
    uint32_t FBucket = 0;
    int FBucketBits = 0;
    bool FClearPending = false;
    int FCodeWidth = 0;
    int FStartWidth = 0;
    int FCodeCeiling = 0;
    int FClearCode = 0;
    int FEOICode = 0;
    int FFirstFreeCode = 0;
    const uint8_t* FPixelCursor = nullptr;
    int64_t FPixelsLeft = 0;
    int FRow = 0;
    int FInterlacePass = 0;

private:
    // Moves to the next interlaced row; false after the last one.
    bool AdvanceRow();
};

class TLZWEncoder : public TGIFEncoder {
protected:
    void EmitCode(int Code) override;
    void SendClear() override;
    void EncodePixels() override;

private:
    int FPendingPrefix = 0;
    int FNextCode = 0;
    std::unique_ptr<THashTable> FHashTable;
};

class TRLEEncoder : public TGIFEncoder {
protected:
    void SendClear() override;
    void EncodePixels() override;

private:
    void SendPlain(int Code);
    int RunCode(int64_t Length) const { return FFirstFreeCode + int(Length) - 2; }
    int64_t RestartCost(int64_t Length) const;
    void RestartRuns(int Pixel, int64_t Length);
    void FlushRun(int Pixel, int64_t Length);

    int FCoveredPixel = -1;
    int FCoveredLength = 0;
    int FCodeCount = 0;
    int FGrowAt = 0;
    int FClearAt = 0;
    int FGrowStart = 0;
    int FClearStart = 0;
    int FRunCodeLimit = 0;
};

std::unique_ptr<TGIFEncoder> CreateEncoder(uint8_t CompressionKind);

}  // namespace q
