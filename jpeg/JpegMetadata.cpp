// What a JPEG file carries besides its pixels, read from its segments before the first scan:
// JFIF density (APP0), the EXIF block (APP1) and the ICC profile cut over APP2 segments.
#include <cstring>
#include <map>

#include "jpeg/Jpeg.h"
#include "platform/ByteReader.h"

namespace q {

namespace {

constexpr uint8_t MarkerStart = 0xFF;
constexpr uint8_t StartOfImage = 0xD8;
constexpr uint8_t EndOfImage = 0xD9;
constexpr uint8_t StartOfScan = 0xDA;
constexpr uint8_t TemporaryMarker = 0x01;
constexpr uint8_t FirstRestart = 0xD0;
constexpr uint8_t LastRestart = 0xD7;
constexpr uint8_t App0 = 0xE0;
constexpr uint8_t App1 = 0xE1;
constexpr uint8_t App2 = 0xE2;

constexpr char JfifId[] = "JFIF";            // with its zero byte
constexpr char ExifId[] = "Exif\0";          // two zero bytes
constexpr uint8_t JfifPerInch = 1;
constexpr uint8_t JfifPerCentimetre = 2;

struct EDamagedJpeg {};
[[noreturn]] void DamagedJpeg() { throw EDamagedJpeg(); }
// The walk from segment to segment running past the bytes it was given.
struct EBytesRunOut {};
[[noreturn]] void BytesRunOut() { throw EBytesRunOut(); }

// Whether a segment's payload starts with Id, its closing zero byte included.
template <size_t N>
bool Starts(const uint8_t* Payload, size_t Size, const char (&Id)[N]) {
    return Size >= N && std::memcmp(Payload, Id, N) == 0;
}

void ReadJfif(TByteReader R, TPictureMetadata& Into) {
    R.Skip(sizeof JfifId + 2);  // the version
    const uint8_t Unit = R.U8();
    const uint16_t X = R.U16BE(), Y = R.U16BE();
    if (Unit == JfifPerInch) Into.Resolution = {TResolutionUnit::PerInch, X, Y};
    else if (Unit == JfifPerCentimetre) Into.Resolution = {TResolutionUnit::PerCentimetre, X, Y};
}

// The parts of a profile cut over several segments, by their number from 1.
struct TIccParts {
    std::map<uint8_t, std::pair<const uint8_t*, size_t>> Parts;
    uint8_t Count = 0;
    bool Damaged = false;

    void Add(TByteReader R) {
        R.Skip(sizeof JpegIccId);
        const uint8_t Number = R.U8(), Total = R.U8();
        if (Number == 0 || Number > Total || (Count != 0 && Total != Count) || Parts.count(Number)) Damaged = true;
        Count = Total;
        Parts[Number] = {R.Data() + R.Position(), R.Remaining()};
    }
    std::vector<uint8_t> Joined() const {
        if (Damaged || Count == 0 || Parts.size() != Count) return {};
        std::vector<uint8_t> Profile;
        for (const auto& [Number, Part] : Parts) Profile.insert(Profile.end(), Part.first, Part.first + Part.second);
        return Profile;
    }
};

// Reads into Metadata, Exif and Icc as far as the segments are sound.
void ReadSegments(const uint8_t* Bytes, size_t Size, TPictureMetadata& Metadata, TPictureMetadata& Exif,
                  TIccParts& Icc) {
    TByteReader R(Bytes, Size, BytesRunOut);
    if (R.U8() != MarkerStart || R.U8() != StartOfImage) return;
    bool SawExif = false;
    while (true) {
        if (R.U8() != MarkerStart) break;
        uint8_t Marker = R.U8();
        while (Marker == MarkerStart) Marker = R.U8();  // fill bytes
        if (Marker == StartOfScan || Marker == EndOfImage) break;
        if (Marker == TemporaryMarker || (Marker >= FirstRestart && Marker <= LastRestart)) continue;
        const uint16_t Length = R.U16BE();
        if (Length < 2) break;
        const uint8_t* Payload = R.Take(Length - 2u);
        const size_t Size = Length - 2u;
        const TByteReader Segment(Payload, Size, DamagedJpeg);
        if (Marker == App0 && Starts(Payload, Size, JfifId)) {
            ReadJfif(Segment, Metadata);
        } else if (Marker == App1 && !SawExif && Starts(Payload, Size, ExifId)) {
            SawExif = true;
            Exif = ReadExif(Payload + sizeof ExifId, Size - sizeof ExifId);
            Metadata.Orientation = Exif.Orientation;
        } else if (Marker == App2 && Starts(Payload, Size, JpegIccId)) {
            Icc.Add(Segment);
        }
    }
}

}  // namespace

TPictureMetadata ReadJpegMetadata(const uint8_t* Bytes, size_t Size, bool& RanOut) {
    TPictureMetadata Metadata, Exif;
    TIccParts Icc;
    RanOut = false;
    try {
        ReadSegments(Bytes, Size, Metadata, Exif, Icc);
    } catch (const EDamagedJpeg&) {
        // the segments before the damage still count; a profile missing a part is dropped
    } catch (const EBytesRunOut&) {
        RanOut = true;  // in a whole file, damage as any other
    }
    Metadata.IccProfile = Icc.Joined();
    if (!Metadata.Resolution.Known()) Metadata.Resolution = Exif.Resolution;
    return Metadata;
}

TPictureMetadata ReadJpegMetadata(const std::vector<uint8_t>& Bytes) {
    bool RanOut;
    return ReadJpegMetadata(Bytes.data(), Bytes.size(), RanOut);
}

}  // namespace q
