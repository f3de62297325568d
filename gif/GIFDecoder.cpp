// Decoding image data into colour indices: the bit reader over data sub-blocks taken from
// memory or a stream, and the LZW string table, with interlaced rows.
#include "gif/GIFDecoder.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "gif/GIFErrors.h"
#include "platform/ByteReader.h"

namespace q {

namespace {

// Turns a frame's LZW codes back into palette indices. A TLZWSource hands over length-prefixed
// sub-blocks, ReadCode cuts codes of changing width out of them, and NextDecoded expands each code
// into a string that waits on a stack until FillPixels or ReadPixel pops it. TLZWPixels wraps that
// decoder and remembers when the data has stopped; both DecodeLZW forms drive it and place the
// rows straight or in interlace order. Finish belongs after the last Fill, because reading the end
// code settles how many bytes Consumed reports.
constexpr int TableSize = 4096;
constexpr int StackSize = 8192;
// Both stops are negative, so one test for V < 0 tells them from a pixel.
constexpr int EndOfData = -1;
constexpr int EndCodeMet = -2;

// Data sub-blocks held in memory.
class TLZWMemorySource final : public TLZWSource {
public:
    TLZWMemorySource(const uint8_t* Data, size_t Size) : FReader(Data, Size, GIFPrematureEnd) {}
    int NextByte() override { return FReader.AtEnd() ? -1 : FReader.U8(); }
    size_t Read(uint8_t* Out, size_t Count) override {
        // Cut to what is left, so truncated data gives a short count that ReadCode can notice.
        Count = std::min(Count, FReader.Remaining());
        FReader.Read(Out, Count);
        return Count;
    }
    void Skip(size_t Count) override { FReader.Skip(std::min(Count, FReader.Remaining())); }
    size_t Consumed() override { return FReader.Position(); }

private:
    TByteReader FReader;
};

}  // namespace

// Lives for one frame; all of it is one block.
class TLZWDecoder {
public:
    TLZWDecoder(TLZWSource& Source, int MinCodeSize, TLZWWarning Warn)
        : FSource(Source), FWarn(std::move(Warn)), FMinCodeSize(MinCodeSize) {
        FClearCode = 1 << MinCodeSize;
        FEndCode = FClearCode + 1;
        FCodeWidth = MinCodeSize + 1;
        FWidthLimit = 1 << (MinCodeSize + 1);
        FNextFree = FClearCode + 2;
    }

    size_t Consumed() const { return FSource.Consumed(); }

    int ReadPixel() { return FStackTop > 0 ? FStack[--FStackTop] : NextDecoded(); }

    // Stores Count pixels; false when the data stopped first.
    bool FillPixels(uint8_t* Out, size_t Count) {
        size_t I = 0;
        while (I < Count) {
            if (FStackTop > 0) {
                size_t N = std::min<size_t>(size_t(FStackTop), Count - I);
                const uint16_t* S = FStack + FStackTop;
                // Strings are pushed last pixel first, so reading down from the top gives picture
                // order. What does not fit stays for the next call, which lets a string cross a
                // row boundary: with 5 waiting and room for 3, the top 3 are copied and 2 remain.
                for (size_t K = 0; K < N; ++K) Out[I + K] = uint8_t(*--S);
                FStackTop -= int(N);
                I += N;
                continue;
            }
            int V = NextDecoded();
            if (V < 0) return false;
            Out[I++] = uint8_t(V);
        }
        return true;
    }

private:
    void Warn(const char* Text) {
        if (FWarn) FWarn(Text);
    }

    int NextByte() { return FSource.NextByte(); }

    void Push(int Value) {
        // Besides bounding the array, this ends a walk through prefixes that loop over more than
        // one entry, which the self-reference test in NextDecoded does not see.
        if (FStackTop >= StackSize) GIFError(SGifCircularEntry);
        FStack[FStackTop++] = uint16_t(Value);
    }

    void Reset() {
        for (int C = 0; C < FClearCode; ++C) {
            FPrefix[C] = 0;
            FSuffix[C] = uint16_t(C);
        }
        // Unused entries lead to pixel 0, so a prefix walk that reaches one ends there instead of
        // following strings from before the clear.
        std::fill(FPrefix + FClearCode, FPrefix + TableSize, 0);
        std::fill(FSuffix + FClearCode, FSuffix + TableSize, 0);
        FCodeWidth = FMinCodeSize + 1;
        FWidthLimit = 2 * FClearCode;
        FNextFree = FClearCode + 2;
        FStackTop = 0;
    }

    // Loads sub-blocks behind the two bytes kept from the previous one until the code fits, or
    // until the terminator, after which the code is answered from the bits at hand.
    int ReadCode(int Width) {
        // The first answer is a clear code made up here: the tables have no initial values, and
        // Reset then fills them even when the data does not open with a clear.
        if (FFirstRequest) {
            FFirstRequest = false;
            return FClearCode;
        }
        while (FBitPos + Width >= FBitLimit) {
            if (FExhausted) {
                if (FBitPos >= FBitLimit) Warn(SGifBitBufferUnderrun);
                return EndOfData;
            }
            // At most 12 bits are still unread here, so two bytes hold them. They are copied
            // before Read overwrites the buffer.
            FBuffer[0] = FBuffer[FBytesHeld - 2];
            FBuffer[1] = FBuffer[FBytesHeld - 1];
            int Length = NextByte();
            if (Length < 0) return EndOfData;
            if (Length == 0) {
                FTerminatorSeen = FExhausted = true;
            } else {
                const size_t Got = FSource.Read(FBuffer + 2, size_t(Length));
                if (Got < size_t(Length)) {
                    Warn(SGifPrematureEnd);
                    Length = int(Got);
                }
            }
            FBytesHeld = 2 + Length;
            // Keeps the distance to the end, now that the old bytes end at bit 16. With 2050 of
            // 2056 bits used, 6 are left and reading goes on at bit 10; the first load starts at
            // 16, past the empty kept bytes.
            FBitPos = FBitPos - FBitLimit + 16;
            FBitLimit = FBytesHeld * 8;
            if (FTerminatorSeen) break;
        }
        // A 12-bit code starting at bit 7 of a byte reaches across 19 bits, hence three bytes.
        // FBitPos 21 starts in byte 2 and shifts by 5.
        const uint8_t* P = FBuffer + (FBitPos >> 3);
        uint32_t V = uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16);
        V = (V >> (FBitPos & 7)) & ((1u << Width) - 1);
        FBitPos += Width;
        return int(V);
    }

    // Steps over sub-blocks left after the end code, so that Consumed counts through the
    // terminator; data that ends first stops the loop too.
    void SkipToTerminator() {
        for (;;) {
            int Length = NextByte();
            if (Length <= 0) return;
            FSource.Skip(size_t(Length));
        }
    }

    int NextDecoded() {
        int Code = ReadCode(FCodeWidth);
        if (Code < 0) return Code;
        if (Code == FClearCode) {
            Reset();
            // Clear codes in a row count as one. The code after them has no predecessor, so it
            // adds no table entry.
            do Code = ReadCode(FCodeWidth);
            while (Code == FClearCode);
            FFirstPixel = FPrevCode = Code;
            return Code;
        }
        if (Code == FEndCode) {
            if (!FTerminatorSeen) SkipToTerminator();
            return EndCodeMet;
        }
        const int Incoming = Code;
        // The code may name the entry this step is about to add; its string is then the previous
        // one followed by that string's first pixel. With minimum code size 2, codes 4, 1, 6 give
        // pixel 1, then 6 equals FNextFree: 1 is pushed, code 1 is walked, and the result is 1 1.
        if (Code >= FNextFree) {
            Push(FFirstPixel);
            Code = FPrevCode;
        }
        while (Code >= FClearCode) {
            Push(FSuffix[Code]);
            // Damaged data can build such an entry: if code 7 arrives while FNextFree is 6, it
            // becomes FPrevCode, and a following string code stores entry 7 with prefix 7.
            if (FPrefix[Code] == Code) GIFError(SGifCircularEntry);
            Code = FPrefix[Code];
        }
        FFirstPixel = Code;
        Push(Code);
        if (FNextFree < TableSize) {
            FPrefix[FNextFree] = uint16_t(FPrevCode);
            FSuffix[FNextFree] = uint16_t(FFirstPixel);
            ++FNextFree;
            // With minimum code size 2 the first limit is 8: once entry 7 is stored, codes are 4
            // bits wide. Growth stops at 12 bits.
            if (FNextFree >= FWidthLimit && FWidthLimit < TableSize) {
                FWidthLimit *= 2;
                ++FCodeWidth;
            }
        }
        FPrevCode = Incoming;
        return FStack[--FStackTop];
    }

    TLZWSource& FSource;
    TLZWWarning FWarn;
    int FMinCodeSize;
    int FClearCode;
    int FEndCode;
    int FCodeWidth;
    int FWidthLimit;
    int FNextFree;
    int FFirstPixel = 0;
    int FPrevCode = 0;
    int FStackTop = 0;
    int FBytesHeld = 2;
    int FBitPos = 0;
    int FBitLimit = 0;
    bool FFirstRequest = true;
    bool FTerminatorSeen = false;
    bool FExhausted = false;
    uint16_t FPrefix[TableSize];
    uint16_t FSuffix[TableSize];
    uint16_t FStack[StackSize];
    // Two kept bytes, a sub-block, and slack for the three-byte read of the last code.
    uint8_t FBuffer[2 + 255 + 3] = {};
};

namespace {

void CheckCodeSize(int MinCodeSize) {
    if (MinCodeSize < 0 || MinCodeSize > MaxLZWMinCodeSize) GIFError(SGifBadData);
}

}  // namespace

TLZWPixels::TLZWPixels(int MinCodeSize, TLZWSource& Source, TLZWWarning Warn) : FSource(Source) {
    // Checked before the decoder exists, since its constructor shifts by this size and Reset fills
    // FClearCode entries.
    CheckCodeSize(MinCodeSize);
    FDecoder = std::make_unique<TLZWDecoder>(Source, MinCodeSize, std::move(Warn));
}

TLZWPixels::~TLZWPixels() = default;

bool TLZWPixels::Fill(uint8_t* Out, size_t Count) {
    if (FStopped) return false;
    // The stop is remembered because a decoder asked again after its end code could read on into
    // whatever follows the frame.
    FStopped = !FDecoder->FillPixels(Out, Count);
    return !FStopped;
}

void TLZWPixels::Finish() {
    if (!FStopped) FDecoder->ReadPixel();
}

size_t TLZWPixels::Consumed() const { return FSource.Consumed(); }

// The tables are arrays inside the decoder, so sizeof covers them: 8 KB each for prefixes and
// suffixes and 16 KB for the stack.
size_t TLZWPixels::HeldBytes() { return sizeof(TLZWDecoder) + sizeof(TLZWPixels); }

void TLZWStreamSource::Skip(size_t Count) {
    // Capped before the cast so the count cannot turn negative, then cut to what the stream still
    // has.
    FStream.Seek(std::min<int64_t>(int64_t(std::min<size_t>(Count, INT64_MAX)), FStream.Remaining()), soCurrent);
}

size_t DecodeLZW(int MinCodeSize, const uint8_t* Data, size_t Size, uint8_t* Pixels, size_t PixelsSize, int W,
                 int H, bool RowsInterlaced, const TLZWWarning& Warn) {
    TLZWMemorySource Source(Data, Size);
    return DecodeLZW(MinCodeSize, Source, Pixels, PixelsSize, W, H, RowsInterlaced, Warn);
}

size_t DecodeLZW(int MinCodeSize, TLZWSource& Source, uint8_t* Pixels, size_t PixelsSize, int W, int H,
                 bool RowsInterlaced, const TLZWWarning& Warn, bool* Whole) {
    CheckCodeSize(MinCodeSize);
    if (W < 0 || H < 0) GIFError(SGifBadDimensions);
    const size_t Count = size_t(W) * size_t(H);
    if (Pixels && PixelsSize < Count) GIFError(SGifBadDimensions);

    TLZWPixels Decoder(MinCodeSize, Source, Warn);
    // Without a buffer, every row is decoded into the same one, only to find where the data ends.
    std::vector<uint8_t> Discarded(Pixels ? 0 : size_t(W));
    auto RowAt = [&](int Row) { return Pixels ? Pixels + size_t(Row) * size_t(W) : Discarded.data(); };
    bool Complete = true;
    if (!RowsInterlaced && Pixels) {
        Complete = Decoder.Fill(Pixels, Count);
    } else if (!RowsInterlaced) {
        for (int Row = 0; Row < H && Complete; ++Row) Complete = Decoder.Fill(Discarded.data(), size_t(W));
    } else {
        int Row = 0, Step = 8, Pass = 0;
        for (int Visited = 0; Visited < H && Complete; ++Visited) {
            Complete = Decoder.Fill(RowAt(Row), size_t(W));
            if (Visited + 1 == H) break;
            Row += Step;
            // Passes start at rows 0, 4, 2, 1 with steps 8, 8, 4, 2, so Step is not halved on
            // entering the second. Height 10 gives 0 8, 4, 2 6, 1 3 5 7 9. A low image skips whole
            // passes, hence the loop: at height 2, row 1 follows row 0.
            while (Row >= H) {
                if (Pass > 0) Step /= 2;
                ++Pass;
                Row = Step / 2;
            }
        }
    }
    Decoder.Finish();
    if (Whole) *Whole = Complete;
    return Decoder.Consumed();
}

}  // namespace q
