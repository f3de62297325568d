// The platform's ready-made palettes as data: the stock default palette and the halftone one.
// Colour reduction takes them for its fixed-palette methods.
#include "platform/StockPalettes.h"

#include <iterator>

namespace q {

namespace {

constexpr TPaletteEntry StockColors[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// Grey steps between the cube's own greys (0, 51, 102, 153, 204, 255).
constexpr uint8_t HalftoneGreys[20] = {8,   17,  25,  34,  42,  59,  68,  76,  85,  93,
                                       110, 119, 127, 136, 144, 161, 170, 178, 187, 238};

TLogPalette MakeHalftone() {
    TLogPalette P;
    P.reserve(256);
    for (int I = 0; I < 10; ++I) P.push_back(StockColors[I]);
    for (int R = 0; R < 6; ++R)
        for (int G = 0; G < 6; ++G)
            for (int B = 0; B < 6; ++B) P.push_back(TPaletteEntry{uint8_t(51 * R), uint8_t(51 * G), uint8_t(51 * B), 0});
    for (uint8_t V : HalftoneGreys) P.push_back(TPaletteEntry{V, V, V, 0});
    for (int I = 10; I < 20; ++I) P.push_back(StockColors[I]);
    return P;
}

}  // namespace

const TLogPalette& StockDefaultPalette() {
    static const TLogPalette P(std::begin(StockColors), std::end(StockColors));
    return P;
}

const TLogPalette& HalftonePalette() {
    static const TLogPalette P = MakeHalftone();
    return P;
}

}  // namespace q
