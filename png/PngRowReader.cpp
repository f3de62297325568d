// A non-interlaced PNG picture read from the top down a row at a time: its chunks are read once,
// then its image data are inflated as rows are asked for and drawn onto white as the whole road does.
#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/Checked.h"
#include "png/PngImage.h"
#include "png/PngMetadata.h"
#include "png/PngRows.h"

namespace q {

namespace {

constexpr TText WhyInterlaced{N_("the picture is interlaced")};
constexpr TText WhyTurned{N_("the picture must be rotated")};
// The chunk objects kept (header, palette, transparency, end) with what they own besides their
// payloads, at most.
constexpr size_t ChunkObjectBytes = size_t(16) << 10;

size_t SaturatingSum(std::initializer_list<size_t> Parts) {
    size_t Sum = 0;
    for (size_t Part : Parts) Sum = CheckedAdd(Sum, Part).value_or(SIZE_MAX);
    return Sum;
}

class TPngRows final : public TRowReader {
public:
    TPngRows(TStream& Stream, std::unique_ptr<TPNGObject> Png, const TImageDataPlace& Place, TPictureMetadata Metadata)
        : FStream(Stream), FPng(std::move(Png)), FHeader(FPng->HeaderChunk()), FPlace(Place),
          FMetadata(std::move(Metadata)) {}

    int Width() const override { return int(FHeader.Width); }
    int Height() const override { return int(FHeader.Height); }
    TPictureMetadata Metadata() const override { return FMetadata; }
    int NextRow() const override { return FNext; }

    size_t HeldBytes() const override {
        const size_t W = FHeader.Width;
        size_t Payloads = 0;
        for (const auto& Chunk : FPng->ChunkList) Payloads = SaturatingSum({Payloads, Chunk->Payload.size()});
        return SaturatingSum({png::TIdatInflater::HeldBytes, png::TRowDecoder::HeldBytes(FHeader),
                              FHeader.RasterBits == 24 ? 0 : FHeader.DibRowStride, W /* alpha */, W /* key mask */,
                              FMetadata.IccProfile.size(), Payloads, ChunkObjectBytes});
    }

    void ReadRows(int Count, const TRowTarget& Target) override {
        if (FFailure) std::rethrow_exception(FFailure);
        if (Count < 0 || Count > Height() - FNext) throw std::logic_error("PNG rows asked for past the picture's end");
        try {
            if (Count > 0 && !FDecoder) Start();
            for (int I = 0; I < Count; ++I) {
                ReadRow(Target(FNext));
                ++FNext;
            }
            // The end of the data read with the last row is checked as the whole picture's read checks it.
            if (FNext == Height() && !FFinished) {
                FFinished = true;
                FInflater->Finish();
            }
        } catch (...) {
            FFailure = std::current_exception();
            throw;
        }
    }

private:
    // The buffers are taken only once rows are asked for, after the caller has weighed HeldBytes.
    void Start() {
        FStream.SetPosition(FPlace.Offset);
        FInflater = std::make_unique<png::TIdatInflater>(FStream, *FPlace.Chunk, FPlace.Size);
        FDecoder = std::make_unique<png::TRowDecoder>(*FPng, *FInflater, FPlace.GammaLookup.data(), FPlace.Transparency);
        FPainter = std::make_unique<png::TRowPainter>(*FPng, 3, FDecoder->MarksKey());
        if (FHeader.RasterBits != 24) FRaster.assign(FHeader.DibRowStride, 0);
        if (FHeader.ColorType == COLOR_GRAYSCALEALPHA || FHeader.ColorType == COLOR_RGBALPHA) FAlpha.assign(FHeader.Width, 0);
        if (FDecoder->MarksKey()) FMask.assign(FHeader.Width, 0);
    }

    void ReadRow(uint8_t* Out) {
        // A 24-bit raster row is the working image's row before it is drawn onto white.
        const bool InPlace = FHeader.RasterBits == 24;
        uint8_t* Raster = InPlace ? Out : FRaster.data();
        uint8_t* Alpha = FAlpha.empty() ? nullptr : FAlpha.data();
        uint8_t* Mask = FMask.empty() ? nullptr : FMask.data();
        // Image data that end before the last row are a damaged file and refused here, where the
        // whole picture's read leaves the rows black.
        if (FDecoder->DecodeRow(Raster, Alpha, Mask) < FDecoder->ScanlineBytes())
            RaisePngError(TPngFailure::MissingMultipleIDAT);
        if (FPainter->Kind() == tkAlpha && FPainter->HasMissingIndex(Raster))
            RaisePngError(TPngFailure::NoSuchPaletteEntry);
        if (InPlace)
            FPainter->OntoWhiteInPlace(Out, Alpha, Mask);
        else
            FPainter->OntoWhite(Raster, Alpha, Mask, Out);
    }

    TStream& FStream;
    std::unique_ptr<TPNGObject> FPng;
    const TChunkIHDR& FHeader;
    TImageDataPlace FPlace;
    TPictureMetadata FMetadata;
    std::unique_ptr<png::TIdatInflater> FInflater;
    std::unique_ptr<png::TRowDecoder> FDecoder;
    std::unique_ptr<png::TRowPainter> FPainter;
    std::vector<uint8_t> FRaster, FAlpha, FMask;
    int FNext = 0;
    bool FFinished = false;
    std::exception_ptr FFailure;
};

}  // namespace

std::unique_ptr<TRowReader> OpenPngRows(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot) {
    WhyNot.clear();
    auto Png = std::make_unique<TPNGObject>();
    Png->SetLimits(Limits);
    const TImageDataPlace Place = Png->LoadChunksOnly(Stream);
    if (Png->Interlacing() == 1) {
        WhyNot = WhyInterlaced.String();
        return nullptr;
    }
    TPictureMetadata Metadata = PngPictureMetadata(*Png);
    if (Metadata.Orientation != TOrientation::Upright) {
        WhyNot = WhyTurned.String();
        return nullptr;
    }
    // The raw metadata chunks have been read: only the chunks the drawing uses stay.
    auto& Chunks = Png->ChunkList;
    Chunks.erase(std::remove_if(Chunks.begin(), Chunks.end(),
                                [](const auto& C) {
                                    return C->ClassType() == TChunk::StaticClass() &&
                                           (C->ChunkType == ctiCCP || C->ChunkType == ctpHYs || C->ChunkType == cteXIf);
                                }),
                 Chunks.end());
    return std::make_unique<TPngRows>(Stream, std::move(Png), Place, std::move(Metadata));
}

}  // namespace q
