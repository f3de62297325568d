// Test tool: opens a picture as the program does (drawn at 0,0 into a white 24-bit working image)
// and writes the result as binary PPM, for comparison with independent decoders.
#include <cstdio>
#include <string>

#include "platform/Text.h"
#include "tiles/WorkingImage.h"

int main(int Argc, char** Argv) {
    q::SetupLanguage();
    if (Argc != 3) {
        std::fprintf(stderr, "usage: quadrillette-decode PICTURE OUT.ppm\n");
        return 2;
    }
    try {
        const std::unique_ptr<q::TBitmap> Loaded = q::LoadWorkingImage(Argv[1]);
        const q::TBitmap& Working = *Loaded;
        std::FILE* Out = std::fopen(Argv[2], "wb");
        if (!Out) return 1;
        std::fprintf(Out, "P6\n%d %d\n255\n", Working.Width(), Working.Height());
        for (int Y = 0; Y < Working.Height(); ++Y) {
            const uint8_t* Row = Working.ScanLine(Y);
            for (int X = 0; X < Working.Width(); ++X) {
                const uint8_t Rgb[3] = {Row[3 * X + 2], Row[3 * X + 1], Row[3 * X]};
                std::fwrite(Rgb, 1, 3, Out);
            }
        }
        std::fclose(Out);
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
}
