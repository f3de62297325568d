// The pictures the photograph tests cut and write: gradients with a chosen amount of noise, the
// same for a seed, so that every turn of them differs and encoders meet photograph-like pixels.
#pragma once

#include <cstdint>

#include "platform/Bitmap.h"

namespace fixture {

// A smooth picture whose every pixel differs from its neighbours, for tests that follow pixels.
inline q::TBitmap Gradient(int Width, int Height) {
    q::TBitmap B(Width, Height, q::pf24bit);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) B.SetPixel(X, Y, q::RGB(uint8_t(X * 7), uint8_t(Y * 3), uint8_t(X * Y)));
    return B;
}

// NoiseBits of noise (0 to 8) over gradients that differ across, down and along both diagonals.
inline q::TBitmap NoisyGradient(int Width, int Height, int NoiseBits, uint32_t Seed = 3) {
    q::TBitmap B(Width, Height, q::pf24bit);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            Seed = Seed * 1103515245u + 12345u;
            const uint32_t Noise = NoiseBits > 0 ? Seed >> (32 - NoiseBits) : 0;
            B.SetPixel(X, Y, q::RGB(uint8_t(X * 2 + Noise), uint8_t(Y * 3 + 1), uint8_t(128 + X - Y)));
        }
    return B;
}

}  // namespace fixture
