// Each stage of the tile job on its own, on one 600 x 400 tile of a photograph-like picture:
// JPEG decode into the working image, BMP write, JPEG encode, octree, ditherer, LZW, PNG.
// Run: build/bench/stages_bench (Google Benchmark options apply, e.g. --benchmark_filter=Gif).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "formats/TileWriters.h"
#include "gif/GIFDither.h"
#include "gif/GIFImage.h"
#include "gif/GIFQuantizer.h"
#include "jpeg/Jpeg.h"
#include "platform/Canvas.h"
#include "platform/Stream.h"
#include "png/PngImage.h"
#include "tiles/Export.h"
#include "tiles/WorkingImage.h"

using namespace q;

namespace {

// Smooth shading with grain, like a photograph: the quantizer and the filters meet many colours.
TBitmap Photo(int W, int H) {
    TBitmap B(W, H, pf24bit);
    uint32_t Seed = 7;
    for (int Y = 0; Y < H; ++Y) {
        uint8_t* Row = B.ScanLine(Y);
        for (int X = 0; X < W; ++X) {
            Seed = Seed * 1664525u + 1013904223u;
            const int Grain = int(Seed >> 28) - 8;
            Row[3 * X] = uint8_t(std::clamp(X * 255 / W + Grain, 0, 255));
            Row[3 * X + 1] = uint8_t(std::clamp((X + Y) * 255 / (W + H) + Grain, 0, 255));
            Row[3 * X + 2] = uint8_t(std::clamp(128 + (Y * 97 / H) - (X * 31 / W) + Grain, 0, 255));
        }
    }
    return B;
}

TBitmap& Tile() {
    static TBitmap T = Photo(600, 400);
    return T;
}

TBitmap Copy(const TBitmap& Source) {
    TBitmap B(Source.Width(), Source.Height(), pf24bit);
    StretchBlt(B, Rect(0, 0, B.Width(), B.Height()), Source, Rect(0, 0, B.Width(), B.Height()), cmSrcCopy);
    return B;
}

void JpegDecodeIntoWorkingImage(benchmark::State& State) {
    const std::string File = std::filesystem::temp_directory_path() / ("stages-" + std::to_string(::getpid()) + ".jpg");
    {
        TJPEGEncodeSettings Settings;
        Settings.Quality = 90;
        const auto Bytes = EncodeJpeg(Photo(1920, 1080), Settings);
        TFileStream Out(File, fmCreate);
        Out.WriteBuffer(Bytes.data(), Bytes.size());
        Out.Close();
    }
    for (auto _ : State) benchmark::DoNotOptimize(LoadWorkingImage(File));
    std::remove(File.c_str());
    State.SetItemsProcessed(State.iterations() * 1920 * 1080);
}

void Cut(benchmark::State& State) {
    static const TBitmap Working = Photo(1920, 1080);
    TBitmap T(192, 108, pf24bit);
    for (auto _ : State) {
        for (int R = 0; R < 10; ++R)
            for (int C = 0; C < 10; ++C)
                StretchBlt(T, Rect(0, 0, 1920, 1080), Working, Bounds(C * 192, R * 108, 1920, 1080), cmSrcCopy);
        benchmark::DoNotOptimize(T.Bits_());
    }
}

void EncodeAs(benchmark::State& State, const char* WriterName) {
    const TTileWriter& Writer = *GetTileWriters().Find(WriterName);
    for (auto _ : State) {
        TMemoryStream Out;
        Writer.Write(Tile(), TTileWriterOptions(), Out);
        benchmark::DoNotOptimize(Out.Memory());
    }
    State.SetItemsProcessed(State.iterations() * 600 * 400);
}

void BmpWrite(benchmark::State& State) { EncodeAs(State, "bmp"); }
void JpegEncode(benchmark::State& State) { EncodeAs(State, "jpg"); }
void PngFilterAndDeflate(benchmark::State& State) { EncodeAs(State, "png"); }
void GifWholeTile(benchmark::State& State) { EncodeAs(State, "gif"); }

void GifOctree(benchmark::State& State) {
    for (auto _ : State) {
        TBitmap T = Copy(Tile());
        benchmark::DoNotOptimize(OctreePaletteOfBitmap(T, 256, 8, false));
    }
    State.SetItemsProcessed(State.iterations() * 600 * 400);
}

void GifFloydSteinberg(benchmark::State& State) {
    TBitmap T = Copy(Tile());
    const HPALETTE Palette = OctreePaletteOfBitmap(T, 256, 8, false);
    std::vector<uint8_t> Indices(600);
    for (auto _ : State) {
        TFastColorLookup Lookup(Palette);
        auto Engine = CreateDitherEngine(dkFloydSteinberg, 600, Lookup);
        for (int Y = 0; Y < 400; ++Y) Engine->DitherRow(Tile().ScanLine(Y), Indices.data());
        benchmark::DoNotOptimize(Indices.data());
    }
    State.SetItemsProcessed(State.iterations() * 600 * 400);
}

// The LZW stage alone: an 8-bit tile, already reduced, written as GIF.
void GifLzw(benchmark::State& State) {
    TBitmap T = Copy(Tile());
    const std::unique_ptr<TBitmap> Reduced = ReduceBitmap(T, crOctree, dkFloydSteinberg, nullptr, 8);
    for (auto _ : State) {
        TGIFImage Gif;
        Gif.Assign(*Reduced);
        TMemoryStream Out;
        Gif.SaveToStream(Out);
        benchmark::DoNotOptimize(Out.Memory());
    }
    State.SetItemsProcessed(State.iterations() * 600 * 400);
}

}  // namespace

BENCHMARK(JpegDecodeIntoWorkingImage)->Unit(benchmark::kMillisecond);
BENCHMARK(Cut)->Unit(benchmark::kMillisecond);
BENCHMARK(BmpWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(PngFilterAndDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(GifOctree)->Unit(benchmark::kMillisecond);
BENCHMARK(GifFloydSteinberg)->Unit(benchmark::kMillisecond);
BENCHMARK(GifLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(GifWholeTile)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
