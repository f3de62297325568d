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

struct TRowRead {
    j_decompress_ptr Cinfo;
    JSAMPROW* Rows;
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
    ReadJpegHeaderOnly(D);
    CheckPixelLimit(D.Cinfo.image_width, D.Cinfo.image_height, D.Limits());
}

}  // namespace

void ReadJpegHeaderOnly(TJpegDecompressor& D) { D.Run(ReadHeaderStep); }

TJpegOutput StartJpegDecode(TJpegDecompressor& D, const TJPEGDecodeSettings& Settings) {
    jpeg_decompress_struct& Cinfo = D.Cinfo;
    Cinfo.scale_num = 1;
    Cinfo.scale_denom = 1u << unsigned(Settings.Scale);
    Cinfo.do_block_smoothing = Settings.Smoothing;
    TJpegOutput Out;
    Out.FourComponents = IsFourComponent(Cinfo.jpeg_color_space);
    if (Out.FourComponents) {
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
    Out.Quantized = Cinfo.quantize_colors;
    Out.SwapRedBlue = !Out.Quantized && Cinfo.out_color_space == JCS_RGB;
    if (Cinfo.output_components != (Out.FourComponents ? 4 : Out.Quantized ? 1 : 3)) D.Fail(JERR_CONVERSION_NOTIMPL);
    return Out;
}

JDIMENSION ReadJpegRows(TJpegDecompressor& D, JSAMPROW* Rows, JDIMENSION Count) {
    TRowRead Read{&D.Cinfo, Rows, Count, 0};
    D.Run(ReadRowsStep, &Read);
    // A source that never waits for data always gives rows; were none to come, the decode ends as
    // libjpeg ends one left short, rather than spinning.
    if (Read.Lines == 0) D.Fail(JERR_TOO_LITTLE_DATA);
    return Read.Lines;
}

void FinishJpegDecode(TJpegDecompressor& D) {
    D.PixelsDone();
    D.Run(FinishStep);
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

void SwapRedBlue(uint8_t* Row, JDIMENSION Width) {
    for (JDIMENSION X = 0; X < Width; ++X) std::swap(Row[3 * X], Row[3 * X + 2]);
}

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

TText DecodeJpegInto(const std::vector<uint8_t>& Bytes, const TJPEGDecodeSettings& Settings, TBitmap& Target) {
    TJpegDecompressor D(Bytes.data(), Bytes.size(), Settings.Limits);
    ReadCheckedHeader(D);
    const TJpegOutput Out = StartJpegDecode(D, Settings);
    const jpeg_decompress_struct& Cinfo = D.Cinfo;
    const JDIMENSION Width = Cinfo.output_width;
    const JDIMENSION Height = Cinfo.output_height;
    TBitmap* const Bitmap = &Target;
    Bitmap->Allocate(int(Width), int(Height), Out.Quantized ? pf8bit : pf24bit);
    if (Out.Quantized) {
        std::vector<TRGBQuad> Table(size_t(Cinfo.actual_number_of_colors));
        const bool Gray = Cinfo.out_color_components == 1;
        for (size_t I = 0; I < Table.size(); ++I) {
            uint8_t R = Cinfo.colormap[0][I];
            Table[I] = Gray ? TRGBQuad{R, R, R, 0}
                            : TRGBQuad{Cinfo.colormap[2][I], Cinfo.colormap[1][I], R, 0};
        }
        Bitmap->SetColorTable(std::move(Table));
    }
    std::vector<uint8_t> InkRow(Out.FourComponents ? size_t(Width) * 4 : 0);

    JSAMPROW Rows[JpegRowsPerRead];
    TJpegRowPacer Pacer(Settings.OnProgress, Height);
    while (Cinfo.output_scanline < Height) {
        const JDIMENSION First = Cinfo.output_scanline;
        Pacer.RowsDone(First);
        const JDIMENSION Count = Out.FourComponents ? 1 : std::min(JpegRowsPerRead, Height - First);
        for (JDIMENSION I = 0; I < Count; ++I)
            Rows[I] = Out.FourComponents ? InkRow.data() : Bitmap->ScanLine(int(First + I));
        const JDIMENSION Lines = ReadJpegRows(D, Rows, Count);
        for (JDIMENSION I = 0; I < Lines; ++I) {
            uint8_t* Row = Bitmap->ScanLine(int(First + I));
            if (Out.FourComponents) CmykRowToBgr(InkRow.data(), Row, Width);
            else if (Out.SwapRedBlue) SwapRedBlue(Row, Width);
        }
        if (Settings.OnRowsDecoded) Settings.OnRowsDecoded(*Bitmap, int(First + Lines));
    }
    FinishJpegDecode(D);
    return D.Notice();
}

}  // namespace q
