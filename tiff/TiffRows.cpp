// Decoding rows top to bottom: a scanline at a time from strips of interleaved samples, or a band
// (a strip of each plane, a row of tiles) laid into buffers of whole rows and handed out a row at
// a time, so that no more than a band of the picture is held.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tiff/TiffLib.h"

namespace q {

namespace {

using TState = TTiffRowReader::TState;

// Reads the strip of each plane used that holds rows from First on.
void ReadStripPlanes(TState& S, int First, int Rows) {
    const TTiffLayout& L = S.Layout;
    const std::vector<int> Used = L.UsedSamples();
    const tmsize_t Needed = tmsize_t(S.PlaneStride) * Rows;
    for (size_t P = 0; P < Used.size(); ++P) {
        const uint32_t Strip = TIFFComputeStrip(S.Tiff, uint32_t(First), uint16_t(Used[P]));
        if (TIFFReadEncodedStrip(S.Tiff, Strip, S.Planes[P].data(), Needed) < Needed) S.Fail();
    }
}

// Reads every tile of the row of tiles that starts at First, each plane used, and lays their rows
// side by side.
void ReadTileRow(TState& S, int First, int Rows) {
    const TTiffLayout& L = S.Layout;
    const std::vector<int> Used = L.UsedSamples();
    const size_t PixelBits = L.Planar ? 8 : size_t(L.Samples) * size_t(L.Bits);
    const size_t TileRow = (size_t(L.TileWidth) * PixelBits + 7) / 8;
    const size_t Planes = L.Planar ? Used.size() : 1;
    for (size_t P = 0; P < Planes; ++P) {
        const uint16_t Sample = uint16_t(L.Planar ? Used[P] : 0);
        for (int X = 0; X < L.Width; X += L.TileWidth) {
            const uint32_t Tile = TIFFComputeTile(S.Tiff, uint32_t(X), uint32_t(First), 0, Sample);
            const tmsize_t Got = TIFFReadEncodedTile(S.Tiff, Tile, S.Scratch.data(), tmsize_t(S.Scratch.size()));
            if (Got < 0 || size_t(Got) < TileRow * size_t(Rows)) S.Fail();
            const size_t Offset = size_t(X) * PixelBits / 8;
            const size_t Count = std::min(TileRow, S.PlaneStride - Offset);
            for (int R = 0; R < Rows; ++R)
                std::memcpy(S.Planes[P].data() + size_t(R) * S.PlaneStride + Offset,
                            S.Scratch.data() + size_t(R) * TileRow, Count);
        }
    }
}

void ReadBand(TState& S, int First) {
    const int Rows = std::min(S.Layout.BandHeight, S.Layout.Height - First);
    S.Reason.clear();
    if (S.Layout.Bands == TTiffBands::Tiles)
        ReadTileRow(S, First, Rows);
    else
        ReadStripPlanes(S, First, Rows);
    S.BandFirst = First;
    S.BandRows = Rows;
}

// Row Y, which comes right after the last row decoded, into Out.
void DecodeRow(TState& S, int Y, uint8_t* Out) {
    const TTiffLayout& L = S.Layout;
    if (L.Bands == TTiffBands::Scanlines) {
        S.Reason.clear();
        if (TIFFReadScanline(S.Tiff, S.Scratch.data(), uint32_t(Y), 0) < 0) S.Fail();
        ConvertTiffRow(L, S.Scratch.data(), Out);
        return;
    }
    if (S.BandRows == 0 || Y >= S.BandFirst + S.BandRows) ReadBand(S, Y);
    const size_t At = size_t(Y - S.BandFirst) * S.PlaneStride;
    if (!L.Planar) {
        ConvertTiffRow(L, S.Planes[0].data() + At, Out);
        return;
    }
    // One byte a sample: interleaved in the order the conversion reads them.
    const size_t Step = S.Planes.size();
    for (size_t P = 0; P < Step; ++P) {
        const uint8_t* In = S.Planes[P].data() + At;
        uint8_t* Dst = S.Row.data() + P;
        for (int X = 0; X < L.Width; ++X, Dst += Step) *Dst = In[X];
    }
    ConvertTiffRow(L, S.Row.data(), Out);
}

}  // namespace

void TTiffRowReader::ReadRows(int FirstRow, int Count, const TTiffRowTarget& Target) {
    TState& S = *FState;
    if (FirstRow < S.Next || Count < 0 || Count > S.Layout.Height - FirstRow)
        throw std::logic_error("TIFF rows are read once, from the top");
    if (S.Broken) S.Fail();
    for (int Y = S.Next; Y < FirstRow + Count; ++Y) {
        uint8_t* Out;
        if (Y >= FirstRow) {
            Out = Target(Y);
        } else {
            S.Dropped.resize(size_t(S.Layout.Width) * 3);
            Out = S.Dropped.data();
        }
        try {
            DecodeRow(S, Y, Out);
        } catch (...) {
            S.Broken = true;
            throw;
        }
        S.Next = Y + 1;
    }
}

}  // namespace q
