// A JPEG picture's sheets are cut from its compressed blocks and never decoded but for the map's
// small copy; any other picture, a photo to be turned upright, a CMYK one or one whose edges end
// within a block, is drawn from its working image, or read from the top down when it is large.
#include "pdf/PosterFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "formats/RowReaders.h"
#include "jpeg/Jpeg.h"
#include "jpeg/JpegCrop.h"
#include "platform/ByteReader.h"
#include "platform/Checked.h"
#include "platform/Stream.h"
#include "tiles/CutPicture.h"
#include "tiles/ExportLossless.h"
#include "tiles/ExportStreamed.h"
#include "tiles/WorkingImage.h"

namespace q {

namespace {

constexpr TText SPictureChanged{N_("%s changed while it was being read")};

// Where a JPEG file's header ends before its frame is found.
struct EHeaderEnds {};
[[noreturn]] void HeaderEnds() { throw EHeaderEnds(); }

// The colour components of a JPEG file's frame, 0 when its header does not read that far. A PDF
// shows the JPEG bytes of one (grey) or three (YCbCr) components as the picture shows; four
// (CMYK, often stored inverted as Adobe does, or YCCK) only decoded, as the tiles decode them.
int JpegComponents(const std::vector<uint8_t>& Bytes) {
    try {
        TByteReader R(Bytes.data(), Bytes.size(), HeaderEnds);
        R.Skip(2);
        for (;;) {
            if (R.U8() != 0xFF) return 0;
            uint8_t Marker = R.U8();
            while (Marker == 0xFF) Marker = R.U8();
            const uint16_t Length = R.U16BE();
            if (Length < 2) return 0;
            // Every start of frame but the Huffman and arithmetic tables' markers that share the range.
            if (Marker >= 0xC0 && Marker <= 0xCF && Marker != 0xC4 && Marker != 0xC8 && Marker != 0xCC) {
                R.Skip(5);  // precision, height, width
                return R.U8();
            }
            R.Skip(Length - 2u);
        }
    } catch (const EHeaderEnds&) {
        return 0;
    }
}

// The poster's file replaces whatever sits at its name, never a picture of the batch: by its name
// (a link there is replaced, not followed) or as the same file (a hard link).
void CheckSparesPictures(const std::vector<std::string>& Pictures, const std::string& Picture, const std::string& Path) {
    const std::string Entry = EntryName(Path);
    struct stat Target;
    const bool Exists = ::lstat(Path.c_str(), &Target) == 0;
    for (const std::string& P : Pictures) {
        struct stat S;
        if (EntryName(P) == Entry ||
            (Exists && ::stat(P.c_str(), &S) == 0 && S.st_dev == Target.st_dev && S.st_ino == Target.st_ino))
            throw ERefusal(Format(P == Picture ? STileIsPicture : STileIsOtherPicture, {Path}));
    }
}

// libjpeg's refusals said with the picture's name, as the lossless cut says them.
template <class TRead>
auto Reading(const std::string& Picture, TRead Read) -> decltype(Read()) {
    try {
        return Read();
    } catch (const EJPEG& E) {
        throw EJPEG(Format(SLosslessError, {Picture, E.Message()}));
    }
}

}  // namespace

std::string PosterSummary(const TPosterPlan& P, const std::string& Path, bool Written, bool Map) {
    const uint64_t N = uint64_t(P.Count());
    std::string Line = Format(Written ? TranslatePlural("%s sheet of %s %s (%s across, %s down) written to %s",
                                                        "%s sheets of %s %s (%s across, %s down) written to %s", N)
                                      : TranslatePlural("%s sheet of %s %s (%s across, %s down) to write to %s",
                                                        "%s sheets of %s %s (%s across, %s down) to write to %s", N),
                              {std::to_string(N), P.Paper.Name, OrientationWords(P), std::to_string(P.Columns),
                               std::to_string(P.Rows), Path});
    if (Map) Line += Translate(" after the assembly map");
    return Line + Format(Translate("; poster of %s × %s cm (%s × %s in) at %s dpi"),
                         {Millimetres(P.PosterWidth / 10), Millimetres(P.PosterHeight / 10), Millimetres(P.PosterWidth / 25.4),
                          Millimetres(P.PosterHeight / 25.4), std::to_string(std::lround(P.Dpi))});
}

std::string PosterListing(const TPosterPlan& P) {
    std::string Text;
    for (const TPosterSheet& S : P.Sheets)
        Text += S.Label + "\t" + std::to_string(S.Pixels.Left) + "," + std::to_string(S.Pixels.Top) + " " +
                std::to_string(S.Pixels.Width()) + "×" + std::to_string(S.Pixels.Height()) + "\t" + Millimetres(S.X) + ", " +
                Millimetres(S.Y) + " mm\n";
    return Text;
}

struct TPosterFile::TState {
    TPosterJob Job;
    std::string Path;
    TDecodeLimits Limits;
    // The road taken: rows read from the top down, a JPEG's blocks, or the picture loaded whole.
    std::unique_ptr<TRowReader> Rows;
    std::optional<TLosslessPicture> Jpeg;
    std::optional<TWorkingImageLoad> Load;
    std::unique_ptr<TJpegCropper> Cropper;
    TPosterPlan Plan;
    bool Written = false;
};

TPosterFile::TPosterFile(TPosterJob Job) : F(std::make_unique<TState>()) {
    TState& S = *F;
    S.Job = std::move(Job);
    const std::string& Picture = S.Job.Picture;
    S.Path = PosterPath(S.Job.Export);
    CheckSparesPictures(S.Job.Spared, Picture, S.Path);

    // A picture its format reads from the top down is drawn so when it is large, or a JPEG when its
    // blocks would not fit the memory. Otherwise a JPEG stored upright, or to be kept as stored, is
    // cut by blocks, and anything else, a JPEG to be turned among them, is decoded whole.
    S.Limits = TDecodeLimits::ForBudget(S.Job.Memory);
    S.Rows = OpenRowReader(Picture, S.Limits, S.Limits.WhyWhole);
    const bool JpegFile = IsJpegFile(Picture);
    if (S.Rows && uint64_t(S.Rows->Width()) * uint64_t(S.Rows->Height()) <=
                      (JpegFile ? S.Limits.Pixels : std::min(S.Limits.Pixels, StreamedFromPixels)))
        S.Rows.reset();
    TPictureMetadata Metadata;
    if (!S.Rows && JpegFile) {
        S.Jpeg = ReadLosslessPicture(Picture, TLoadOrientation::Keep, S.Limits);
        Metadata = ReadJpegMetadata(S.Jpeg->Bytes);
        const int Components = JpegComponents(S.Jpeg->Bytes);
        // libjpeg cuts whole blocks only: the sheets along an edge that ends within a block could
        // not be cut, so such a picture is decoded.
        const bool OnBlocks = S.Jpeg->Width % S.Jpeg->BlockWidth == 0 && S.Jpeg->Height % S.Jpeg->BlockHeight == 0;
        if ((S.Job.Orientation == TLoadOrientation::Apply && Metadata.Orientation != TOrientation::Upright) ||
            (Components != 1 && Components != 3) || !OnBlocks)
            S.Jpeg.reset();
    }
    int Width, Height;
    if (S.Rows) {
        Width = S.Rows->Width();
        Height = S.Rows->Height();
        Metadata = S.Rows->Metadata();
    } else if (S.Jpeg) {
        Width = S.Jpeg->Width;
        Height = S.Jpeg->Height;
    } else {
        S.Load.emplace(Picture, nullptr, TLoadThread::Caller, S.Job.Orientation, S.Limits);
        Metadata = S.Load->Metadata();
        Width = S.Load->Width();
        Height = S.Load->Height();
    }
    S.Plan = PlanPoster(S.Job.Poster, Width, Height, PictureDpi(Metadata.Resolution));
}

TPosterFile::~TPosterFile() = default;

const TPosterPlan& TPosterFile::Plan() const { return F->Plan; }

const std::string& TPosterFile::Path() const { return F->Path; }

std::string TPosterFile::Notice() const {
    // Before the sheets are drawn, only a picture loaded whole has been read.
    if (F->Rows && F->Written) return F->Rows->Notice();
    if (F->Cropper) return NoticeString(F->Cropper->Notice());
    if (F->Load) return F->Load->Notice();
    return {};
}

void TPosterFile::Write(const TPosterProgress& Progress) {
    TState& S = *F;
    // The picture is read as the sheets are drawn: there is no second reading.
    if (S.Written) throw std::logic_error("a poster is written once");
    S.Written = true;
    const std::string& Picture = S.Job.Picture;
    const bool Map = S.Job.Poster.Map;
    TPosterPicture Source;
    std::unique_ptr<TBitmap> Bitmap;
    TPosterPreview Preview;
    if (Map) Source.Preview = &Preview;
    if (S.Rows) {
        const uint64_t Needed = PosterRowBytes(S.Plan, *S.Rows);
        if (Needed > S.Job.Memory)
            throw EOutOfMemory(
                Format(SNotEnoughMemoryForCut, {Picture, ByteSizeText(Needed), ByteSizeText(S.Job.Memory)}));
        // The map comes first, so its copy takes a reading of its own.
        if (Map) {
            Preview = PosterPreview(*ReducedPicture(*S.Rows, PosterPreviewSide));
            const int Width = S.Rows->Width(), Height = S.Rows->Height();
            S.Rows = OpenRowReader(Picture, S.Limits, S.Limits.WhyWhole);
            if (!S.Rows || S.Rows->Width() != Width || S.Rows->Height() != Height)
                throw EReadError(Format(SPictureChanged, {Picture}));
        }
        Source.Rows = S.Rows.get();
    } else if (S.Jpeg) {
        // The map's copy is decoded reduced, which libjpeg does for little, yet large enough to
        // show the picture's detail on a sheet; before the blocks are read, and brought to the
        // map's size, so that only that small copy is held beside them.
        if (Map) {
            const int Side = std::max(S.Jpeg->Width, S.Jpeg->Height);
            TJPEGDecodeSettings Small;
            Small.Scale = Side >= 8 * PosterPreviewSide   ? jsEighth
                          : Side >= 4 * PosterPreviewSide ? jsQuarter
                          : Side >= 2 * PosterPreviewSide ? jsHalf
                                                          : jsFullSize;
            Small.Limits = S.Jpeg->Limits;
            std::unique_ptr<TBitmap> Decoded = Reading(Picture, [&] { return DecodeJpeg(S.Jpeg->Bytes, Small); });
            Decoded->SetPixelFormat(pf24bit);
            Preview = PosterPreview(*Decoded);
        }
        S.Cropper = Reading(Picture, [&] { return std::make_unique<TJpegCropper>(S.Jpeg->Bytes, S.Jpeg->Limits); });
        Source.Jpeg = S.Cropper.get();
    } else {
        Bitmap = S.Load->Release();
        Source.Working = Bitmap.get();
        if (Map) Preview = PosterPreview(*Bitmap);
    }
    const TExportOptions& Asked = S.Job.Export;
    if (Asked.CreateFolder) {
        std::error_code Error;
        std::filesystem::create_directories(Asked.OutputFolder, Error);
        if (Error) throw EFCreateError(Format(SFolderCreateError, {Asked.OutputFolder, SystemReason(Error.value())}));
    }
    TSafeFileStream Out(S.Path);
    TPosterPdfOptions Options;
    Options.Marks = S.Job.Poster.Marks;
    Options.Map = Map;
    Options.PictureName = std::filesystem::path(Picture).filename().string();
    Options.Creator = S.Job.Creator;
    Reading(Picture, [&] { WritePosterPdf(S.Plan, Source, Options, Out, Progress); });
    Out.Commit();
}

}  // namespace q
