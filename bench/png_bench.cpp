// PNG throughput against libpng on the same pictures: decoding the same files (Sub-only and
// adaptively filtered), and encoding the same pixels at level 9 with the Sub filter.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Stream.h"
#include "png/PngImage.h"

using namespace q;
using Bytes = std::vector<uint8_t>;

namespace {

struct TPicture {
    std::string Name;
    std::unique_ptr<TBitmap> Bitmap;  // pf24bit or pf8bit
};

uint32_t Next(uint32_t& S) {
    S = S * 1103515245u + 12345u;
    return S >> 16;
}

// Smooth shapes with grain, like a photograph.
TPicture Photograph(int W, int H) {
    auto B = std::make_unique<TBitmap>(W, H, pf24bit);
    uint32_t S = 1;
    for (int Y = 0; Y < H; ++Y) {
        uint8_t* Row = B->ScanLine(Y);
        for (int X = 0; X < W; ++X) {
            const double V = std::sin(X * 0.004) * std::cos(Y * 0.006) + std::sin((X + Y) * 0.0021);
            const int Grain = int(Next(S) % 9) - 4;
            Row[3 * X] = uint8_t(std::clamp(int(120 + 60 * V) + Grain, 0, 255));
            Row[3 * X + 1] = uint8_t(std::clamp(int(110 + 70 * std::sin(V + X * 0.001)) + Grain, 0, 255));
            Row[3 * X + 2] = uint8_t(std::clamp(int(130 + 80 * std::cos(V * 1.3 - Y * 0.0007)) + Grain, 0, 255));
        }
    }
    return {"photograph " + std::to_string(W) + "x" + std::to_string(H), std::move(B)};
}

// Flat panels, borders and lines of text-like marks, like a screenshot.
TPicture Screenshot(int W, int H) {
    auto B = std::make_unique<TBitmap>(W, H, pf24bit);
    uint32_t S = 7;
    for (int Y = 0; Y < H; ++Y) {
        uint8_t* Row = B->ScanLine(Y);
        for (int X = 0; X < W; ++X) {
            uint8_t R = 240, G = 240, Bl = 240;
            if (Y < 30) R = 40, G = 60, Bl = 110;
            else if (X < 250) R = 225, G = 228, Bl = 235;
            if (X % 400 == 0 || Y % 300 == 0) R = G = Bl = 160;
            const bool TextLine = Y > 40 && (Y % 18) < 11 && X > 270 && X < W - 40;
            if (TextLine && (Next(S) % 5 == 0)) R = G = Bl = 20;
            Row[3 * X] = Bl;
            Row[3 * X + 1] = G;
            Row[3 * X + 2] = R;
        }
    }
    return {"screenshot " + std::to_string(W) + "x" + std::to_string(H), std::move(B)};
}

TPicture PalettePicture(int W, int H) {
    auto B = std::make_unique<TBitmap>(W, H, pf8bit);
    uint32_t S = 3;
    for (int Y = 0; Y < H; ++Y) {
        uint8_t* Row = B->ScanLine(Y);
        for (int X = 0; X < W; ++X) Row[X] = uint8_t(((X / 16) * 7 + (Y / 16) * 3 + (Next(S) % 4 == 0)) % 216);
    }
    return {"palette " + std::to_string(W) + "x" + std::to_string(H), std::move(B)};
}

void WriteToVector(png_structp Png, png_bytep Data, png_size_t Length) {
    auto* Out = static_cast<Bytes*>(png_get_io_ptr(Png));
    Out->insert(Out->end(), Data, Data + Length);
}

Bytes LibpngEncode(const TBitmap& B, int Filters = PNG_FILTER_SUB, bool Interlaced = false) {
    Bytes Out;
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    if (setjmp(png_jmpbuf(Png))) {
        png_destroy_write_struct(&Png, &Info);
        return Bytes();
    }
    png_set_write_fn(Png, &Out, WriteToVector, nullptr);
    png_set_compression_level(Png, 9);
    png_set_filter(Png, 0, Filters);
    const bool Paletted = B.PixelFormat() == pf8bit;
    png_set_IHDR(Png, Info, B.Width(), B.Height(), 8, Paletted ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> Palette;
    if (Paletted) {
        for (const TRGBQuad& Q : B.ColorTable()) Palette.push_back(png_color{Q.rgbRed, Q.rgbGreen, Q.rgbBlue});
        png_set_PLTE(Png, Info, Palette.data(), int(Palette.size()));
    }
    png_write_info(Png, Info);
    if (!Paletted) png_set_bgr(Png);
    const int Passes = png_set_interlace_handling(Png);
    for (int Pass = 0; Pass < Passes; ++Pass)
        for (int Y = 0; Y < B.Height(); ++Y) png_write_row(Png, const_cast<uint8_t*>(B.ScanLine(Y)));
    png_write_end(Png, Info);
    png_destroy_write_struct(&Png, &Info);
    return Out;
}

struct TReader {
    const Bytes* Data;
    size_t Pos;
};

void ReadFromVector(png_structp Png, png_bytep Out, png_size_t Length) {
    auto* R = static_cast<TReader*>(png_get_io_ptr(Png));
    if (R->Pos + Length > R->Data->size()) png_error(Png, "short");
    std::memcpy(Out, R->Data->data() + R->Pos, Length);
    R->Pos += Length;
}

// libpng decodes into its native layout, one buffer for the whole picture (as our raster is).
size_t LibpngDecode(const Bytes& File, Bytes& Pixels) {
    TReader R{&File, 0};
    png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    if (setjmp(png_jmpbuf(Png))) {
        png_destroy_read_struct(&Png, &Info, nullptr);
        return 0;
    }
    png_set_read_fn(Png, &R, ReadFromVector);
    png_read_info(Png, Info);
    const int Passes = png_set_interlace_handling(Png);
    png_read_update_info(Png, Info);
    const size_t RowBytes = png_get_rowbytes(Png, Info);
    const uint32_t H = png_get_image_height(Png, Info);
    Pixels.resize(RowBytes * H);
    for (int Pass = 0; Pass < Passes; ++Pass)
        for (uint32_t Y = 0; Y < H; ++Y) png_read_row(Png, Pixels.data() + RowBytes * Y, nullptr);
    png_read_end(Png, nullptr);
    png_destroy_read_struct(&Png, &Info, nullptr);
    return Pixels.size();
}

double BestSeconds(int Runs, const std::function<void()>& Work) {
    double Best = 1e9;
    for (int I = 0; I < Runs; ++I) {
        const auto T0 = std::chrono::steady_clock::now();
        Work();
        Best = std::min(Best, std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count());
    }
    return Best;
}

double DecodeOurs(const Bytes& File, int Runs) {
    TMemoryStream Stream(File);
    return BestSeconds(Runs, [&] {
        Stream.SetPosition(0);
        TPNGObject Png;
        Png.LoadFromStream(Stream);
    });
}

double DecodeLibpng(const Bytes& File, int Runs) {
    Bytes Sink;
    return BestSeconds(Runs, [&] { LibpngDecode(File, Sink); });
}

}  // namespace

int main(int Argc, char** Argv) {
    const int Runs = Argc > 1 ? std::atoi(Argv[1]) : 3;
    std::vector<TPicture> Pictures;
    Pictures.push_back(Photograph(3000, 2000));
    Pictures.push_back(Screenshot(1920, 1080));
    Pictures.push_back(PalettePicture(1600, 1200));
    std::printf("Megapixels per second, best of %d runs; ratio = our speed / libpng's (above 1: we are faster).\n", Runs);
    std::printf("%-24s %-18s %9s %9s %6s\n", "picture", "operation", "ours", "libpng", "ratio");
    auto Row = [](const std::string& Picture, const char* Operation, double Mpx, double Ours, double Lib) {
        std::printf("%-24s %-18s %9.1f %9.1f %6.2f\n", Picture.c_str(), Operation, Mpx / Ours, Mpx / Lib, Lib / Ours);
    };
    for (const TPicture& P : Pictures) {
        const double Mpx = double(P.Bitmap->Width()) * P.Bitmap->Height() / 1e6;
        const Bytes SubFile = LibpngEncode(*P.Bitmap);
        const Bytes MixedFile = LibpngEncode(*P.Bitmap, PNG_ALL_FILTERS);
        Row(P.Name, "decode (Sub)", Mpx, DecodeOurs(SubFile, Runs), DecodeLibpng(SubFile, Runs));
        Row(P.Name, "decode (adaptive)", Mpx, DecodeOurs(MixedFile, Runs), DecodeLibpng(MixedFile, Runs));
        const Bytes InterlacedFile = LibpngEncode(*P.Bitmap, PNG_ALL_FILTERS, true);
        Row(P.Name, "decode (Adam7)", Mpx, DecodeOurs(InterlacedFile, Runs), DecodeLibpng(InterlacedFile, Runs));
        Bytes Sink;
        const double EncLib = BestSeconds(Runs, [&] { Sink = LibpngEncode(*P.Bitmap); });
        const double EncOurs = BestSeconds(Runs, [&] {
            TPNGObject Png;
            Png.Assign(*P.Bitmap);
            Png.SetDeflateLevel(9);
            TMemoryStream Out;
            Png.SaveToStream(Out);
        });
        Row(P.Name, "encode (9, Sub)", Mpx, EncOurs, EncLib);
    }
    return 0;
}
