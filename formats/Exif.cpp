// The EXIF orientation: a TIFF header and its first directory, walked through the bounds-checked
// reader; nothing beyond the first directory is followed, so no chain of offsets can loop.
#include "formats/Metadata.h"

#include "platform/ByteReader.h"

namespace q {

namespace {

constexpr uint8_t LittleEndianMark[2] = {'I', 'I'};
constexpr uint8_t BigEndianMark[2] = {'M', 'M'};
constexpr uint16_t TiffMagic = 42;
constexpr uint16_t OrientationTag = 0x0112;
constexpr uint16_t TypeShort = 3;
constexpr uint16_t TypeLong = 4;
constexpr size_t EntrySize = 12;

struct EDamagedExif {};
[[noreturn]] void DamagedExif() { throw EDamagedExif(); }

class TTiffReader {
public:
    TTiffReader(const uint8_t* Data, size_t Size) : FReader(Data, Size, DamagedExif) {
        const uint8_t* Mark = FReader.Take(2);
        if (Mark[0] == LittleEndianMark[0] && Mark[1] == LittleEndianMark[1]) FLittle = true;
        else if (Mark[0] != BigEndianMark[0] || Mark[1] != BigEndianMark[1]) DamagedExif();
        if (U16() != TiffMagic) DamagedExif();
    }
    uint16_t U16() { return FLittle ? FReader.U16LE() : FReader.U16BE(); }
    uint32_t U32() { return FLittle ? FReader.U32LE() : FReader.U32BE(); }
    void Seek(size_t Offset) { FReader.Seek(Offset); }
    void Skip(size_t Count) { FReader.Skip(Count); }

private:
    TByteReader FReader;
    bool FLittle = false;
};

TOrientation ReadOrientation(const uint8_t* Data, size_t Size) {
    TTiffReader Tiff(Data, Size);
    Tiff.Seek(Tiff.U32());
    const uint16_t Entries = Tiff.U16();
    for (uint16_t I = 0; I < Entries; ++I) {
        const uint16_t Tag = Tiff.U16();
        if (Tag != OrientationTag) {
            Tiff.Skip(EntrySize - 2);
            continue;
        }
        const uint16_t Type = Tiff.U16();
        if (Tiff.U32() == 0) break;  // no value
        // A short sits in the first two bytes of the value field whatever the byte order.
        const uint32_t Value = Type == TypeShort ? Tiff.U16() : Type == TypeLong ? Tiff.U32() : 0;
        if (Value >= 1 && Value <= 8) return TOrientation(Value);
        break;
    }
    return TOrientation::Upright;
}

}  // namespace

TOrientation ExifOrientation(const uint8_t* Data, size_t Size) {
    try {
        return ReadOrientation(Data, Size);
    } catch (const EDamagedExif&) {
        return TOrientation::Upright;
    }
}

}  // namespace q
