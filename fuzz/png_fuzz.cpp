// Fuzz target for the PNG reader: any bytes are loaded, drawn onto a white working image and
// written back; only the codec's own exceptions may come out.
// Build: clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. fuzz/png_fuzz.cpp
//        platform/*.cpp formats/*.cpp png/*.cpp tiles/*.cpp -lz -ljpeg -o png_fuzz
#include <cstring>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "png/PngImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    q::TMemoryStream Stream(std::vector<uint8_t>(Data, Data + Size));
    q::TPNGObject Png;
    try {
        Png.LoadFromStream(Stream);
    } catch (const q::Exception&) {
    }
    // A picture that read only in part is still drawn and written, as a failed load leaves it;
    // large ones are left out to keep runs fast.
    if (int64_t(Png.Width()) * Png.Height() > (1 << 20)) return 0;
    try {
        if (Png.Width() > 0 && Png.Height() > 0) {
            q::TBitmap Work(Png.Width(), Png.Height(), q::pf24bit);
            std::memset(Work.Bits_(), 0xFF, Work.Stride() * size_t(Work.Height()));
            Work.Canvas().Draw(0, 0, &Png);
            Work.Canvas().StretchDraw(q::Rect(0, 0, 7, 5), &Png);
        }
        q::TMemoryStream Out;
        Png.SaveToStream(Out);
    } catch (const q::Exception&) {
    }
    return 0;
}
