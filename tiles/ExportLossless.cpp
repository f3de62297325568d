// Tiles cut from a JPEG's coefficients by libjpeg-turbo's transform interface: one pass over the
// picture's compressed data serves many tiles, each written through the tile sink in order.
#include "tiles/ExportLossless.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "jpeg/Jpeg.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"

namespace q {

namespace {

// Every JPEG begins with a start-of-image marker followed by another marker.
constexpr uint8_t JpegStart[] = {0xFF, 0xD8, 0xFF};
// The compressed tiles held at once: a picture's tiles are cut in groups of about this many
// bytes, each group in one pass over the picture.
constexpr size_t TileGroupBytes = size_t(64) << 20;

struct THandleFree {
    void operator()(void* Handle) const { tjDestroy(Handle); }
};
using THandle = std::unique_ptr<void, THandleFree>;

[[noreturn]] void Fail(const TLosslessPicture& Picture, void* Handle) {
    throw EInvalidGraphic(Format(SLosslessError, {Picture.FileName, tjGetErrorStr2(Handle)}));
}

// A warning (a picture cut short, say) leaves usable tiles, as the normal decoder reads on.
void Check(const TLosslessPicture& Picture, void* Handle, int Result) {
    if (Result != 0 && tjGetErrorCode(Handle) != TJERR_WARNING) Fail(Picture, Handle);
}

THandle Open(const TLosslessPicture& Picture, THandle Handle) {
    if (!Handle) throw EInvalidGraphic(Format(SLosslessError, {Picture.FileName, tjGetErrorStr2(nullptr)}));
    return Handle;
}

// The tiles a transform wrote, freed however the pass ends.
struct TTransformed {
    std::vector<unsigned char*> Buffers;
    std::vector<unsigned long> Sizes;
    explicit TTransformed(size_t N) : Buffers(N, nullptr), Sizes(N, 0) {}
    ~TTransformed() {
        for (unsigned char* B : Buffers) tjFree(B);
    }
};

}  // namespace

TLosslessPicture ReadLosslessPicture(const std::string& FileName, TLoadOrientation Orientation,
                                     const TDecodeLimits& Limits) {
    TLosslessPicture P;
    P.FileName = FileName;
    {
        TFileStream File(FileName, fmOpenRead);
        P.Bytes = File.ReadRest();
    }
    if (P.Bytes.size() < sizeof JpegStart || std::memcmp(P.Bytes.data(), JpegStart, sizeof JpegStart) != 0)
        throw EInvalidGraphic(Format(SNotJpegForLossless, {FileName}));
    const THandle Handle = Open(P, THandle(tjInitDecompress()));
    int Sampling = -1, Colours = 0;
    if (tjDecompressHeader3(Handle.get(), P.Bytes.data(), P.Bytes.size(), &P.Width, &P.Height, &Sampling, &Colours) != 0)
        Fail(P, Handle.get());
    CheckPixelLimit(P.Width, P.Height, Limits);
    if (Sampling < 0 || Sampling >= TJ_NUMSAMP) throw EInvalidGraphic(Format(SLosslessUnknownSampling, {FileName}));
    P.BlockWidth = tjMCUWidth[Sampling];
    P.BlockHeight = tjMCUHeight[Sampling];
    if (Orientation == TLoadOrientation::Apply) {
        const TOrientation Recorded = ReadJpegMetadata(P.Bytes).Orientation;
        if (Recorded != TOrientation::Upright)
            throw Exception(Format(SLosslessMustTurn, {FileName, std::to_string(int(Recorded))}));
    }
    return P;
}

TTileGrid LosslessGrid(const TExportOptions& Options, const TLosslessPicture& Picture) {
    return SnapGrid(ExportGrid(Options, Picture.Width, Picture.Height), Picture.BlockWidth, Picture.BlockHeight,
                    Options.TileWidth > 0 && Options.TileHeight > 0);
}

std::vector<bool> LosslessUniformTiles(const TLosslessPicture& Picture, const TTileGrid& Grid) {
    const THandle Handle = Open(Picture, THandle(tjInitDecompress()));
    TBitmap Decoded(Picture.Width, Picture.Height, pf24bit);
    Check(Picture, Handle.get(),
          tjDecompress2(Handle.get(), Picture.Bytes.data(), Picture.Bytes.size(), Decoded.ScanLine(Picture.Height - 1),
                        Picture.Width, int(Decoded.Stride()), Picture.Height, TJPF_BGR, TJFLAG_BOTTOMUP));
    return UniformTiles(Decoded, Grid);
}

void ExportLosslessTiles(const TLosslessPicture& Picture, const TExportOptions& Options, const TTileGrid& Grid,
                         const std::vector<bool>& Skipped, const TTileProgressEvent& OnTile) {
    if (auto Refusal = CheckTileGrid(Grid)) throw Exception(*Refusal);
    CheckPictureSpared(Options);
    const THandle Handle = Open(Picture, THandle(tjInitTransform()));
    TFileTileSink Files(Options.CreateFolder ? Options.OutputFolder : std::string());
    TTileSink& Sink = Options.Sink ? *Options.Sink : Files;
    // A tile's share of the picture's bytes is about its share of the picture's area.
    const double TileShare = double(Grid.TileWidth) * Grid.TileHeight / (double(Picture.Width) * Picture.Height);
    const size_t TileBytes = size_t(TileShare * double(Picture.Bytes.size())) + 4096;
    const int GroupSize = int(std::clamp<size_t>(TileGroupBytes / TileBytes, 1, size_t(Grid.Count())));
    const int Total = Grid.Count();
    for (int First = 0; First < Total; First += GroupSize) {
        std::vector<tjtransform> Cuts;
        for (int I = First; I < std::min(Total, First + GroupSize); ++I) {
            if (!Skipped.empty() && Skipped[size_t(I)]) continue;
            const TRect R = Grid.Tile(I % Grid.Columns, I / Grid.Columns);
            tjtransform Cut{};
            Cut.r = tjregion{R.Left, R.Top, R.Width(), R.Height()};
            Cut.op = TJXOP_NONE;
            Cut.options = TJXOPT_CROP | TJXOPT_COPYNONE;
            Cuts.push_back(Cut);
        }
        TTransformed Out(Cuts.size());
        if (!Cuts.empty())
            Check(Picture, Handle.get(),
                  tjTransform(Handle.get(), Picture.Bytes.data(), Picture.Bytes.size(), int(Cuts.size()),
                              Out.Buffers.data(), Out.Sizes.data(), Cuts.data(), 0));
        size_t Next = 0;
        for (int I = First; I < std::min(Total, First + GroupSize); ++I) {
            const int Column = I % Grid.Columns, Row = I / Grid.Columns;
            const std::string Path = TilePath(Options, Column, Row, I);
            const bool Skip = !Skipped.empty() && Skipped[size_t(I)];
            if (!Skip) {
                Sink.Begin(Path).WriteBuffer(Out.Buffers[Next], Out.Sizes[Next]);
                Sink.Commit();
                ++Next;
            }
            if (OnTile) OnTile(TTileProgress{I + 1, Total, Path, Skip});
        }
    }
}

}  // namespace q
