// Writing JPEG files through libjpeg: the rows of a 24-bit bitmap, top row first, into a baseline
// file at the chosen quality with libjpeg's default parameters.
#include <cstring>
#include <vector>

#include "formats/Jpeg.h"
#include "formats/JpegLib.h"

namespace q {

namespace {

struct TSetup {
    j_compress_ptr Cinfo;
    int Quality;
    bool Grayscale;
    bool Progressive;
};

void SetupStep(void* C) {
    auto* S = static_cast<TSetup*>(C);
    jpeg_set_defaults(S->Cinfo);
    jpeg_set_quality(S->Cinfo, S->Quality, TRUE);
    if (S->Grayscale) jpeg_set_colorspace(S->Cinfo, JCS_GRAYSCALE);
    if (S->Progressive) jpeg_simple_progression(S->Cinfo);
    jpeg_start_compress(S->Cinfo, TRUE);
}

struct TRowWrite {
    j_compress_ptr Cinfo;
    JSAMPROW Row;
};

void WriteRowStep(void* C) {
    auto* W = static_cast<TRowWrite*>(C);
    jpeg_write_scanlines(W->Cinfo, &W->Row, 1);
}

void FinishStep(void* C) { jpeg_finish_compress(static_cast<j_compress_ptr>(C)); }

}  // namespace

std::vector<uint8_t> EncodeJpeg(const TBitmap& Bitmap24, const TJPEGEncodeSettings& Settings) {
    const int Width = Bitmap24.Width();
    const int Height = Bitmap24.Height();
    if (Width <= 0 || Height <= 0) return {};

    TJpegCompressor C;
    C.Cinfo.image_width = JDIMENSION(Width);
    C.Cinfo.image_height = JDIMENSION(Height);
    C.Cinfo.input_components = 3;
#ifdef JCS_EXTENSIONS
    // libjpeg reads the bitmap's blue-green-red rows as they are.
    C.Cinfo.in_color_space = JCS_EXT_BGR;
#else
    C.Cinfo.in_color_space = JCS_RGB;
#endif
    TSetup Setup{&C.Cinfo, Settings.Quality, Settings.Grayscale, Settings.ProgressiveEncoding};
    C.Run(SetupStep, &Setup);

    std::vector<uint8_t> Row(C.Cinfo.in_color_space == JCS_RGB ? size_t(Width) * 3 : 0);
    TRowWrite Write{&C.Cinfo, Row.data()};
    TJpegRowPacer Pacer(Settings.OnProgress, unsigned(Height));
    for (int Y = 0; Y < Height; ++Y) {
        Pacer.RowsDone(unsigned(Y));
        const uint8_t* Src = Bitmap24.ScanLine(Y);
        if (Row.empty()) {
            // libjpeg only reads the rows it is given.
            Write.Row = const_cast<uint8_t*>(Src);
        } else {
            // Bitmaps hold blue, green, red; this libjpeg takes red, green, blue.
            for (int X = 0; X < Width; ++X) {
                Row[3 * X] = Src[3 * X + 2];
                Row[3 * X + 1] = Src[3 * X + 1];
                Row[3 * X + 2] = Src[3 * X];
            }
        }
        C.Run(WriteRowStep, &Write);
    }
    C.Run(FinishStep);
    return std::vector<uint8_t>(C.Output(), C.Output() + C.OutputLength());
}

}  // namespace q
