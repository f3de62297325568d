// Rows of packed pixels: fields of 1, 2, 4 or 8 bits with the leftmost pixel in the most
// significant bits, as bitmaps of low depth, PNG rasters and GIF imports hold them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q {

// The field of pixel X in a row of Bits-bit fields (1, 2, 4 or 8).
inline uint8_t GetPackedField(const uint8_t* Row, size_t X, int Bits) {
    switch (Bits) {
        case 8: return Row[X];
        case 4: return (Row[X >> 1] >> ((~X & 1) << 2)) & 0x0F;
        case 2: return (Row[X >> 2] >> ((3 - (X & 3)) << 1)) & 0x03;
        default: return (Row[X >> 3] >> (7 - (X & 7))) & 0x01;
    }
}

inline void SetPackedField(uint8_t* Row, size_t X, int Bits, uint8_t Value) {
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

// One byte per pixel from a packed row; the depth is chosen once per row, not per pixel.
inline void UnpackRow(const uint8_t* Row, int Bits, uint8_t* Indices, size_t Width) {
    switch (Bits) {
        case 8:
            for (size_t X = 0; X < Width; ++X) Indices[X] = Row[X];
            return;
        case 4:
            for (size_t X = 0; X < Width; ++X) Indices[X] = GetPackedField(Row, X, 4);
            return;
        case 2:
            for (size_t X = 0; X < Width; ++X) Indices[X] = GetPackedField(Row, X, 2);
            return;
        default:
            for (size_t X = 0; X < Width; ++X) Indices[X] = GetPackedField(Row, X, 1);
            return;
    }
}

}  // namespace q
