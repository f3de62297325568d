// Reading JPEG files through libjpeg: the header alone when a file is loaded, the whole picture
// into a 24-bit bitmap (or an 8-bit one, quantized by libjpeg) when it is first drawn.
#include <algorithm>
#include <vector>

#include "jpeg/Jpeg.h"
#include "jpeg/JpegLib.h"
#include "platform/Checked.h"

#include <jerror.h>

namespace q {

namespace {

void ReadHeaderStep(void* C) { jpeg_read_header(static_cast<j_decompress_ptr>(C), TRUE); }
void StartStep(void* C) { jpeg_start_decompress(static_cast<j_decompress_ptr>(C)); }
void FinishStep(void* C) { jpeg_finish_decompress(static_cast<j_decompress_ptr>(C)); }

// Rows asked for at once: libjpeg upsamples two rows together and, handed one at a time,
// keeps the second aside and copies it over on the next call.
constexpr JDIMENSION RowsPerRead = 16;

struct TRowRead {
    j_decompress_ptr Cinfo;
    JSAMPROW Rows[RowsPerRead];
    JDIMENSION Count;
    JDIMENSION Lines;
};

void ReadRowsStep(void* C) {
    auto* R = static_cast<TRowRead*>(C);
    R->Lines = jpeg_read_scanlines(R->Cinfo, R->Rows, R->Count);
}

bool IsFourComponent(J_COLOR_SPACE Space) { return Space == JCS_CMYK || Space == JCS_YCCK; }

// Reads the header and refuses a declared size over the pixel limit before anything is decoded.
void ReadCheckedHeader(TJpegDecompressor& D) {
    D.Run(ReadHeaderStep);
    CheckPixelLimit(D.Cinfo.image_width, D.Cinfo.image_height, D.Limits());
}

// Four-component files carry ink, not light; libjpeg hands YCCK over as CMYK. Such files come
// from Adobe's writers, which store the inks inverted (255 = no ink), and are read that way.
void CmykRowToBgr(const uint8_t* Src, uint8_t* Dst, JDIMENSION Width) {
    for (JDIMENSION X = 0; X < Width; ++X, Src += 4, Dst += 3) {
        const unsigned C = Src[0], M = Src[1], Y = Src[2], K = Src[3];
        Dst[0] = uint8_t((Y * K + 127) / 255);
        Dst[1] = uint8_t((M * K + 127) / 255);
        Dst[2] = uint8_t((C * K + 127) / 255);
    }
}

}  // namespace

TJPEGHeader ReadJpegHeader(const std::vector<uint8_t>& Bytes, const TDecodeLimits& Limits) {
    TJpegDecompressor D(Bytes.data(), Bytes.size(), Limits);
    ReadCheckedHeader(D);
    TJPEGHeader H;
    H.Width = int(D.Cinfo.image_width);
    H.Height = int(D.Cinfo.image_height);
    H.Grayscale = D.Cinfo.jpeg_color_space == JCS_GRAYSCALE;
    H.Progressive = jpeg_has_multiple_scans(&D.Cinfo);
    return H;
}

std::unique_ptr<TBitmap> DecodeJpeg(const std::vector<uint8_t>& Bytes, const TJPEGDecodeSettings& Settings) {
    auto Bitmap = std::make_unique<TBitmap>();
    DecodeJpegInto(Bytes, Settings, *Bitmap);
    return Bitmap;
}

void DecodeJpegInto(const std::vector<uint8_t>& Bytes, const TJPEGDecodeSettings& Settings, TBitmap& Target) {
    TJpegDecompressor D(Bytes.data(), Bytes.size(), Settings.Limits);
    ReadCheckedHeader(D);
    jpeg_decompress_struct& Cinfo = D.Cinfo;

    Cinfo.scale_num = 1;
    Cinfo.scale_denom = 1u << unsigned(Settings.Scale);
    Cinfo.do_block_smoothing = Settings.Smoothing;
    const bool FourComponents = IsFourComponent(Cinfo.jpeg_color_space);
    if (FourComponents) {
        Cinfo.out_color_space = JCS_CMYK;
    } else {
        // Asked for explicitly, so that a file of unnamed components is refused by libjpeg
        // instead of delivering more bytes a pixel than a row holds.
        const bool Gray = Settings.Grayscale || Cinfo.jpeg_color_space == JCS_GRAYSCALE;
        Cinfo.out_color_space = Gray ? JCS_GRAYSCALE : JCS_RGB;
        if (Gray || Settings.PixelFormat == jf8Bit) {
            Cinfo.quantize_colors = TRUE;
            Cinfo.desired_number_of_colors = 236;
        }
#ifdef JCS_EXTENSIONS
        // Where libjpeg writes the bitmap's blue-green-red order itself, rows need no swap.
        if (!Cinfo.quantize_colors) Cinfo.out_color_space = JCS_EXT_BGR;
#endif
    }
    if (Settings.Performance == jpBestSpeed) {
        Cinfo.dct_method = JDCT_IFAST;
        Cinfo.two_pass_quantize = FALSE;
        Cinfo.dither_mode = JDITHER_ORDERED;
    }
    D.Run(StartStep);

    const JDIMENSION Width = Cinfo.output_width;
    const JDIMENSION Height = Cinfo.output_height;
    const bool Quantized = Cinfo.quantize_colors;
    if (Cinfo.output_components != (FourComponents ? 4 : Quantized ? 1 : 3)) D.Fail(JERR_CONVERSION_NOTIMPL);
    TBitmap* const Bitmap = &Target;
    Bitmap->Allocate(int(Width), int(Height), Quantized ? pf8bit : pf24bit);
    if (Quantized) {
        std::vector<TRGBQuad> Table(size_t(Cinfo.actual_number_of_colors));
        const bool Gray = Cinfo.out_color_components == 1;
        for (size_t I = 0; I < Table.size(); ++I) {
            uint8_t R = Cinfo.colormap[0][I];
            Table[I] = Gray ? TRGBQuad{R, R, R, 0}
                            : TRGBQuad{Cinfo.colormap[2][I], Cinfo.colormap[1][I], R, 0};
        }
        Bitmap->SetColorTable(std::move(Table));
    }
    std::vector<uint8_t> InkRow(FourComponents ? size_t(Width) * 4 : 0);

    TRowRead Read{&Cinfo, {}, 0, 0};
    TJpegRowPacer Pacer(Settings.OnProgress, Height);
    while (Cinfo.output_scanline < Height) {
        const JDIMENSION First = Cinfo.output_scanline;
        Pacer.RowsDone(First);
        Read.Count = FourComponents ? 1 : std::min(RowsPerRead, Height - First);
        for (JDIMENSION I = 0; I < Read.Count; ++I)
            Read.Rows[I] = FourComponents ? InkRow.data() : Bitmap->ScanLine(int(First + I));
        D.Run(ReadRowsStep, &Read);
        if (Read.Lines == 0) break;  // cannot happen with data in memory, but never spin
        for (JDIMENSION I = 0; I < Read.Lines; ++I) {
            uint8_t* Row = Bitmap->ScanLine(int(First + I));
            if (FourComponents) {
                CmykRowToBgr(InkRow.data(), Row, Width);
            } else if (!Quantized && Cinfo.out_color_space == JCS_RGB) {
                for (JDIMENSION X = 0; X < Width; ++X) std::swap(Row[3 * X], Row[3 * X + 2]);
            }
        }
        if (Settings.OnRowsDecoded) Settings.OnRowsDecoded(*Bitmap, int(First + Read.Lines));
    }
    D.Run(FinishStep);
}

}  // namespace q
