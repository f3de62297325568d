// A JPEG picture's sheets are cut from its compressed blocks and never decoded but for the map's
// small copy; any other picture, a photo to be turned upright or a CMYK one, is drawn from its
// working image, or read from the top down when it is large.
#include "cli/PosterRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "formats/RowReaders.h"
#include "jpeg/Jpeg.h"
#include "jpeg/JpegCrop.h"
#include "pdf/PosterPdf.h"
#include "platform/ByteReader.h"
#include "platform/Checked.h"
#include "platform/Stream.h"
#include "tiles/CutPicture.h"
#include "tiles/ExportLossless.h"
#include "tiles/ExportStreamed.h"
#include "tiles/WorkingImage.h"

namespace q {

namespace {

constexpr uint8_t JpegStart[] = {0xFF, 0xD8, 0xFF};

constexpr TText SPictureChanged{N_("%s changed while it was being read")};

bool IsJpeg(const std::string& FileName) {
    uint8_t Head[sizeof JpegStart] = {};
    TFileStream File(FileName, fmOpenRead);
    return File.ReadUpTo(Head, sizeof Head) == sizeof Head && std::memcmp(Head, JpegStart, sizeof Head) == 0;
}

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
void CheckSparesPictures(const TArgs& A, const std::string& Picture, const std::string& Path) {
    const std::string Entry = EntryName(Path);
    struct stat Target;
    const bool Exists = ::lstat(Path.c_str(), &Target) == 0;
    for (const std::string& P : A.Pictures) {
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

std::string Summary(const TPosterPlan& P, const std::string& Path, bool Written, bool Map) {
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

std::string Listing(const TPosterPlan& P) {
    std::string Text;
    for (const TPosterSheet& S : P.Sheets)
        Text += S.Label + "\t" + std::to_string(S.Pixels.Left) + "," + std::to_string(S.Pixels.Top) + " " +
                std::to_string(S.Pixels.Width()) + "×" + std::to_string(S.Pixels.Height()) + "\t" + Millimetres(S.X) + ", " +
                Millimetres(S.Y) + " mm\n";
    return Text;
}

}  // namespace

TPosterRun MakePoster(const TArgs& A, const std::string& Picture, bool Describe) {
    const TExportOptions Asked = PictureOptions(A, Picture);
    const std::string Path = PosterPath(Asked);
    CheckSparesPictures(A, Picture, Path);

    // A picture its format reads from the top down is drawn so when it is large, or a JPEG when its
    // blocks would not fit the memory. Otherwise a JPEG stored upright, or to be kept as stored, is
    // cut by blocks, and anything else, a JPEG to be turned among them, is decoded whole.
    TDecodeLimits Limits = TDecodeLimits::ForBudget(A.Memory);
    std::unique_ptr<TRowReader> Rows = OpenRowReader(Picture, Limits, Limits.WhyWhole);
    const bool JpegFile = IsJpeg(Picture);
    if (Rows && uint64_t(Rows->Width()) * uint64_t(Rows->Height()) <=
                    (JpegFile ? Limits.Pixels : std::min(Limits.Pixels, StreamedFromPixels)))
        Rows.reset();
    std::optional<TLosslessPicture> Jpeg;
    TPictureMetadata Metadata;
    if (!Rows && JpegFile) {
        Jpeg = ReadLosslessPicture(Picture, TLoadOrientation::Keep, Limits);
        Metadata = ReadJpegMetadata(Jpeg->Bytes);
        const int Components = JpegComponents(Jpeg->Bytes);
        if ((A.Orientation == TLoadOrientation::Apply && Metadata.Orientation != TOrientation::Upright) ||
            (Components != 1 && Components != 3))
            Jpeg.reset();
    }
    std::optional<TWorkingImageLoad> Load;
    int Width, Height;
    if (Rows) {
        Width = Rows->Width();
        Height = Rows->Height();
        Metadata = Rows->Metadata();
    } else if (Jpeg) {
        Width = Jpeg->Width;
        Height = Jpeg->Height;
    } else {
        Load.emplace(Picture, nullptr, TLoadThread::Caller, A.Orientation, Limits);
        Metadata = Load->Metadata();
        Width = Load->Width();
        Height = Load->Height();
    }
    TPosterRun Run;
    const TPosterPlan Plan = PlanPoster(A.PosterOptions, Width, Height, PictureDpi(Metadata.Resolution));
    if (Describe) Run.Description = PosterDescription(Plan, Picture, Path, A.PosterOptions.Map);
    if (A.DryRun) {
        Run.Listing = Listing(Plan);
        Run.Summary = Summary(Plan, Path, false, A.PosterOptions.Map);
        // Only a picture loaded whole is read by a dry run.
        if (Load) Run.Notice = Load->Notice();
        return Run;
    }

    TPosterPicture Source;
    std::unique_ptr<TJpegCropper> Cropper;
    std::unique_ptr<TBitmap> Bitmap;
    TPosterPreview Preview;
    if (A.PosterOptions.Map) Source.Preview = &Preview;
    if (Rows) {
        const uint64_t Needed = PosterRowBytes(Plan, *Rows);
        if (Needed > A.Memory)
            throw EOutOfMemory(Format(SNotEnoughMemoryForCut, {Picture, ByteSizeText(Needed), ByteSizeText(A.Memory)}));
        // The map comes first, so its copy takes a reading of its own.
        if (A.PosterOptions.Map) {
            Preview = PosterPreview(*ReducedPicture(*Rows, PosterPreviewSide));
            Rows = OpenRowReader(Picture, Limits, Limits.WhyWhole);
            if (!Rows || Rows->Width() != Width || Rows->Height() != Height)
                throw EReadError(Format(SPictureChanged, {Picture}));
        }
        Source.Rows = Rows.get();
    } else if (Jpeg) {
        // The map's copy is decoded reduced, which libjpeg does for little, yet large enough to
        // show the picture's detail on a sheet; before the blocks are read, and brought to the
        // map's size, so that only that small copy is held beside them.
        if (A.PosterOptions.Map) {
            const int Side = std::max(Width, Height);
            TJPEGDecodeSettings Small;
            Small.Scale = Side >= 8 * PosterPreviewSide   ? jsEighth
                          : Side >= 4 * PosterPreviewSide ? jsQuarter
                          : Side >= 2 * PosterPreviewSide ? jsHalf
                                                          : jsFullSize;
            Small.Limits = Jpeg->Limits;
            std::unique_ptr<TBitmap> Decoded = Reading(Picture, [&] { return DecodeJpeg(Jpeg->Bytes, Small); });
            Decoded->SetPixelFormat(pf24bit);
            Preview = PosterPreview(*Decoded);
        }
        Cropper = Reading(Picture, [&] { return std::make_unique<TJpegCropper>(Jpeg->Bytes, Jpeg->Limits); });
        Source.Jpeg = Cropper.get();
    } else {
        Bitmap = Load->Release();
        Source.Working = Bitmap.get();
        if (A.PosterOptions.Map) Preview = PosterPreview(*Bitmap);
    }
    if (Asked.CreateFolder) {
        std::error_code Error;
        std::filesystem::create_directories(Asked.OutputFolder, Error);
        if (Error) throw EFCreateError(Format(SFolderCreateError, {Asked.OutputFolder, SystemReason(Error.value())}));
    }
    TSafeFileStream Out(Path);
    TPosterPdfOptions Options;
    Options.Marks = A.PosterOptions.Marks;
    Options.Map = A.PosterOptions.Map;
    Options.PictureName = std::filesystem::path(Picture).filename().string();
    Reading(Picture, [&] { WritePosterPdf(Plan, Source, Options, Out); });
    Out.Commit();
    Run.Summary = Summary(Plan, Path, true, A.PosterOptions.Map);
    Run.Notice = Rows ? Rows->Notice() : Cropper ? NoticeString(Cropper->Notice()) : Load->Notice();
    return Run;
}

}  // namespace q
