// Pieces shared by the row encoder and decoder: the Adam7 pass tables and packed sample fields.
// Internal to the PNG codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q::png {

struct TAdam7Pass {
    uint32_t StartRow, StartColumn, RowStep, ColumnStep;
};
inline constexpr TAdam7Pass Adam7Passes[7] = {
    {0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1},
};

inline uint32_t PassColumns(uint32_t Width, const TAdam7Pass& P) {
    return Width > P.StartColumn ? (Width - P.StartColumn + P.ColumnStep - 1) / P.ColumnStep : 0;
}

// The field of pixel X in a row of Bits-bit fields (1, 2, 4 or 8), most significant field first.
inline uint8_t GetField(const uint8_t* Row, size_t X, int Bits) {
    switch (Bits) {
        case 8: return Row[X];
        case 4: return (Row[X >> 1] >> ((~X & 1) << 2)) & 0x0F;
        case 2: return (Row[X >> 2] >> ((3 - (X & 3)) << 1)) & 0x03;
        default: return (Row[X >> 3] >> (7 - (X & 7))) & 0x01;
    }
}

inline void SetField(uint8_t* Row, size_t X, int Bits, uint8_t Value) {
    switch (Bits) {
        case 8: Row[X] = Value; return;
        case 4: {
            const int Shift = (~X & 1) << 2;
            Row[X >> 1] = uint8_t((Row[X >> 1] & ~(0x0F << Shift)) | ((Value & 0x0F) << Shift));
            return;
        }
        case 2: {
            const int Shift = (3 - (X & 3)) << 1;
            Row[X >> 2] = uint8_t((Row[X >> 2] & ~(0x03 << Shift)) | ((Value & 0x03) << Shift));
            return;
        }
        default: {
            const int Shift = 7 - (X & 7);
            Row[X >> 3] = uint8_t((Row[X >> 3] & ~(1 << Shift)) | ((Value & 1) << Shift));
            return;
        }
    }
}

// True when Lookup maps every value to itself, so that row loops can skip it.
inline bool IsIdentity(const uint8_t* Lookup) {
    for (int I = 0; I < 256; ++I)
        if (Lookup[I] != I) return false;
    return true;
}

}  // namespace q::png
