// The EXIF fields a tile needs: a TIFF header and its first directory, walked through the
// bounds-checked reader; nothing beyond the first directory is followed, so no chain of offsets
// can loop, and each value read at an offset is read in place and left.
#include "platform/PictureMetadata.h"

#include <cmath>

#include "platform/ByteReader.h"

namespace q {

namespace {

constexpr uint8_t LittleEndianMark[2] = {'I', 'I'};
constexpr uint8_t BigEndianMark[2] = {'M', 'M'};
constexpr uint16_t TiffMagic = 42;
constexpr uint16_t OrientationTag = 0x0112;
constexpr uint16_t XResolutionTag = 0x011A;
constexpr uint16_t YResolutionTag = 0x011B;
constexpr uint16_t ResolutionUnitTag = 0x0128;
constexpr uint16_t TypeShort = 3;
constexpr uint16_t TypeLong = 4;
constexpr uint16_t TypeRational = 5;
constexpr uint32_t UnitInch = 2;  // also what a directory without a unit means
constexpr uint32_t UnitCentimetre = 3;
constexpr size_t FieldSize = 4;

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
    size_t Position() const { return FReader.Position(); }
    void Seek(size_t Offset) { FReader.Seek(Offset); }

private:
    TByteReader FReader;
    bool FLittle = false;
};

// What the first directory says, as far as it could be read.
struct TExifFields {
    uint32_t Orientation = 0;
    double X = 0, Y = 0;
    uint32_t Unit = UnitInch;
};

// A short or long in an entry's value field (a short sits in its first two bytes whatever the
// byte order); 0 for any other type.
uint32_t Number(TTiffReader& Tiff, uint16_t Type) {
    return Type == TypeShort ? Tiff.U16() : Type == TypeLong ? Tiff.U32() : 0;
}

// A rational, held at the offset the value field gives.
double Rational(TTiffReader& Tiff, uint16_t Type) {
    if (Type != TypeRational) return 0;
    Tiff.Seek(Tiff.U32());
    const uint32_t Numerator = Tiff.U32(), Denominator = Tiff.U32();
    return Denominator == 0 ? 0 : double(Numerator) / Denominator;
}

void ReadFields(const uint8_t* Data, size_t Size, TExifFields& Fields) {
    TTiffReader Tiff(Data, Size);
    Tiff.Seek(Tiff.U32());
    const uint16_t Entries = Tiff.U16();
    for (uint16_t I = 0; I < Entries; ++I) {
        const uint16_t Tag = Tiff.U16(), Type = Tiff.U16();
        const uint32_t Count = Tiff.U32();
        const size_t Field = Tiff.Position();
        if (Count > 0) {
            switch (Tag) {
                case OrientationTag: Fields.Orientation = Number(Tiff, Type); break;
                case XResolutionTag: Fields.X = Rational(Tiff, Type); break;
                case YResolutionTag: Fields.Y = Rational(Tiff, Type); break;
                case ResolutionUnitTag: Fields.Unit = Number(Tiff, Type); break;
                default: break;
            }
        }
        Tiff.Seek(Field + FieldSize);
    }
}

uint32_t PixelsPerUnit(double Value) {
    return Value >= 0.5 && Value < double(UINT32_MAX) ? uint32_t(std::lround(Value)) : 0;
}

}  // namespace

TPictureMetadata ReadExif(const uint8_t* Data, size_t Size) {
    TExifFields Fields;
    try {
        ReadFields(Data, Size, Fields);
    } catch (const EDamagedExif&) {
        // the fields read before the damage still count
    }
    TPictureMetadata Metadata;
    if (Fields.Orientation >= 1 && Fields.Orientation <= 8) Metadata.Orientation = TOrientation(Fields.Orientation);
    if (Fields.Unit == UnitInch || Fields.Unit == UnitCentimetre) {
        const uint32_t X = PixelsPerUnit(Fields.X), Y = PixelsPerUnit(Fields.Y > 0 ? Fields.Y : Fields.X);
        if (X > 0 && Y > 0)
            Metadata.Resolution = {Fields.Unit == UnitInch ? TResolutionUnit::PerInch : TResolutionUnit::PerCentimetre, X, Y};
    }
    return Metadata;
}

}  // namespace q
