// The one bounds-checked cursor through which every reader walks bytes held in memory.
// Running past the end calls the codec's own failure routine, which must not return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace q {

class TByteReader {
public:
    using TFailRoutine = void (*)();

    TByteReader(const uint8_t* Data, size_t Size, TFailRoutine Fail) : FData(Data), FSize(Size), FFail(Fail) {}

    size_t Position() const { return FPos; }
    size_t Size() const { return FSize; }
    size_t Remaining() const { return FSize - FPos; }
    bool AtEnd() const { return FPos >= FSize; }
    const uint8_t* Data() const { return FData; }

    void Need(size_t Count) const {
        if (Count > FSize - FPos) Fail();
    }
    void Skip(size_t Count) {
        Need(Count);
        FPos += Count;
    }
    void Seek(size_t Pos) {
        if (Pos > FSize) Fail();
        FPos = Pos;
    }
    // Answers a pointer to the next Count bytes and steps over them.
    const uint8_t* Take(size_t Count) {
        Need(Count);
        const uint8_t* P = FData + FPos;
        FPos += Count;
        return P;
    }
    void Read(void* Out, size_t Count) { std::memcpy(Out, Take(Count), Count); }
    // How many bytes lie before the next zero byte (the end of a C string, a keyword): all the
    // remaining bytes when none is zero.
    size_t UntilZero() const {
        const void* Zero = std::memchr(FData + FPos, 0, Remaining());
        return Zero ? size_t(static_cast<const uint8_t*>(Zero) - (FData + FPos)) : Remaining();
    }

    uint8_t U8() { return *Take(1); }
    uint16_t U16LE() {
        const uint8_t* P = Take(2);
        return uint16_t(P[0] | (P[1] << 8));
    }
    uint32_t U32LE() {
        const uint8_t* P = Take(4);
        return uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) | (uint32_t(P[3]) << 24);
    }
    uint16_t U16BE() {
        const uint8_t* P = Take(2);
        return uint16_t((P[0] << 8) | P[1]);
    }
    uint32_t U32BE() {
        const uint8_t* P = Take(4);
        return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | uint32_t(P[3]);
    }
    int32_t I32LE() { return int32_t(U32LE()); }

    [[noreturn]] void Fail() const {
        FFail();
        __builtin_unreachable();
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
    TFailRoutine FFail;
};

}  // namespace q
