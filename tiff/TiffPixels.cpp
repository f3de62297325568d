// From the file's samples to the working image's pixels: grey and palette indices through the
// colour table, RGB as it is, and alpha composited on white.
#include <algorithm>

#include "tiff/TiffLib.h"

namespace q {

std::vector<int> TTiffLayout::UsedSamples() const {
    std::vector<int> Used;
    for (int S = 0; S < ColourSamples(); ++S) Used.push_back(S);
    if (Alpha != TTiffAlpha::None) Used.push_back(AlphaSample);
    return Used;
}

int TTiffLayout::PixelStep() const { return Planar ? ColourSamples() + (Alpha != TTiffAlpha::None) : Samples; }

int TTiffLayout::AlphaAt() const { return Planar ? ColourSamples() : AlphaSample; }

size_t TTiffLayout::RowBytes() const { return (size_t(Width) * size_t(Samples) * size_t(Bits) + 7) / 8; }

namespace {

// The PNG reader's blend onto white, so that a picture looks the same from either format.
inline uint8_t OverWhite(unsigned Sample, unsigned Alpha) {
    return uint8_t((Sample * Alpha + (255 - Alpha) * 255 + 255) >> 8);
}

// A premultiplied sample already holds its share of the colour: white adds the rest. A sample
// above its alpha (a damaged file) stays white rather than wrapping.
inline uint8_t PremultipliedOverWhite(unsigned Sample, unsigned Alpha) {
    return uint8_t(std::min(255u, Sample + 255 - Alpha));
}

template <TTiffAlpha Kind>
inline void PutPixel(uint8_t* Out, unsigned B, unsigned G, unsigned R, unsigned A) {
    if constexpr (Kind == TTiffAlpha::None) {
        Out[0] = uint8_t(B), Out[1] = uint8_t(G), Out[2] = uint8_t(R);
    } else if constexpr (Kind == TTiffAlpha::Straight) {
        Out[0] = OverWhite(B, A), Out[1] = OverWhite(G, A), Out[2] = OverWhite(R, A);
    } else {
        Out[0] = PremultipliedOverWhite(B, A), Out[1] = PremultipliedOverWhite(G, A),
        Out[2] = PremultipliedOverWhite(R, A);
    }
}

template <TTiffAlpha Kind>
void ConvertBytes(const TTiffLayout& L, const uint8_t* In, uint8_t* Out) {
    const size_t Step = size_t(L.PixelStep());
    const size_t AlphaAt = size_t(L.AlphaAt());
    const uint8_t* Table = L.Table.data();
    for (int X = 0; X < L.Width; ++X, In += Step, Out += 3) {
        const unsigned A = Kind == TTiffAlpha::None ? 255 : In[AlphaAt];
        if (L.Colour == TTiffColour::Rgb) {
            PutPixel<Kind>(Out, In[2], In[1], In[0], A);
        } else {
            const uint8_t* C = Table + size_t(In[0]) * 3;
            PutPixel<Kind>(Out, C[0], C[1], C[2], A);
        }
    }
}

// Indices of 1, 2 or 4 bits, packed from the high bit of each byte.
void ConvertPacked(const TTiffLayout& L, const uint8_t* In, uint8_t* Out) {
    const int Bits = L.Bits;
    const unsigned Mask = (1u << Bits) - 1;
    for (int X = 0; X < L.Width; ++X, Out += 3) {
        const size_t Bit = size_t(X) * size_t(Bits);
        const unsigned Index = (In[Bit / 8] >> (8 - Bits - int(Bit % 8))) & Mask;
        std::copy_n(L.Table.data() + Index * 3, 3, Out);
    }
}

}  // namespace

void ConvertTiffRow(const TTiffLayout& L, const uint8_t* In, uint8_t* Out) {
    if (L.Bits < 8) return ConvertPacked(L, In, Out);
    switch (L.Alpha) {
        case TTiffAlpha::None: return ConvertBytes<TTiffAlpha::None>(L, In, Out);
        case TTiffAlpha::Straight: return ConvertBytes<TTiffAlpha::Straight>(L, In, Out);
        case TTiffAlpha::Premultiplied: return ConvertBytes<TTiffAlpha::Premultiplied>(L, In, Out);
    }
}

}  // namespace q
