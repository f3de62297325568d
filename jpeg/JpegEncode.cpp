// Writing JPEG files through libjpeg: the rows of a 24-bit bitmap, top row first, into a baseline
// file at the chosen quality with libjpeg's default parameters.
#include <algorithm>
#include <cstring>
#include <vector>

#include "jpeg/Jpeg.h"
#include "jpeg/JpegLib.h"

namespace q {

namespace {

constexpr int IccMarker = JPEG_APP0 + 2;
constexpr size_t IccHeaderSize = sizeof JpegIccId + 2;  // then the part's number and the count
constexpr size_t MaxSegmentData = 65533;
constexpr size_t IccPartSize = MaxSegmentData - IccHeaderSize;
constexpr uint8_t JfifPerInch = 1;
constexpr uint8_t JfifPerCentimetre = 2;

struct TSetup {
    j_compress_ptr Cinfo;
    int Quality;
    bool Grayscale;
    bool Progressive;
    const TPictureMetadata* Metadata;
};

// The profile cut into numbered APP2 segments, as readers put it back together.
void WriteProfile(j_compress_ptr Cinfo, const std::vector<uint8_t>& Profile) {
    const size_t Parts = (Profile.size() + IccPartSize - 1) / IccPartSize;
    for (size_t Part = 0; Part < Parts; ++Part) {
        const size_t First = Part * IccPartSize;
        const size_t Size = std::min(IccPartSize, Profile.size() - First);
        jpeg_write_m_header(Cinfo, IccMarker, unsigned(IccHeaderSize + Size));
        for (char C : JpegIccId) jpeg_write_m_byte(Cinfo, uint8_t(C));
        jpeg_write_m_byte(Cinfo, int(Part + 1));
        jpeg_write_m_byte(Cinfo, int(Parts));
        for (size_t I = First; I < First + Size; ++I) jpeg_write_m_byte(Cinfo, Profile[I]);
    }
}

void SetupStep(void* C) {
    auto* S = static_cast<TSetup*>(C);
    jpeg_set_defaults(S->Cinfo);
    jpeg_set_quality(S->Cinfo, S->Quality, TRUE);
    if (S->Grayscale) jpeg_set_colorspace(S->Cinfo, JCS_GRAYSCALE);
    if (S->Progressive) jpeg_simple_progression(S->Cinfo);
    const TPictureMetadata* M = S->Metadata;
    if (M && M->Resolution.Known()) {
        const TResolution R = M->Resolution.ForJpeg();
        S->Cinfo->density_unit = R.Unit == TResolutionUnit::PerCentimetre ? JfifPerCentimetre : JfifPerInch;
        S->Cinfo->X_density = UINT16(std::min<uint32_t>(R.X, UINT16_MAX));
        S->Cinfo->Y_density = UINT16(std::min<uint32_t>(R.Y, UINT16_MAX));
    }
    jpeg_start_compress(S->Cinfo, TRUE);
    // A profile too large for the segments a file can hold is left out rather than cut short.
    if (M && !M->IccProfile.empty() && M->IccProfile.size() <= MaxJpegProfileSize) WriteProfile(S->Cinfo, M->IccProfile);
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
    TSetup Setup{&C.Cinfo, Settings.Quality, Settings.Grayscale, Settings.ProgressiveEncoding, Settings.Metadata};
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
