// GIF speed against the independent tools, in one run each: decoding against giflib on the
// same files, and writing GIF tiles of a photograph cut 10 x 10 against ImageMagick's convert.
//
// Build and run with bench/gif_bench.sh (it builds the core first); prints the figures.
#include <gif_lib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/TileWriters.h"
#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Stream.h"

using namespace q;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

struct TMemoryReader {
    const std::vector<uint8_t>* Bytes;
    size_t Pos = 0;
};

int ReadMemory(GifFileType* File, GifByteType* Out, int Count) {
    auto* R = static_cast<TMemoryReader*>(File->UserData);
    size_t N = std::min<size_t>(size_t(Count), R->Bytes->size() - R->Pos);
    std::memcpy(Out, R->Bytes->data() + R->Pos, N);
    R->Pos += N;
    return int(N);
}

void GiflibDecode(const std::vector<uint8_t>& Bytes) {
    TMemoryReader R{&Bytes};
    int Error = 0;
    GifFileType* File = DGifOpen(&R, ReadMemory, &Error);
    if (!File || DGifSlurp(File) != GIF_OK) {
        std::fprintf(stderr, "giflib refused the file\n");
        std::exit(1);
    }
    DGifCloseFile(File, &Error);
}

void OurDecode(const std::vector<uint8_t>& Bytes) {
    TMemoryStream Stream(Bytes);
    TGIFImage Image;
    Image.LoadFromStream(Stream);
}

std::vector<uint8_t> ReadFile(const std::string& Name) {
    TMemoryStream M;
    M.LoadFromFile(Name);
    return M.Bytes();
}

void CompareDecoding(const char* Label, const std::vector<uint8_t>& Bytes, int Rounds) {
    // Alternate the two decoders so that both see the same cache and clock conditions.
    double Ours = 0, Theirs = 0;
    for (int I = 0; I < Rounds; ++I) {
        auto T = Clock::now();
        OurDecode(Bytes);
        Ours += Seconds(T);
        T = Clock::now();
        GiflibDecode(Bytes);
        Theirs += Seconds(T);
    }
    std::printf("decode %-34s ours %7.2f ms  giflib %7.2f ms  giflib/ours %.2f\n", Label, 1000 * Ours / Rounds,
                1000 * Theirs / Rounds, Theirs / Ours);
}

}  // namespace

int main(int Argc, char** Argv) {
    const std::string Dir = Argc > 1 ? Argv[1] : "/tmp/gif_bench";
    const std::string Photo = Dir + "/photo.bmp";
    std::system(("mkdir -p " + Dir + "/tiles").c_str());
    // A photograph-like picture: a plasma fractal with a fixed seed.
    if (std::system(("convert -seed 7 -size 2000x1500 plasma:fractal -blur 0x1 " + Photo).c_str()) != 0) return 1;
    TBitmap Picture;
    Picture.LoadFromFile(Photo);
    Picture.SetPixelFormat(pf24bit);

    // Decoding: the photograph written as GIF by us and by ImageMagick, and an interlaced one.
    TGIFImage Whole;
    Whole.SetReductionMethod(crOctree);
    Whole.SetDitherKind(dkFloydSteinberg);
    Whole.Assign(Picture);
    Whole.SaveToFile(Dir + "/ours.gif");
    std::system(("convert " + Photo + " -dither FloydSteinberg -colors 256 " + Dir + "/im.gif").c_str());
    std::system(("convert " + Photo + " -colors 64 -interlace GIF " + Dir + "/im_interlaced.gif").c_str());
    CompareDecoding("2000x1500 written by us", ReadFile(Dir + "/ours.gif"), 10);
    CompareDecoding("2000x1500 written by ImageMagick", ReadFile(Dir + "/im.gif"), 10);
    CompareDecoding("2000x1500 interlaced, 64 colours", ReadFile(Dir + "/im_interlaced.gif"), 10);

    // Tiles: 10 x 10 tiles of 200 x 150, each reduced, dithered and compressed.
    const int Cols = 10, Rows = 10, TW = Picture.Width() / Cols, TH = Picture.Height() / Rows;
    std::vector<std::string> Names;
    TBitmap Tile(TW, TH, pf24bit);
    for (int R = 0; R < Rows; ++R)
        for (int C = 0; C < Cols; ++C) {
            for (int Y = 0; Y < TH; ++Y)
                std::memcpy(Tile.ScanLine(Y), Picture.ScanLine(R * TH + Y) + 3 * C * TW, size_t(3 * TW));
            std::string Name = Dir + "/tiles/tile_" + std::to_string(R) + "_" + std::to_string(C);
            Tile.SaveToFile(Name + ".bmp");
            Names.push_back(Name);
        }
    auto T = Clock::now();
    for (const std::string& Name : Names) {
        TBitmap B;
        B.LoadFromFile(Name + ".bmp");
        TFileStream Out(Name + "_ours.gif", fmCreate);
        GetTileWriters().Find("gif")->Write(B, TTileWriterOptions(), Out);
        Out.Close();
    }
    const double Ours = Seconds(T);
    T = Clock::now();
    for (const std::string& Name : Names)
        std::system(("convert " + Name + ".bmp -dither FloydSteinberg -colors 256 " + Name + "_im.gif").c_str());
    const double Theirs = Seconds(T);
    std::printf("tiles  100 of %dx%d (load BMP, write GIF)  ours %7.1f ms  convert %7.1f ms  convert/ours %.1f\n", TW,
                TH, 1000 * Ours, 1000 * Theirs, Theirs / Ours);
    return 0;
}
