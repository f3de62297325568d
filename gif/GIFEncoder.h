// Compression of a frame's indices into GIF image data: the sub-block writer, the code table of
// the LZW encoder, and the run-length encoder whose codes every GIF decoder reads as LZW.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "gif/GIFBlocks.h"
#include "gif/GIFErrors.h"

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

// Open addressing over 8192 slots with a multiplicative hash and linear probing: at most half
// full, so a lookup mostly reads one slot, and the whole table stays in the first-level cache.
// Every string stored is found, so it finds what the table above finds as long as that one never
// drops an entry, which holds when at most 4002 codes are made between clears: from 7-bit
// pixels up.
class TLinearCodeTable {
public:
    static constexpr int MinCodeSize = 7;
    TLinearCodeTable() { Reset(); }
    void Reset() { FSlots.fill(0); }
    void Store(uint32_t Key, uint32_t Code) {
        uint32_t H = Home(Key);
        while (FSlots[H] != 0) H = (H + 1) & Mask;
        FSlots[H] = (Key << 12) | Code;
    }
    int Find(uint32_t Key) const {
        const uint32_t Wanted = Key << 12;
        for (uint32_t H = Home(Key);; H = (H + 1) & Mask) {
            const uint32_t Entry = FSlots[H];
            if ((Entry & 0xFFFFF000u) == Wanted && Entry != 0) return int(Entry & 0xFFF);
            if (Entry == 0) return -1;
        }
    }

private:
    // A stored code is never 0, so neither is a used slot.
    static constexpr uint32_t Size = 8192;
    static constexpr uint32_t Mask = Size - 1;
    static uint32_t Home(uint32_t Key) { return (Key * 0x9E3779B1u) >> 19; }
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

// Cuts what is written into data sub-blocks of 255 bytes and a last shorter one, and packs
// codes least significant bit first.
class TGIFWriter : public TGIFStream {
public:
    explicit TGIFWriter(TStream& Target) : TGIFStream(Target) {}
    ~TGIFWriter() override;
    size_t Write(const void* Buffer, size_t Count) override;
    void PutByte(uint8_t Value) {
        FBlock[FFill++] = Value;
        if (FFill == BlockEnd) EmitBlock();
    }
    // The bytes a code completes go out whole: eight are stored at once past the fill point and
    // the fill advances by the complete ones, so no loop or branch depends on the code width.
    void PutCode(uint32_t Code, int Width) {
        FBucket |= uint64_t(Code) << FBucketBits;
        FBucketBits += Width;
        const int Whole = FBucketBits >> 3;
        std::memcpy(&FBlock[size_t(FFill)], &FBucket, sizeof FBucket);
        FFill += Whole;
        FBucket >>= 8 * Whole;
        FBucketBits &= 7;
        if (FFill >= BlockEnd) Spill();
    }
    // Sends the bits of a last incomplete byte.
    void FlushBits() {
        if (FBucketBits > 0) PutByte(uint8_t(FBucket));
        FBucket = 0;
        FBucketBits = 0;
    }
    void EmitBlock();

private:
    static constexpr int BlockEnd = 256;  // the length byte and 255 bytes of data
    void Spill();

    // Room past a full block for the eight bytes a code stores.
    std::array<uint8_t, BlockEnd + sizeof(uint64_t)> FBlock{};
    int FFill = 1;
    uint64_t FBucket = 0;
    int FBucketBits = 0;
};

class TGIFEncoder {
public:
    virtual ~TGIFEncoder() = default;
    // Writes the whole image data of the Width x Height indices at Data (DataSize bytes, raising
    // SGifBadDimensions when short of them): minimum code size, sub-blocks and terminator.
    void EncodeImage(TStream& Stream, int BitsPerPixel, int PaletteSize, const uint8_t* Data, size_t DataSize,
                     bool Interlaced, int Height, int Width);

protected:
    void EmitCode(int Code) { FWriter->PutCode(uint32_t(Code), FCodeWidth); }
    virtual void EncodePixels() = 0;
    // Calls Visit(Pixels, Count) for the runs of pixels in stream order: the whole frame at once,
    // or row after row in pass order when interlaced.
    template <class F>
    void ForEachRun(F&& Visit) const;
    // Raises for an index outside the colour table.
    void CheckPixel(uint8_t P) const {
        if (P >= FPaletteSize) GIFError(SGifColorNotInTable);
    }

    int FPaletteSize = 0;
    int FMinCodeSize = 2;
    int FWidth = 0;
    int FHeight = 0;
    bool FInterlaced = false;
    const uint8_t* FData = nullptr;
    TGIFWriter* FWriter = nullptr;
    bool FClearPending = false;
    int FCodeWidth = 0;
    int FStartWidth = 0;
    int FCodeCeiling = 0;
    int FClearCode = 0;
    int FEOICode = 0;
    int FFirstFreeCode = 0;
};

class TLZWEncoder final : public TGIFEncoder {
protected:
    void EncodePixels() override;

private:
    template <class TTable>
    void EncodeWith(TTable& Table);
    // Sends a code, then widens the codes once the next one to be made needs another bit, or
    // narrows them back after a clear.
    void SendCode(int Code) {
        EmitCode(Code);
        if (FNextCode > FCodeCeiling || FClearPending) AdjustWidth();
    }
    void AdjustWidth();
    void SendClear();

    int FNextCode = 0;
};

class TRLEEncoder : public TGIFEncoder {
protected:
    void EncodePixels() override;

private:
    void SendClear();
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
