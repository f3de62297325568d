// The one bounds-checked cursor through which every writer assembles bytes in memory before they
// go to a stream: headers, chunk records, payloads. It appends from the start of a region the
// caller owns; writing past its end calls the failure routine, which must not return (by default
// the stream's "Erreur d'écriture du flux", for a region too small is a write that cannot be done).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/Exceptions.h"

namespace q {

class TByteWriter {
public:
    using TFailRoutine = void (*)();

    [[noreturn]] static void WriteOverrun() { throw EWriteError(SWriteError); }

    TByteWriter(uint8_t* Data, size_t Size, TFailRoutine Fail = WriteOverrun) : FData(Data), FSize(Size), FFail(Fail) {}

    size_t Position() const { return FPos; }
    size_t Size() const { return FSize; }
    size_t Remaining() const { return FSize - FPos; }
    bool AtEnd() const { return FPos >= FSize; }
    uint8_t* Data() const { return FData; }

    void Need(size_t Count) const {
        if (Count > FSize - FPos) Fail();
    }
    // Answers a pointer to the next Count bytes and steps over them, leaving them as they are.
    uint8_t* Take(size_t Count) {
        Need(Count);
        uint8_t* P = FData + FPos;
        FPos += Count;
        return P;
    }
    void Skip(size_t Count) { Take(Count); }
    void PutZeros(size_t Count) {
        if (Count > 0) std::memset(Take(Count), 0, Count);
    }
    void PutBytes(const void* In, size_t Count) {
        if (Count > 0) std::memcpy(Take(Count), In, Count);
    }

    void PutU8(uint8_t V) { *Take(1) = V; }
    void PutU16LE(uint16_t V) {
        uint8_t* P = Take(2);
        P[0] = uint8_t(V);
        P[1] = uint8_t(V >> 8);
    }
    void PutU32LE(uint32_t V) {
        uint8_t* P = Take(4);
        P[0] = uint8_t(V);
        P[1] = uint8_t(V >> 8);
        P[2] = uint8_t(V >> 16);
        P[3] = uint8_t(V >> 24);
    }
    void PutU16BE(uint16_t V) {
        uint8_t* P = Take(2);
        P[0] = uint8_t(V >> 8);
        P[1] = uint8_t(V);
    }
    void PutU32BE(uint32_t V) {
        uint8_t* P = Take(4);
        P[0] = uint8_t(V >> 24);
        P[1] = uint8_t(V >> 16);
        P[2] = uint8_t(V >> 8);
        P[3] = uint8_t(V);
    }
    void PutI32LE(int32_t V) { PutU32LE(uint32_t(V)); }

    [[noreturn]] void Fail() const {
        FFail();
        __builtin_unreachable();
    }

private:
    uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
    TFailRoutine FFail;
};

}  // namespace q
