// Small value types shared by every layer: colours, rectangles, palette entries.
// TColor keeps red in bits 0-7, green in 8-15 and blue in 16-23.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace q {

using TColor = uint32_t;

constexpr TColor RGB(uint8_t R, uint8_t G, uint8_t B) { return TColor(R) | (TColor(G) << 8) | (TColor(B) << 16); }
constexpr uint8_t GetRValue(TColor C) { return uint8_t(C); }
constexpr uint8_t GetGValue(TColor C) { return uint8_t(C >> 8); }
constexpr uint8_t GetBValue(TColor C) { return uint8_t(C >> 16); }

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGreen = 0x008000;
// Sentinel meaning "the platform's choice" (a bitmap's transparent colour: its bottom-left pixel).
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clNone = 0x1FFFFFFF;

// Resolves the sentinels to a plain colour (clNone and clDefault become black).
constexpr TColor ColorToRGB(TColor C) { return (C & 0xFF000000u) || C == clNone || C == clDefault ? 0 : C; }

struct TPoint {
    int X = 0;
    int Y = 0;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    constexpr bool operator==(const TRect&) const = default;
};

constexpr TRect Rect(int Left, int Top, int Right, int Bottom) { return TRect{Left, Top, Right, Bottom}; }
constexpr TRect Bounds(int Left, int Top, int Width, int Height) { return TRect{Left, Top, Left + Width, Top + Height}; }

// One colour-table entry as bitmaps store it (blue, green, red, reserved).
struct TRGBQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    constexpr bool operator==(const TRGBQuad&) const = default;
};

constexpr TColor QuadToColor(TRGBQuad Q) { return RGB(Q.rgbRed, Q.rgbGreen, Q.rgbBlue); }
constexpr TRGBQuad ColorToQuad(TColor C) { return TRGBQuad{GetBValue(C), GetGValue(C), GetRValue(C), 0}; }

// A logical palette: what a palette handle stands for on this platform. A null HPALETTE is "no palette".
struct TPaletteEntry {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
    constexpr bool operator==(const TPaletteEntry&) const = default;
};
using TLogPalette = std::vector<TPaletteEntry>;
using HPALETTE = std::shared_ptr<const TLogPalette>;

}  // namespace q
