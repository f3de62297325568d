// Helpers of the PNG tests: PNG files written and read by libpng (the independent oracle), chunk
// records built by hand for broken files, and our decoder drawn onto a white working image.
#pragma once

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Stream.h"
#include "png/PngImage.h"

namespace pngtest {

using Bytes = std::vector<uint8_t>;

// A picture as libpng is asked to write it: raw PNG rows (packed samples, 16-bit big-endian).
struct TFixture {
    uint32_t Width = 1, Height = 1;
    int ColorType = PNG_COLOR_TYPE_RGB;
    int BitDepth = 8;
    bool Interlaced = false;
    std::vector<Bytes> Rows;
    std::vector<png_color> Palette;
    Bytes PaletteAlpha;             // tRNS of a palette picture
    bool HasKey = false;            // tRNS of a grey or RGB picture
    png_color_16 Key{};
    size_t IdatSize = 8192;         // libpng's compression buffer: the size of its IDAT chunks
    double Gamma = 0;               // gAMA when not 0
};

inline int Channels(int ColorType) {
    switch (ColorType) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

inline size_t RawRowBytes(const TFixture& F) {
    return (size_t(F.Width) * Channels(F.ColorType) * F.BitDepth + 7) / 8;
}

// Deterministic pixel rows with some structure (gradients and noise) so that all filters get used.
inline void FillRows(TFixture& F, uint32_t Seed) {
    F.Rows.assign(F.Height, Bytes(RawRowBytes(F)));
    uint32_t State = Seed * 2654435761u + 1;
    for (uint32_t Y = 0; Y < F.Height; ++Y)
        for (size_t I = 0; I < F.Rows[Y].size(); ++I) {
            State = State * 1103515245u + 12345u;
            const uint8_t Noise = uint8_t(State >> 16);
            F.Rows[Y][I] = (I + Y) % 3 == 0 ? Noise : uint8_t(I * 7 + Y * 13);
        }
    if (F.ColorType == PNG_COLOR_TYPE_PALETTE) {
        // Indices must stay inside the palette.
        const int Max = int(F.Palette.size());
        for (auto& Row : F.Rows)
            for (uint32_t X = 0; X < F.Width; ++X) {
                const int Per = 8 / F.BitDepth;
                const int Shift = 8 - F.BitDepth * (1 + int(X % Per));
                uint8_t& B = Row[X / Per];
                const int Index = ((B >> Shift) & ((1 << F.BitDepth) - 1)) % Max;
                B = uint8_t((B & ~(((1 << F.BitDepth) - 1) << Shift)) | (Index << Shift));
            }
    }
}

inline void WriteToVector(png_structp Png, png_bytep Data, png_size_t Length) {
    auto* Out = static_cast<Bytes*>(png_get_io_ptr(Png));
    Out->insert(Out->end(), Data, Data + Length);
}

inline Bytes WriteWithLibpng(const TFixture& F) {
    Bytes Out;
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    std::vector<png_bytep> RowPointers;
    for (const auto& R : F.Rows) RowPointers.push_back(const_cast<png_bytep>(R.data()));
    if (setjmp(png_jmpbuf(Png))) {
        png_destroy_write_struct(&Png, &Info);
        return Bytes();
    }
    png_set_write_fn(Png, &Out, WriteToVector, nullptr);
    png_set_compression_buffer_size(Png, F.IdatSize);
    png_set_filter(Png, 0, PNG_ALL_FILTERS);
    png_set_IHDR(Png, Info, F.Width, F.Height, F.BitDepth, F.ColorType,
                 F.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!F.Palette.empty()) png_set_PLTE(Png, Info, F.Palette.data(), int(F.Palette.size()));
    if (!F.PaletteAlpha.empty())
        png_set_tRNS(Png, Info, const_cast<png_bytep>(F.PaletteAlpha.data()), int(F.PaletteAlpha.size()), nullptr);
    if (F.HasKey) png_set_tRNS(Png, Info, nullptr, 0, const_cast<png_color_16p>(&F.Key));
    if (F.Gamma > 0) png_set_gAMA(Png, Info, F.Gamma);
    png_write_info(Png, Info);
    if (F.Interlaced) png_set_interlace_handling(Png);
    png_write_image(Png, RowPointers.data());
    png_write_end(Png, Info);
    png_destroy_write_struct(&Png, &Info);
    return Out;
}

struct TReadState {
    const Bytes* Data;
    size_t Pos;
};

inline void ReadFromVector(png_structp Png, png_bytep Out, png_size_t Length) {
    auto* S = static_cast<TReadState*>(png_get_io_ptr(Png));
    if (S->Pos + Length > S->Data->size()) png_error(Png, "read past end");
    std::memcpy(Out, S->Data->data() + S->Pos, Length);
    S->Pos += Length;
}

// libpng's decoding as 8-bit RGBA (palette and grey expanded, key colours turned into alpha 0,
// 16-bit samples cut to their high byte); empty when libpng refuses the file.
struct TRgba {
    uint32_t Width = 0, Height = 0;
    Bytes Pixels;  // top row first
};

inline TRgba ReadWithLibpng(const Bytes& File) {
    TRgba Out;
    TReadState State{&File, 0};
    png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    std::vector<png_bytep> RowPointers;
    if (setjmp(png_jmpbuf(Png))) {
        png_destroy_read_struct(&Png, &Info, nullptr);
        return TRgba();
    }
    png_set_read_fn(Png, &State, ReadFromVector);
    png_read_info(Png, Info);
    png_set_expand(Png);
    png_set_strip_16(Png);
    png_set_gray_to_rgb(Png);
    png_set_add_alpha(Png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(Png);
    png_read_update_info(Png, Info);
    Out.Width = png_get_image_width(Png, Info);
    Out.Height = png_get_image_height(Png, Info);
    Out.Pixels.assign(size_t(Out.Width) * Out.Height * 4, 0);
    for (uint32_t Y = 0; Y < Out.Height; ++Y) RowPointers.push_back(Out.Pixels.data() + size_t(Y) * Out.Width * 4);
    png_read_image(Png, RowPointers.data());
    png_read_end(Png, nullptr);
    png_destroy_read_struct(&Png, &Info, nullptr);
    return Out;
}

// libpng's pixels blended onto white with the program's formula, as 0xRRGGBB per pixel.
inline std::vector<uint32_t> OverWhite(const TRgba& Image) {
    std::vector<uint32_t> Out(size_t(Image.Width) * Image.Height);
    for (size_t I = 0; I < Out.size(); ++I) {
        const uint8_t* P = &Image.Pixels[4 * I];
        const unsigned A = P[3];
        uint32_t C = 0;
        for (int K = 0; K < 3; ++K) C = (C << 8) | ((P[K] * A + (255 - A) * 255 + 255) >> 8);
        Out[I] = C;
    }
    return Out;
}

// Our picture drawn at (0, 0) onto a white 24-bit image of its size, as 0xRRGGBB per pixel.
inline std::vector<uint32_t> DrawnOverWhite(q::TPNGObject& Png) {
    q::TBitmap Work(Png.Width(), Png.Height(), q::pf24bit);
    std::memset(Work.Bits_(), 0xFF, Work.Stride() * size_t(Work.Height()));
    Work.Canvas().Draw(0, 0, &Png);
    std::vector<uint32_t> Out;
    for (int Y = 0; Y < Work.Height(); ++Y) {
        const uint8_t* Row = Work.ScanLine(Y);
        for (int X = 0; X < Work.Width(); ++X)
            Out.push_back((uint32_t(Row[3 * X + 2]) << 16) | (uint32_t(Row[3 * X + 1]) << 8) | Row[3 * X]);
    }
    return Out;
}

inline void LoadPng(q::TPNGObject& Png, const Bytes& File) {
    q::TMemoryStream Stream(File);
    Png.LoadFromStream(Stream);
}

inline Bytes SavePng(q::TPNGObject& Png) {
    q::TMemoryStream Stream;
    Png.SaveToStream(Stream);
    return Stream.Bytes();
}

inline void PutU32(Bytes& B, uint32_t V) {
    for (int S = 24; S >= 0; S -= 8) B.push_back(uint8_t(V >> S));
}

// One chunk record: length, type, data and the CRC (zlib's CRC-32 is the PNG one).
inline Bytes Chunk(const std::string& Type, const Bytes& Data) {
    Bytes B(12 + Data.size());
    const uint32_t Length = uint32_t(Data.size());
    for (int I = 0; I < 4; ++I) B[I] = uint8_t(Length >> (24 - 8 * I));
    std::memcpy(&B[4], Type.data(), 4);
    if (!Data.empty()) std::memcpy(&B[8], Data.data(), Data.size());
    const uint32_t Crc = uint32_t(crc32(0, &B[4], uInt(4 + Data.size())));
    for (int I = 0; I < 4; ++I) B[8 + Data.size() + I] = uint8_t(Crc >> (24 - 8 * I));
    return B;
}

inline Bytes IhdrData(uint32_t W, uint32_t H, uint8_t Depth, uint8_t ColorType, uint8_t Compression = 0,
                      uint8_t Filter = 0, uint8_t Interlace = 0) {
    Bytes B;
    PutU32(B, W);
    PutU32(B, H);
    B.insert(B.end(), {Depth, ColorType, Compression, Filter, Interlace});
    return B;
}

inline Bytes Compress(const Bytes& Raw, int Level = 9) {
    uLongf Size = compressBound(uLong(Raw.size()));
    Bytes Out(Size);
    compress2(Out.data(), &Size, Raw.data(), uLong(Raw.size()), Level);
    Out.resize(Size);
    return Out;
}

inline Bytes Inflate(const Bytes& Data) {
    z_stream Z{};
    inflateInit(&Z);
    Bytes Out;
    uint8_t Buffer[65536];
    Z.next_in = const_cast<Bytef*>(Data.data());
    Z.avail_in = uInt(Data.size());
    int R;
    do {
        Z.next_out = Buffer;
        Z.avail_out = sizeof Buffer;
        R = inflate(&Z, Z_NO_FLUSH);
        Out.insert(Out.end(), Buffer, Buffer + (sizeof Buffer - Z.avail_out));
    } while (R == Z_OK);
    inflateEnd(&Z);
    return Out;
}

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const auto& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
    return Out;
}

inline Bytes Signature() { return Bytes(q::PngSignature, q::PngSignature + 8); }

// A file made of the signature and the given chunks.
inline Bytes PngFile(std::initializer_list<Bytes> Chunks) {
    Bytes Out = Signature();
    for (const auto& C : Chunks) Out.insert(Out.end(), C.begin(), C.end());
    return Out;
}

struct TRecord {
    std::string Type;
    Bytes Data;
};

// The chunk records of a file (stops at the first record that does not fit).
inline std::vector<TRecord> Records(const Bytes& File) {
    std::vector<TRecord> Out;
    size_t Pos = 8;
    while (Pos + 12 <= File.size()) {
        const uint32_t Length = (uint32_t(File[Pos]) << 24) | (uint32_t(File[Pos + 1]) << 16) |
                                (uint32_t(File[Pos + 2]) << 8) | File[Pos + 3];
        if (Pos + 12 + Length > File.size()) break;
        Out.push_back(TRecord{std::string(File.begin() + Pos + 4, File.begin() + Pos + 8),
                              Bytes(File.begin() + Pos + 8, File.begin() + Pos + 8 + Length)});
        Pos += 12 + Length;
    }
    return Out;
}

inline Bytes ImageData(const Bytes& File) {
    Bytes Out;
    for (const auto& R : Records(File))
        if (R.Type == "IDAT") Out.insert(Out.end(), R.Data.begin(), R.Data.end());
    return Out;
}

}  // namespace pngtest
