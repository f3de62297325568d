// Lossless tiles over libjpeg's transcoding interface: jpeg_read_coefficients keeps the whole
// picture's blocks, and a compressor handed a tile's blocks by jpeg_write_coefficients writes them.
#include "jpeg/JpegCrop.h"

#include <cstring>
#include <string>

#include "jpeg/Jpeg.h"
#include "jpeg/JpegLib.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"

#include <jerror.h>

namespace q {

namespace {

void ReadHeaderStep(void* C) { jpeg_read_header(static_cast<j_decompress_ptr>(C), TRUE); }

void ReadCheckedHeader(TJpegDecompressor& D) {
    D.Run(ReadHeaderStep);
    CheckPixelLimit(D.Cinfo.image_width, D.Cinfo.image_height, D.Limits());
}

TJpegBlockLayout LayoutOf(const jpeg_decompress_struct& Cinfo) {
    TJpegBlockLayout L;
    L.Width = int(Cinfo.image_width);
    L.Height = int(Cinfo.image_height);
    // A single component is stored block by block, whatever sampling factors it declares.
    if (Cinfo.num_components > 1) {
        L.BlockWidth = Cinfo.max_h_samp_factor * DCTSIZE;
        L.BlockHeight = Cinfo.max_v_samp_factor * DCTSIZE;
    }
    return L;
}

struct TCoefficientsRead {
    j_decompress_ptr Cinfo;
    jvirt_barray_ptr* Arrays;
};

void ReadCoefficientsStep(void* C) {
    auto* R = static_cast<TCoefficientsRead*>(C);
    R->Arrays = jpeg_read_coefficients(R->Cinfo);
}

struct TRowsTaken {
    j_decompress_ptr Cinfo;
    jvirt_barray_ptr* Arrays;
    JBLOCKROW* Rows;
};

// Every row of blocks of every component, component after component. libjpeg keeps the arrays
// whole in memory (it has no backing store: an array that does not fit is refused when it is
// made), so a row's address stays as long as the decompressor.
void TakeRowsStep(void* C) {
    auto* T = static_cast<TRowsTaken*>(C);
    JBLOCKROW* Out = T->Rows;
    for (int Ci = 0; Ci < T->Cinfo->num_components; ++Ci)
        for (JDIMENSION Row = 0; Row < T->Cinfo->comp_info[Ci].height_in_blocks; ++Row)
            *Out++ = T->Cinfo->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(T->Cinfo), T->Arrays[Ci], Row,
                                                       1, FALSE)[0];
}

struct TTileWrite {
    j_decompress_ptr Source;
    j_compress_ptr Cinfo;
    const JBLOCKROW* Rows;
    const size_t* FirstRow;  // where each component's rows begin in Rows
    JDIMENSION Width, Height;                // the tile in pixels
    JDIMENSION Left, Top, Columns, Lines;    // and in blocks of the picture
    jvirt_barray_ptr Arrays[MAX_COMPONENTS];
};

// The tile's file: the picture's parameters, the tile's size, and its blocks copied into arrays
// of the compressor's own, which jpeg_write_coefficients makes and jpeg_finish_compress reads.
void WriteTileStep(void* C) {
    auto* W = static_cast<TTileWrite*>(C);
    j_compress_ptr Cinfo = W->Cinfo;
    const auto Common = reinterpret_cast<j_common_ptr>(Cinfo);
    jpeg_copy_critical_parameters(W->Source, Cinfo);
    Cinfo->image_width = W->Width;
    Cinfo->image_height = W->Height;
    const bool One = Cinfo->num_components == 1;
    for (int Ci = 0; Ci < Cinfo->num_components; ++Ci) {
        jpeg_component_info& Component = Cinfo->comp_info[Ci];
        if (One) Component.h_samp_factor = Component.v_samp_factor = 1;
        W->Arrays[Ci] = Cinfo->mem->request_virt_barray(Common, JPOOL_IMAGE, FALSE,
                                                        W->Columns * JDIMENSION(Component.h_samp_factor),
                                                        W->Lines * JDIMENSION(Component.v_samp_factor),
                                                        JDIMENSION(Component.v_samp_factor));
    }
    jpeg_write_coefficients(Cinfo, W->Arrays);
    for (int Ci = 0; Ci < Cinfo->num_components; ++Ci) {
        const JDIMENSION Across = JDIMENSION(Cinfo->comp_info[Ci].h_samp_factor);
        const JDIMENSION Down = JDIMENSION(Cinfo->comp_info[Ci].v_samp_factor);
        const JBLOCKROW* Source = W->Rows + W->FirstRow[Ci] + size_t(W->Top) * Down;
        for (JDIMENSION Row = 0; Row < W->Lines * Down; ++Row) {
            JBLOCKROW Target = Cinfo->mem->access_virt_barray(Common, W->Arrays[Ci], Row, 1, TRUE)[0];
            std::memcpy(Target, Source[Row] + size_t(W->Left) * Across, size_t(W->Columns) * Across * sizeof(JBLOCK));
        }
    }
    jpeg_finish_compress(Cinfo);
}

}  // namespace

TJpegBlockLayout ReadJpegBlockLayout(const std::vector<uint8_t>& Bytes, const TDecodeLimits& Limits) {
    TJpegDecompressor D(Bytes.data(), Bytes.size(), Limits);
    ReadCheckedHeader(D);
    return LayoutOf(D.Cinfo);
}

struct TJpegCropper::TState {
    TState(const std::vector<uint8_t>& Bytes, const TDecodeLimits& Limits)
        : Decompressor(Bytes.data(), Bytes.size(), Limits) {}
    TJpegDecompressor Decompressor;
    TJpegBlockLayout Layout;
    std::vector<JBLOCKROW> Rows;
    size_t FirstRow[MAX_COMPONENTS] = {};
};

TJpegCropper::TJpegCropper(const std::vector<uint8_t>& Bytes, const TDecodeLimits& Limits)
    : F(std::make_unique<TState>(Bytes, Limits)) {
    TJpegDecompressor& D = F->Decompressor;
    ReadCheckedHeader(D);
    F->Layout = LayoutOf(D.Cinfo);
    TCoefficientsRead Read{&D.Cinfo, nullptr};
    D.Run(ReadCoefficientsStep, &Read);
    if (!Read.Arrays) D.Fail(JERR_CANT_SUSPEND);  // only a source that waits for data suspends
    // The table of rows is made once libjpeg has the blocks within its limit: a row's entry is a
    // small part of the row.
    size_t Count = 0;
    for (int Ci = 0; Ci < D.Cinfo.num_components; ++Ci) {
        F->FirstRow[Ci] = Count;
        Count += D.Cinfo.comp_info[Ci].height_in_blocks;
    }
    F->Rows.resize(Count);
    TRowsTaken Taken{&D.Cinfo, Read.Arrays, F->Rows.data()};
    D.Run(TakeRowsStep, &Taken);
}

TJpegCropper::~TJpegCropper() = default;

const TJpegBlockLayout& TJpegCropper::Layout() const { return F->Layout; }

TText TJpegCropper::Notice() const { return F->Decompressor.Notice(); }

std::vector<uint8_t> TJpegCropper::Crop(const TRect& Tile) const {
    const TJpegBlockLayout& L = F->Layout;
    const bool OnBlocks = Tile.Left >= 0 && Tile.Top >= 0 && Tile.Width() > 0 && Tile.Height() > 0 &&
                          Tile.Right <= L.Width && Tile.Bottom <= L.Height && Tile.Left % L.BlockWidth == 0 &&
                          Tile.Top % L.BlockHeight == 0 && Tile.Width() % L.BlockWidth == 0 &&
                          Tile.Height() % L.BlockHeight == 0;
    if (!OnBlocks) {
        const auto Text = [](int N) { return std::to_string(N); };
        throw EInvalidGraphicOperation(Format(SCropOffBlocks, {Text(Tile.Width()), Text(Tile.Height()), Text(Tile.Left),
                                                               Text(Tile.Top), Text(L.BlockWidth), Text(L.BlockHeight),
                                                               Text(L.Width), Text(L.Height)}));
    }
    TJpegCompressor Compressor;
    // A tile is never larger than the picture, whose blocks libjpeg already holds within the limit.
    Compressor.Cinfo.mem->max_memory_to_use = F->Decompressor.Limits().JpegMemory;
    TTileWrite Write{&F->Decompressor.Cinfo,
                     &Compressor.Cinfo,
                     F->Rows.data(),
                     F->FirstRow,
                     JDIMENSION(Tile.Width()),
                     JDIMENSION(Tile.Height()),
                     JDIMENSION(Tile.Left / L.BlockWidth),
                     JDIMENSION(Tile.Top / L.BlockHeight),
                     JDIMENSION(Tile.Width() / L.BlockWidth),
                     JDIMENSION(Tile.Height() / L.BlockHeight),
                     {}};
    Compressor.Run(WriteTileStep, &Write);
    return std::vector<uint8_t>(Compressor.Output(), Compressor.Output() + Compressor.OutputLength());
}

}  // namespace q
