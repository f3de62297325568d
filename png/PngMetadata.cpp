// The colour profile, pixel size and EXIF chunks: kept by the reader as raw chunks, read from
// them on demand, and written as raw chunks right after the header.
#include "png/PngMetadata.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/ByteWriter.h"
#include "png/PngDeflate.h"

namespace q {

namespace {

// The name libraries and viewers write for an embedded profile; readers take any.
constexpr char ProfileName[] = "ICC Profile";
constexpr uint8_t DeflateMethod = 0;
constexpr uint8_t UnitMetre = 1;
constexpr uint32_t PixelSizeLength = 9;
// Profile names are 1 to 79 bytes, then a zero byte and the compression method.
constexpr size_t MaxProfileNameLength = 79;
// Where a profile names the colour space of the pixels it describes.
constexpr size_t ProfileColourSpaceAt = 16;
constexpr char RgbColourSpace[4] = {'R', 'G', 'B', ' '};

const TChunk* FindChunkOfType(const TPNGObject& Png, const TChunkName& Type) {
    for (const auto& Chunk : Png.ChunkList)
        if (Chunk->ChunkType == Type) return Chunk.get();
    return nullptr;
}

void AddAfterHeader(TPNGObject& Png, const TChunkName& Type, const std::vector<uint8_t>& Payload) {
    if (!Png.HeaderPresent()) return;
    auto Chunk = std::make_unique<TChunk>(&Png);
    Chunk->ChunkType = Type;
    Chunk->ResizePayload(uint32_t(Payload.size()));
    if (!Payload.empty()) std::memcpy(Chunk->Data(), Payload.data(), Payload.size());
    Png.ChunkList.insert(Png.ChunkList.begin() + 1, std::move(Chunk));
}

}  // namespace

std::vector<uint8_t> PngColourProfile(const TPNGObject& Png) {
    const TChunk* Chunk = FindChunkOfType(Png, ctiCCP);
    if (!Chunk) return {};
    TByteReader R = PngByteReader(Chunk->Data(), Chunk->PayloadSize);
    // A profile name of 1 to 79 bytes, its zero, then the compression method, which must be deflate.
    const size_t NameLength = R.UntilZero();
    if (NameLength == 0 || NameLength > MaxProfileNameLength || NameLength == R.Remaining()) return {};
    R.Skip(NameLength + 1);
    if (R.AtEnd() || R.U8() != DeflateMethod) return {};
    const size_t CompressedSize = R.Remaining();
    const auto Profile = InflateBlock(R.Take(CompressedSize), CompressedSize, Png.Limits().ColourProfile);
    if (!Profile) return {};
    return std::vector<uint8_t>(Profile->begin(), Profile->end());
}

std::optional<TPngPixelSize> PngPixelSize(const TPNGObject& Png) {
    const TChunk* Chunk = FindChunkOfType(Png, ctpHYs);
    if (!Chunk || Chunk->PayloadSize != PixelSizeLength) return std::nullopt;
    TByteReader R = PngByteReader(Chunk->Data(), Chunk->PayloadSize);
    TPngPixelSize Size;
    Size.X = R.U32BE();
    Size.Y = R.U32BE();
    Size.PerMetre = R.U8() == UnitMetre;
    return Size;
}

std::vector<uint8_t> PngExifBlock(const TPNGObject& Png) {
    const TChunk* Chunk = FindChunkOfType(Png, cteXIf);
    if (!Chunk) return {};
    return std::vector<uint8_t>(Chunk->Data(), Chunk->Data() + Chunk->PayloadSize);
}

void AddPngColourProfile(TPNGObject& Png, const std::vector<uint8_t>& Profile) {
    const auto Compressed = DeflateBlock(Profile.data(), Profile.size(), Png.DeflateLevel());
    if (!Compressed) throw std::bad_alloc();  // zlib fails only for want of memory here
    std::vector<uint8_t> Payload(ProfileName, ProfileName + sizeof ProfileName);  // with its zero byte
    Payload.push_back(DeflateMethod);
    Payload.insert(Payload.end(), Compressed->begin(), Compressed->end());
    AddAfterHeader(Png, ctiCCP, Payload);
}

void AddPngPixelSize(TPNGObject& Png, const TPngPixelSize& Size) {
    std::vector<uint8_t> Payload(PixelSizeLength);
    TByteWriter W(Payload.data(), Payload.size());
    W.PutU32BE(std::min(Size.X, PngLargestNumber));
    W.PutU32BE(std::min(Size.Y, PngLargestNumber));
    W.PutU8(Size.PerMetre ? UnitMetre : 0);
    AddAfterHeader(Png, ctpHYs, Payload);
}

TPictureMetadata PngPictureMetadata(const TPNGObject& Png) {
    const std::vector<uint8_t> Exif = PngExifBlock(Png);
    TPictureMetadata Metadata = ReadExif(Exif.data(), Exif.size());
    Metadata.IccProfile = PngColourProfile(Png);
    const std::vector<uint8_t>& P = Metadata.IccProfile;
    if (P.size() < ProfileColourSpaceAt + sizeof RgbColourSpace ||
        !std::equal(RgbColourSpace, RgbColourSpace + sizeof RgbColourSpace, P.begin() + ProfileColourSpaceAt))
        Metadata.IccProfile.clear();
    if (const auto Size = PngPixelSize(Png); Size && Size->PerMetre)
        Metadata.Resolution = {TResolutionUnit::PerMetre, Size->X, Size->Y};
    return Metadata;
}

void AddPngPictureMetadata(TPNGObject& Png, const TPictureMetadata& Metadata) {
    if (Metadata.Resolution.Known()) {
        const TResolution R = Metadata.Resolution.PerMetre();
        AddPngPixelSize(Png, {R.X, R.Y, true});
    }
    if (!Metadata.IccProfile.empty()) AddPngColourProfile(Png, Metadata.IccProfile);
}

}  // namespace q
