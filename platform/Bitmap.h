// The platform's raster picture: size, pixel format, palette and bottom-up rows padded to 4 bytes.
// Its file format is BMP, but the reader and writer live with the other formats, which hand them
// to the bitmap through TBitmapStreamFormat: the platform depends on no format.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Graphic.h"
#include "platform/PixelBuffer.h"

namespace q {

// pfDevice is the screen's format, which here is 32-bit blue-green-red-unused.
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

int BitsPerPixel(TPixelFormat Format);
// ((Width * Bits + 31) div 32) * 4, the stride of a row.
size_t RowStride(int Width, int Bits);

// The palettes a paletted bitmap receives when it is created or converted without one:
// 1 bit black and white; 4 bits the 16 system colours; 8 bits a 6x6x6 colour cube (216 entries)
// followed by 40 grey steps.
const std::vector<TRGBQuad>& DefaultPalette(TPixelFormat Format);

class TCanvas;
class TBitmap;

// How a bitmap reads and writes itself as a file. Read replaces the bitmap by the picture at the
// stream's position without announcing a change: LoadFromStream announces it once, at the end.
struct TBitmapStreamFormat {
    void (*Read)(TBitmap& Bitmap, TStream& Stream);
    void (*Write)(const TBitmap& Bitmap, TStream& Stream);
};

class TBitmap : public TGraphic {
    Q_GRAPHIC_CLASS(TBitmap)
public:
    TBitmap();
    TBitmap(int Width, int Height, TPixelFormat Format = pf24bit);
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    // Moves the pixels; the canvas stays with neither (a new one is made on first use).
    TBitmap(TBitmap&& Other) noexcept;

    // TGraphic
    void Assign(const TGraphic& Source) override;
    void Draw(TCanvas& Canvas, const TRect& R) override;
    bool GetEmpty() const override { return FWidth == 0 || FHeight == 0; }
    int GetWidth() const override { return FWidth; }
    int GetHeight() const override { return FHeight; }
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    HPALETTE GetPalette() override;
    void SetPalette(HPALETTE Value) override;
    // Through the installed stream format; without one they fail with std::logic_error.
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    // Makes Format the one every bitmap loads and saves with; Format must outlive them all. The
    // BMP format installs itself before main in every program that links the core.
    static void InstallStreamFormat(const TBitmapStreamFormat& Format);
    // Converts the pixels to 24 bits inside their own storage, which grows or shrinks to fit.
    std::unique_ptr<TBitmap> ReleaseWorkingBitmap() override;

    // Resizes keeping the top-left overlap; every new pixel is white.
    void SetSize(int Width, int Height);
    // Replaces the pixels by Width x Height of Format with every byte zero and the format's
    // default palette, for decoders that fill every row themselves and need no white first.
    void Allocate(int Width, int Height, TPixelFormat Format);
    // The same with Table (cut to 256 entries) as colour table, and without announcing a change:
    // for readers, whose caller announces it once every row is in.
    void Reallocate(int Width, int Height, TPixelFormat Format, const std::vector<TRGBQuad>& Table);
    // Converts the pixels; a paletted target without a palette takes DefaultPalette.
    void SetPixelFormat(TPixelFormat Value);
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    int Bits() const { return BitsPerPixel(FPixelFormat); }
    size_t Stride() const { return FStride; }

    // Row Y counted from the top (rows are stored bottom-up).
    uint8_t* ScanLine(int Y) { return FBits.data() + size_t(FHeight - 1 - Y) * FStride; }
    const uint8_t* ScanLine(int Y) const { return FBits.data() + size_t(FHeight - 1 - Y) * FStride; }
    // All rows, bottom row first.
    uint8_t* Bits_() { return FBits.data(); }
    const uint8_t* Bits_() const { return FBits.data(); }

    // The colour table of a paletted bitmap (kept, but unused for colour, on other formats).
    const std::vector<TRGBQuad>& ColorTable() const { return FColorTable; }
    // Replaces the table; pixels keep their indices.
    void SetColorTable(std::vector<TRGBQuad> Table);

    // Colour of a pixel whatever the format; setting a paletted pixel picks the nearest entry.
    TColor GetPixel(int X, int Y) const;
    void SetPixel(int X, int Y, TColor Color);
    // Index of the colour-table entry nearest to Color (squared distance, first on ties).
    int NearestIndex(TColor Color) const;

    void SetTransparent(bool Value) override;
    // clDefault resolves to the colour of the bottom-left pixel.
    TColor TransparentColor() const;
    void SetTransparentColor(TColor Value);
    // A 1-bit mask of the same size whose set pixels hold Color (the transparent colour by default).
    std::unique_ptr<TBitmap> CreateMask(TColor Color = clDefault) const;

    TCanvas& Canvas();
    bool Monochrome() const { return FPixelFormat == pf1bit; }

private:
    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = pfDevice;
    size_t FStride = 0;
    TPixelBuffer FBits;
    std::vector<TRGBQuad> FColorTable;
    TColor FTransparentColor = clDefault;
    std::unique_ptr<TCanvas> FCanvas;
};

}  // namespace q
