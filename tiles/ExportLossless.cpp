// Tiles cut from a JPEG's blocks (jpeg/JpegCrop.h): the picture's coefficients are read once,
// within the decode limits, and every tile is written from its own blocks, in order, through the
// tile sink.
#include "tiles/ExportLossless.h"

#include <cstring>
#include <new>

#include "jpeg/Jpeg.h"
#include "jpeg/JpegCrop.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace q {

namespace {

// Every JPEG begins with a start-of-image marker followed by another marker.
constexpr uint8_t JpegStart[] = {0xFF, 0xD8, 0xFF};

// Runs a reading of the picture: libjpeg's refusal is told with the picture's name, running out
// of memory (or past libjpeg's limit) with its size once known.
template <class TRead>
auto Reading(const TLosslessPicture& Picture, TRead Read) -> decltype(Read()) {
    try {
        return Read();
    } catch (const EJPEG& E) {
        throw EJPEG(Format(SLosslessError, {Picture.FileName, E.Message()}));
    } catch (const std::bad_alloc&) {
        if (Picture.Width <= 0 || Picture.Height <= 0)
            throw EOutOfMemory(Format(SOutOfMemoryForFile, {Picture.FileName}));
        throw EOutOfMemory(Format(SOutOfMemoryForPicture, {Picture.FileName, std::to_string(Picture.Width),
                                                           std::to_string(Picture.Height)}));
    }
}

}  // namespace

bool IsJpegFile(const std::string& FileName) {
    try {
        uint8_t Head[sizeof JpegStart] = {};
        TFileStream File(FileName, fmOpenRead);
        return File.ReadUpTo(Head, sizeof Head) == sizeof Head && std::memcmp(Head, JpegStart, sizeof Head) == 0;
    } catch (const Exception&) {
        return false;
    }
}

TLosslessPicture ReadLosslessPicture(const std::string& FileName, TLoadOrientation Orientation,
                                     const TDecodeLimits& Limits) {
    TLosslessPicture P;
    P.FileName = FileName;
    P.Limits = Limits;
    {
        TFileStream File(FileName, fmOpenRead);
        P.Bytes = File.ReadRest();
    }
    if (P.Bytes.size() < sizeof JpegStart || std::memcmp(P.Bytes.data(), JpegStart, sizeof JpegStart) != 0)
        throw EInvalidGraphic(Format(SNotJpegForLossless, {FileName}));
    const TJpegBlockLayout Layout = Reading(P, [&] { return ReadJpegBlockLayout(P.Bytes, Limits); });
    P.Width = Layout.Width;
    P.Height = Layout.Height;
    P.BlockWidth = Layout.BlockWidth;
    P.BlockHeight = Layout.BlockHeight;
    if (Orientation == TLoadOrientation::Apply) {
        const TOrientation Recorded = ReadJpegMetadata(P.Bytes).Orientation;
        if (Recorded != TOrientation::Upright)
            throw Exception(Format(SLosslessMustTurn, {FileName, std::to_string(int(Recorded))}));
    }
    return P;
}

std::vector<bool> LosslessUniformTiles(const TLosslessPicture& Picture, const TTileGrid& Grid,
                                       std::string* Notice) {
    return Reading(Picture, [&] {
        // Decoded by the normal cut's own decoder, into its working image, so that the same tiles
        // are skipped with or without --lossless.
        TJPEGImage Jpeg;
        Jpeg.SetLimits(Picture.Limits);
        {
            TMemoryStream Stream(Picture.Bytes);
            Jpeg.LoadFromStream(Stream);
        }
        TBitmap Decoded;
        Jpeg.DecodeRowsInto(Decoded, nullptr, nullptr);
        if (Notice) *Notice = Jpeg.Notice();
        return UniformTiles(*WorkingImageOf(Decoded), Grid);
    });
}

namespace {

// The tiles cut from the picture's blocks, read once, whole, before the first tile.
class TLosslessSource final : public TPreparedTileSource {
public:
    TLosslessSource(const TLosslessPicture& Picture, const TTilePlan& Plan, const std::vector<bool>& Skipped)
        : FPicture(Picture), FPlan(Plan), FSkipped(Skipped),
          // Everything libjpeg may refuse is found here, before the first tile is written.
          FCropper(Reading(Picture, [&] { return std::make_unique<TJpegCropper>(Picture.Bytes, Picture.Limits); })) {}
    std::string Notice() const { return NoticeString(FCropper->Notice()); }

protected:
    bool Prepare(int Index) override { return FSkipped.empty() || !FSkipped[size_t(Index)]; }

    void Write(int Index, TStream& Stream) override {
        const std::vector<uint8_t> Tile = Reading(FPicture, [&] { return FCropper->Crop(FPlan.Tile(Index)); });
        Stream.WriteBuffer(Tile.data(), Tile.size());
    }

private:
    const TLosslessPicture& FPicture;
    const TTilePlan& FPlan;
    const std::vector<bool>& FSkipped;
    std::unique_ptr<TJpegCropper> FCropper;
};

}  // namespace

void ExportLosslessTiles(const TLosslessPicture& Picture, const TTilePlan& Plan, const std::vector<bool>& Skipped,
                         const TTileProgressEvent& OnTile, std::string* Notice) {
    TLosslessSource Source(Picture, Plan, Skipped);
    WriteTiles(Plan, Source, OnTile);
    if (Notice) *Notice = Source.Notice();
}

}  // namespace q
