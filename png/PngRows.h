// Pieces shared by the row encoder and decoder: the Adam7 pass tables and the identity lookup.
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

// True when Lookup maps every value to itself, so that row loops can skip it.
inline bool IsIdentity(const uint8_t* Lookup) {
    for (int I = 0; I < 256; ++I)
        if (Lookup[I] != I) return false;
    return true;
}

}  // namespace q::png
