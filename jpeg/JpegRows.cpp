// A JPEG file's rows decoded from the top down as the file is read a chunk at a time, through the
// same libjpeg setup as the whole picture, so that a picture far larger than memory can be cut.
#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "jpeg/Jpeg.h"
#include "jpeg/JpegLib.h"
#include "platform/Checked.h"
#include "platform/Stream.h"

namespace q {

namespace {

constexpr TText SProgressive{N_("the picture is progressive")};
// A sequential file whose components come in separate scans: libjpeg keeps every block until the
// last scan, as for a progressive one.
constexpr TText SSeveralScans{N_("the picture is coded in several scans")};
constexpr TText STurned{N_("the picture must be rotated")};

// How far into a file the segments before its first scan are followed for its metadata; a real
// file's stay far below (a profile takes at most MaxJpegProfileSize), and one past it is read
// whole, as ever.
constexpr size_t MetadataReach = 2 * MaxJpegProfileSize;

// libjpeg's fixed share of a decode, beside what grows with the width: its structures, entropy,
// quantization and colour tables, the slack of its pools.
constexpr size_t LibjpegFixedBytes = 128 * 1024;

constexpr size_t ProfileColourSpaceAt = 16;
constexpr char RgbColourSpace[4] = {'R', 'G', 'B', ' '};

// Tiles hold RGB pixels: a profile of another colour space does not describe them and is dropped,
// as for the whole picture.
void KeepRgbProfileOnly(TPictureMetadata& Metadata) {
    const std::vector<uint8_t>& P = Metadata.IccProfile;
    if (P.size() < ProfileColourSpaceAt + sizeof RgbColourSpace ||
        !std::equal(RgbColourSpace, RgbColourSpace + sizeof RgbColourSpace, P.begin() + ProfileColourSpaceAt))
        Metadata.IccProfile.clear();
}

// Reads the segments before the first scan from the stream's position, as much of the file as
// they take (twice as much each time, so that a long header is walked only a few times); false
// when they reach past MetadataReach. Leaves the stream anywhere.
bool ReadMetadataOf(TStream& Stream, TPictureMetadata& Metadata, bool& Empty) {
    std::vector<uint8_t> Prefix;
    size_t Wanted = JpegStreamChunk;
    while (true) {
        const size_t Old = Prefix.size();
        Prefix.resize(Wanted);
        const size_t Got = Stream.ReadUpTo(Prefix.data() + Old, Wanted - Old);
        Prefix.resize(Old + Got);
        Empty = Prefix.empty();
        bool RanOut = false;
        Metadata = ReadJpegMetadata(Prefix.data(), Prefix.size(), RanOut);
        // Short of what was asked, the prefix is the whole file: running out is damage then.
        if (!RanOut || Prefix.size() < Wanted) return true;
        if (Wanted >= MetadataReach) return false;
        Wanted = std::min(Wanted * 2, MetadataReach);
    }
}

// Saturating arithmetic for the memory bound.
size_t Times(size_t A, size_t B) {
    size_t R;
    return __builtin_mul_overflow(A, B, &R) ? SIZE_MAX : R;
}
size_t Plus(size_t A, size_t B) {
    size_t R;
    return __builtin_add_overflow(A, B, &R) ? SIZE_MAX : R;
}

class TJpegRowReader final : public TRowReader {
public:
    TJpegRowReader(std::unique_ptr<TJpegDecompressor> Decompressor, TPictureMetadata Metadata)
        : FD(std::move(Decompressor)), FMetadata(std::move(Metadata)) {
        const jpeg_decompress_struct& C = FD->Cinfo;
        FWidth = int(C.image_width);
        FHeight = int(C.image_height);
        FHeld = MemoryBound();
    }

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    TPictureMetadata Metadata() const override { return FMetadata; }
    int BandHeight() const override { return int(JpegRowsPerRead); }
    size_t HeldBytes() const override { return FHeld; }
    int NextRow() const override { return FNext; }
    // A reader that failed has let its decompressor go: its error, not a notice, is what it tells.
    std::string Notice() const override { return NoticeString(FD ? FD->Notice() : NoNotice); }

    void ReadRows(int Count, const TRowTarget& Target) override {
        if (FFailure) std::rethrow_exception(FFailure);
        if (Count < 0 || Count > FHeight - FNext) throw std::logic_error("JPEG rows are read once, from the top");
        try {
            if (!FStarted) Start();
            Decode(Count, Target);
            if (FNext == FHeight && Count > 0) FinishJpegDecode(*FD);
        } catch (...) {
            // libjpeg cannot go on after an error: every later call tells the same.
            FFailure = std::current_exception();
            FD.reset();
            throw;
        }
    }

private:
    // What the decode holds at most once started, per component: libjpeg's samples of a row of
    // blocks with a row group of context above and below, and, for a component sampled below the
    // largest factors, its upsampled rows; for the picture, the quantizer's error row and our
    // own rows of samples. Besides, libjpeg's fixed share, the read chunk, the profile kept.
    size_t MemoryBound() const {
        const jpeg_decompress_struct& C = FD->Cinfo;
        const size_t Width = C.image_width;
        const size_t MostAcross = size_t(std::max(1, C.max_h_samp_factor));
        const size_t MostDown = size_t(std::max(1, C.max_v_samp_factor));
        const size_t Upsampled = Plus(Width, MostAcross);
        size_t Total = 0;
        for (int Ci = 0; Ci < C.num_components; ++Ci) {
            const jpeg_component_info& Comp = C.comp_info[Ci];
            const size_t Across = size_t(Comp.h_samp_factor), Down = size_t(Comp.v_samp_factor);
            const size_t Blocks = Plus(Times(Width, Across) / (MostAcross * DCTSIZE), 1);
            Total = Plus(Total, Times(Times(Blocks, DCTSIZE), (DCTSIZE + 2) * Down));
            if (Across < MostAcross || Down < MostDown) Total = Plus(Total, Times(Upsampled, MostDown));
        }
        const size_t PerColumn = JpegRowsPerRead + 2 * sizeof(int16_t) + MostDown + 4;
        Total = Plus(Total, Times(Plus(Width, 2), PerColumn));
        return Plus(Plus(Total, LibjpegFixedBytes), Plus(JpegStreamChunk, FMetadata.IccProfile.size()));
    }

    void Start() {
        FStarted = true;
        // The settings a loaded picture decodes with: full size, 24 bits, grey pictures quantized
        // to the grey levels the whole picture shows.
        TJPEGDecodeSettings Settings;
        Settings.Limits = FD->Limits();
        FOut = StartJpegDecode(*FD, Settings);
        if (FOut.FourComponents) FSamples.resize(size_t(FWidth) * 4);
        else if (FOut.Quantized) FSamples.resize(size_t(FWidth) * JpegRowsPerRead);
    }

    void Decode(int Count, const TRowTarget& Target) {
        const jpeg_decompress_struct& C = FD->Cinfo;
        const JDIMENSION Width = C.output_width;
        JSAMPROW Rows[JpegRowsPerRead];
        while (Count > 0) {
            // Four inks a pixel take a row of their own each time, as for the whole picture.
            const JDIMENSION Asked = FOut.FourComponents ? 1 : std::min(JpegRowsPerRead, JDIMENSION(Count));
            for (JDIMENSION I = 0; I < Asked; ++I)
                Rows[I] = FSamples.empty() ? Target(FNext + int(I)) : FSamples.data() + size_t(I) * Width;
            const JDIMENSION Lines = ReadJpegRows(*FD, Rows, Asked);
            for (JDIMENSION I = 0; I < Lines; ++I) {
                if (FOut.FourComponents) {
                    CmykRowToBgr(Rows[I], Target(FNext + int(I)), Width);
                } else if (FOut.Quantized) {
                    // The palette of a grey picture is grey: each index stands for one level.
                    const JSAMPLE* Levels = C.colormap[0];
                    uint8_t* Out = Target(FNext + int(I));
                    for (JDIMENSION X = 0; X < Width; ++X, Out += 3) Out[0] = Out[1] = Out[2] = Levels[Rows[I][X]];
                } else if (FOut.SwapRedBlue) {
                    SwapRedBlue(Rows[I], Width);
                }
            }
            FNext += int(Lines);
            Count -= int(Lines);
        }
    }

    std::unique_ptr<TJpegDecompressor> FD;
    TPictureMetadata FMetadata;
    int FWidth = 0;
    int FHeight = 0;
    int FNext = 0;
    size_t FHeld = 0;
    bool FStarted = false;
    TJpegOutput FOut;
    std::vector<uint8_t> FSamples;  // rows as libjpeg hands them, when they are not yet the image's
    std::exception_ptr FFailure;
};

}  // namespace

std::unique_ptr<TRowReader> OpenJpegRows(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot) {
    WhyNot.clear();
    const int64_t Start = Stream.Position();
    TPictureMetadata Metadata;
    bool Empty = false;
    // An empty file, or one whose header runs past what is followed here, is left to the usual
    // road, which tells the one and reads the other whole.
    if (!ReadMetadataOf(Stream, Metadata, Empty) || Empty) return nullptr;
    Stream.SetPosition(Start);

    auto D = std::make_unique<TJpegDecompressor>(Stream, Limits);
    ReadJpegHeaderOnly(*D);
    // The area is what this road is for; a side past the limit is refused as ever.
    const int64_t Width = D->Cinfo.image_width, Height = D->Cinfo.image_height;
    if (Width > Limits.Side || Height > Limits.Side) throw EInvalidGraphic(PictureTooLargeText(Width, Height, Limits));
    if (jpeg_has_multiple_scans(&D->Cinfo)) {
        WhyNot = D->Cinfo.progressive_mode ? SProgressive : SSeveralScans;
        return nullptr;
    }
    if (Metadata.Orientation != TOrientation::Upright) {
        WhyNot = STurned;
        return nullptr;
    }
    KeepRgbProfileOnly(Metadata);
    return std::make_unique<TJpegRowReader>(std::move(D), std::move(Metadata));
}

}  // namespace q
