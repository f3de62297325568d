// Conversion of a bitmap into a PNG picture: paletted bitmaps keep their indices and colour table,
// all others become 8-bit RGB; a transparent bitmap's colour becomes the tRNS key.
#include <algorithm>
#include <cstring>

#include "png/PngImage.h"

namespace q {

namespace {

void FillHeaderFromBitmap(TChunkIHDR& Header, const TBitmap& Bitmap) {
    const int Bits = Bitmap.Bits();
    Header.Width = uint32_t(Bitmap.Width());
    Header.Height = uint32_t(Bitmap.Height());
    if (Bits < 16) {
        Header.BitDepth = uint8_t(Bits);
        Header.ColorType = COLOR_PALETTE;
    } else {
        Header.BitDepth = 8;
        Header.ColorType = COLOR_RGB;
    }
    Header.CompressionMethod = 0;
    Header.InterlaceMethod = 0;
    Header.AllocateImage();

    const uint32_t W = Header.Width;
    if (Bits < 16 || Bits == 24) {
        // Same bottom-up layout and row stride: the pixels move in one piece.
        std::memcpy(Header.PixelBits.data(), Bitmap.Bits_(), std::min(Header.PixelBits.size(), Bitmap.Stride() * Header.Height));
        const auto& Table = Bitmap.ColorTable();
        if (Bits < 16) std::copy_n(Table.begin(), std::min<size_t>(Table.size(), size_t(1) << Bits), Header.ColorTable.begin());
        return;
    }
    for (uint32_t Y = 0; Y < Header.Height; ++Y) {
        const uint8_t* In = Bitmap.ScanLine(int(Y));
        uint8_t* Out = Header.ImageRow(Y);
        if (Bits == 32) {
            for (uint32_t X = 0; X < W; ++X, In += 4, Out += 3) {
                Out[0] = In[0];
                Out[1] = In[1];
                Out[2] = In[2];
            }
        } else {
            for (uint32_t X = 0; X < W; ++X, Out += 3) {
                const TColor C = Bitmap.GetPixel(int(X), int(Y));
                Out[0] = GetBValue(C);
                Out[1] = GetGValue(C);
                Out[2] = GetRValue(C);
            }
        }
    }
}

}  // namespace

void TPNGObject::AssignFromBitmap(const TBitmap& Bitmap, bool Transparent, TColor KeyColor) {
    // A bitmap without pixels has nothing to describe, and a header of size 0 is not a picture.
    if (Bitmap.Width() <= 0 || Bitmap.Height() <= 0) RaisePngError(TPngFailure::EmptyBitmap);
    const bool Paletted = Bitmap.Bits() < 16;
    ClearChunkList();
    ChunkList.push_back(TChunkIHDR::StaticClass()->Create(this));
    auto& Header = static_cast<TChunkIHDR&>(*ChunkList.back());
    TChunkPLTE* Palette = nullptr;
    if (Paletted) {
        ChunkList.push_back(TChunkPLTE::StaticClass()->Create(this));
        Palette = static_cast<TChunkPLTE*>(ChunkList.back().get());
    }
    TChunktRNS* Transparency = nullptr;
    if (Transparent) {
        ChunkList.push_back(TChunktRNS::StaticClass()->Create(this));
        Transparency = static_cast<TChunktRNS*>(ChunkList.back().get());
    }
    ChunkList.push_back(TChunkIDAT::StaticClass()->Create(this));
    ChunkList.push_back(TChunkIEND::StaticClass()->Create(this));

    FillHeaderFromBitmap(Header, Bitmap);
    if (Palette) Palette->EntryCount = 1u << Bitmap.Bits();
    if (Transparency) Transparency->SetKeyColor(KeyColor);
    Changed(this);
}

}  // namespace q
