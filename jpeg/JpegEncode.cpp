// Writing JPEG files through libjpeg: rows of blue, green, red, top row first, fed as they come
// and compressed into the stream as they arrive, a baseline file at the chosen quality with
// libjpeg's default parameters. Whole bitmaps and tiles go through the same encoder.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "jpeg/Jpeg.h"
#include "jpeg/JpegLib.h"
#include "platform/Stream.h"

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

TJPEGEncodeSettings TileSettings(int Quality, const TPictureMetadata* Metadata) {
    // A tile is written as a fresh image would write it: grey and progressive off, and no
    // quality 0 (it writes the file of quality 1).
    TJPEGEncodeSettings Settings;
    Settings.Quality = uint8_t(std::clamp(Quality, 1, 100));
    Settings.Metadata = Metadata;
    return Settings;
}

}  // namespace

struct TJpegRowEncoder::TState {
    TState(TStream& Stream, int Width, int Height, const TJPEGEncodeSettings& Settings)
        : C(&Stream), Width(Width), Height(Height), OnProgress(Settings.OnProgress), Pacer(OnProgress, unsigned(Height)) {}
    TJpegCompressor C;
    int Width;
    int Height;
    int Next = 0;
    std::vector<uint8_t> Row;  // a row in libjpeg's red, green, blue order, when it takes no other
    TJPEGRowsProgress OnProgress;
    TJpegRowPacer Pacer;
    // libjpeg cannot go on after an error: every later call tells the same.
    std::exception_ptr Failure;

    template <class TStep>
    void Guarded(TStep Step) {
        if (Failure) std::rethrow_exception(Failure);
        try {
            Step();
        } catch (...) {
            Failure = std::current_exception();
            throw;
        }
    }
};

TJpegRowEncoder::TJpegRowEncoder(TStream& Stream, int Width, int Height, int Quality, const TPictureMetadata* Metadata)
    : TJpegRowEncoder(Stream, Width, Height, TileSettings(Quality, Metadata)) {}

TJpegRowEncoder::TJpegRowEncoder(TStream& Stream, int Width, int Height, const TJPEGEncodeSettings& Settings) {
    if (Width <= 0 || Height <= 0) return;  // no file at all
    F = std::make_unique<TState>(Stream, Width, Height, Settings);
    jpeg_compress_struct& Cinfo = F->C.Cinfo;
    Cinfo.image_width = JDIMENSION(Width);
    Cinfo.image_height = JDIMENSION(Height);
    Cinfo.input_components = 3;
#ifdef JCS_EXTENSIONS
    // libjpeg reads the bitmap's blue-green-red rows as they are.
    Cinfo.in_color_space = JCS_EXT_BGR;
#else
    Cinfo.in_color_space = JCS_RGB;
    F->Row.resize(size_t(Width) * 3);
#endif
    TSetup Setup{&Cinfo, Settings.Quality, Settings.Grayscale, Settings.ProgressiveEncoding, Settings.Metadata};
    F->C.Run(SetupStep, &Setup);
}

TJpegRowEncoder::~TJpegRowEncoder() = default;

void TJpegRowEncoder::AddRows(const uint8_t* First, ptrdiff_t Stride, int Count) {
    if (!F) return;
    if (Count < 0 || Count > F->Height - F->Next) throw std::logic_error("JPEG rows past the tile's height");
    F->Guarded([&] {
        TRowWrite Write{&F->C.Cinfo, nullptr};
        for (int I = 0; I < Count; ++I, ++F->Next) {
            F->Pacer.RowsDone(unsigned(F->Next));
            const uint8_t* Src = First + Stride * I;
            if (F->Row.empty()) {
                // libjpeg only reads the rows it is given.
                Write.Row = const_cast<uint8_t*>(Src);
            } else {
                // Bitmaps hold blue, green, red; this libjpeg takes red, green, blue.
                uint8_t* Row = F->Row.data();
                for (int X = 0; X < F->Width; ++X) {
                    Row[3 * X] = Src[3 * X + 2];
                    Row[3 * X + 1] = Src[3 * X + 1];
                    Row[3 * X + 2] = Src[3 * X];
                }
                Write.Row = Row;
            }
            F->C.Run(WriteRowStep, &Write);
        }
    });
}

void TJpegRowEncoder::Finish() {
    if (!F) return;
    F->Guarded([&] { F->C.Run(FinishStep); });
}

std::vector<uint8_t> EncodeJpeg(const TBitmap& Bitmap24, const TJPEGEncodeSettings& Settings) {
    const int Width = Bitmap24.Width();
    const int Height = Bitmap24.Height();
    if (Width <= 0 || Height <= 0) return {};
    TMemoryStream Stream;
    TJpegRowEncoder Encoder(Stream, Width, Height, Settings);
    Encoder.AddRows(Bitmap24.ScanLine(0), -ptrdiff_t(Bitmap24.Stride()), Height);
    Encoder.Finish();
    return Stream.Release();
}

void SaveJpegTile(const TBitmap& Tile, int Quality, TStream& Stream, const TPictureMetadata* Metadata) {
    if (Tile.PixelFormat() != pf24bit) {
        TBitmap Copy;
        Copy.Assign(Tile);
        Copy.SetPixelFormat(pf24bit);
        SaveJpegTile(Copy, Quality, Stream, Metadata);
        return;
    }
    if (Tile.Empty()) return;
    // Compressed into the stream as it goes, without a copy of the tile nor of its file: a tile
    // can be a large share of a large picture.
    TJpegRowEncoder Encoder(Stream, Tile.Width(), Tile.Height(), Quality, Metadata);
    Encoder.AddRows(Tile.ScanLine(0), -ptrdiff_t(Tile.Stride()), Tile.Height());
    Encoder.Finish();
}

}  // namespace q
