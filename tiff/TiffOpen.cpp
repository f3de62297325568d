// Opening a TIFF file: libtiff reads our stream through procedures of ours, then the first
// directory is checked against the pixel limit and the layouts the reader takes.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "platform/Checked.h"
#include "tiff/TiffLib.h"

namespace q {

namespace {

using TState = TTiffRowReader::TState;

TState& StateOf(thandle_t Handle) { return *static_cast<TState*>(Handle); }

// A stream error cannot cross libtiff's C frames: it is kept, libtiff is told the read failed,
// and the error is raised again once libtiff has returned.
tmsize_t ReadProc(thandle_t Handle, void* Buffer, tmsize_t Count) {
    TState& S = StateOf(Handle);
    if (Count < 0) return -1;
    try {
        return tmsize_t(S.Stream.ReadUpTo(Buffer, size_t(Count)));
    } catch (...) {
        if (!S.StreamError) S.StreamError = std::current_exception();
        return -1;
    }
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t Handle, toff_t Offset, int Whence) {
    TState& S = StateOf(Handle);
    constexpr toff_t Failed = toff_t(-1);
    try {
        int64_t Position;
        if (Whence == SEEK_SET) {
            if (Offset > toff_t(std::numeric_limits<int64_t>::max() - S.Base)) return Failed;
            Position = S.Stream.Seek(S.Base + int64_t(Offset), soBeginning);
        } else {
            Position = S.Stream.Seek(int64_t(Offset), Whence == SEEK_CUR ? soCurrent : soEnd);
        }
        return Position < S.Base ? Failed : toff_t(Position - S.Base);
    } catch (...) {
        if (!S.StreamError) S.StreamError = std::current_exception();
        return Failed;
    }
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t Handle) { return toff_t(StateOf(Handle).Size); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// No single allocation of libtiff's (a strip's compressed bytes, a tag's values) needs more than
// a picture at the pixel limit holds at 32 bits; a few megabytes are always allowed, for the
// codecs' own buffers when the limit is small.
tmsize_t MaxLibtiffAllocation(const TDecodeLimits& Limits) {
    constexpr tmsize_t Floor = tmsize_t(16) << 20;
    uint64_t Bytes;
    if (__builtin_mul_overflow(Limits.Pixels, uint64_t(4), &Bytes) ||
        Bytes > uint64_t(std::numeric_limits<tmsize_t>::max()))
        return std::numeric_limits<tmsize_t>::max();
    return std::max(Floor, tmsize_t(Bytes));
}

struct TOptionsFree {
    void operator()(TIFFOpenOptions* Options) const { TIFFOpenOptionsFree(Options); }
};

std::string Numbered(const char* Pattern, long Value) { return Format(Pattern, {std::to_string(Value)}); }

// What a file holds that the reader does not take, each said after STIFFUnsupported's colon.
constexpr TText SNamedCompression{N_("%s compression")};
constexpr TText SNumberedCompression{N_("compression no. %d")};
constexpr TText STransparencyMask{N_("transparency mask")};
constexpr TText SSeparatedColours{N_("separated colours (CMYK)")};
constexpr TText SYCbCrWithoutJpeg{N_("YCbCr colours without JPEG compression")};
constexpr TText SLabColours{N_("L*a*b* colours")};
constexpr TText SColourFilterArray{N_("colour filter array")};
constexpr TText SLogLuvColours{N_("LogLuv colours")};
constexpr TText SNumberedPhotometric{N_("photometric interpretation no. %d")};
constexpr TText SSignedSamples{N_("signed integer samples")};
constexpr TText SFloatingSamples{N_("floating point samples")};
constexpr TText SNumberedSampleFormat{N_("sample format no. %d")};
constexpr TText STilesOfSize{N_("tiles of %d x %d pixels")};
constexpr TText SYCbCrPlanes{N_("YCbCr colours in separate planes")};
constexpr TText SSampleBits{N_("%d-bit samples")};
constexpr TPluralText SSamplesPerPixel = NP_("%d sample per pixel", "%d samples per pixel");
constexpr TText SSamplesOfBits{N_("%d samples of %d bits per pixel")};

bool CompressionTaken(uint16_t Scheme) {
    switch (Scheme) {
        case COMPRESSION_NONE:
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
        case COMPRESSION_LZW:
        case COMPRESSION_JPEG:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS: return TIFFIsCODECConfigured(Scheme) != 0;
        default: return false;
    }
}

std::string CompressionName(uint16_t Scheme) {
    const TIFFCodec* Codec = TIFFFindCODEC(Scheme);
    if (Codec && Codec->name) return Format(SNamedCompression, {Codec->name});
    return Numbered(SNumberedCompression, Scheme);
}

std::string PhotometricName(uint16_t Photometric) {
    switch (Photometric) {
        case PHOTOMETRIC_MASK: return STransparencyMask.String();
        case PHOTOMETRIC_SEPARATED: return SSeparatedColours.String();
        case PHOTOMETRIC_YCBCR: return SYCbCrWithoutJpeg.String();
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB: return SLabColours.String();
        case PHOTOMETRIC_CFA: return SColourFilterArray.String();
        case PHOTOMETRIC_LOGL:
        case PHOTOMETRIC_LOGLUV: return SLogLuvColours.String();
        default: return Numbered(SNumberedPhotometric, Photometric);
    }
}

std::string SampleFormatName(uint16_t SampleFormat) {
    switch (SampleFormat) {
        case SAMPLEFORMAT_INT: return SSignedSamples.String();
        case SAMPLEFORMAT_IEEEFP: return SFloatingSamples.String();
        default: return Numbered(SNumberedSampleFormat, SampleFormat);
    }
}

void FillGreyTable(TTiffLayout& L, bool WhiteIsZero) {
    const int Max = (1 << L.Bits) - 1;
    for (int V = 0; V <= Max; ++V) {
        const uint8_t G = uint8_t(V * 255 / Max);
        L.Table[size_t(V) * 3] = L.Table[size_t(V) * 3 + 1] = L.Table[size_t(V) * 3 + 2] = WhiteIsZero ? 255 - G : G;
    }
}

// Colour maps hold 16-bit values, of which the high byte is the 8-bit colour; old writers put
// 8-bit values there instead, which shows as a map whose every value is below 256.
void FillPaletteTable(TState& S) {
    TTiffLayout& L = S.Layout;
    uint16_t *Red = nullptr, *Green = nullptr, *Blue = nullptr;
    if (!TIFFGetField(S.Tiff, TIFFTAG_COLORMAP, &Red, &Green, &Blue) || !Red || !Green || !Blue)
        TiffError(TTiffFailure::Invalid);
    const int Count = 1 << L.Bits;
    bool EightBit = true;
    for (int I = 0; I < Count; ++I) EightBit = EightBit && Red[I] < 256 && Green[I] < 256 && Blue[I] < 256;
    const int Shift = EightBit ? 0 : 8;
    for (int I = 0; I < Count; ++I) {
        L.Table[size_t(I) * 3] = uint8_t(Blue[I] >> Shift);
        L.Table[size_t(I) * 3 + 1] = uint8_t(Green[I] >> Shift);
        L.Table[size_t(I) * 3 + 2] = uint8_t(Red[I] >> Shift);
    }
}

// Where the rows come from, and the buffers the bands take, sized from what libtiff says a
// scanline or a tile holds.
void LayBands(TState& S, const TDecodeLimits& Limits) {
    TTiffLayout& L = S.Layout;
    if (TIFFIsTiled(S.Tiff)) {
        uint32_t TileWidth = 0, TileLength = 0;
        if (!TIFFGetField(S.Tiff, TIFFTAG_TILEWIDTH, &TileWidth) ||
            !TIFFGetField(S.Tiff, TIFFTAG_TILELENGTH, &TileLength) || TileWidth == 0 || TileLength == 0)
            TiffError(TTiffFailure::Invalid);
        // Tiles whose rows end inside a byte could not be laid side by side in a row of tiles.
        if (!WithinPixelLimit(TileWidth, TileLength, Limits) || (uint64_t(TileWidth) * L.Bits) % 8 != 0)
            TiffError(TTiffFailure::Unsupported,
                      Format(STilesOfSize, {std::to_string(TileWidth), std::to_string(TileLength)}));
        L.Bands = TTiffBands::Tiles;
        L.TileWidth = int(TileWidth);
        L.BandHeight = int(std::min<uint32_t>(TileLength, uint32_t(L.Height)));
        const size_t TileRow = L.Planar ? size_t(TileWidth) : (size_t(TileWidth) * L.Samples * L.Bits + 7) / 8;
        const tmsize_t TileBytes = TIFFTileSize(S.Tiff);
        if (TileBytes <= 0 || size_t(TileBytes) < TileRow * TileLength) TiffError(TTiffFailure::Invalid, S.Reason);
        S.Scratch.Reset(size_t(TileBytes));
    } else if (L.Planar) {
        uint32_t RowsPerStrip = 0;
        TIFFGetFieldDefaulted(S.Tiff, TIFFTAG_ROWSPERSTRIP, &RowsPerStrip);
        L.Bands = TTiffBands::StripPlanes;
        L.BandHeight = int(std::clamp<uint32_t>(RowsPerStrip, 1, uint32_t(L.Height)));
    } else {
        L.Bands = TTiffBands::Scanlines;
        L.BandHeight = 1;
        const tmsize_t Scanline = TIFFScanlineSize(S.Tiff);
        if (Scanline <= 0 || size_t(Scanline) < L.RowBytes()) TiffError(TTiffFailure::Invalid, S.Reason);
        S.Scratch.Reset(size_t(Scanline));
    }
    if (L.Bands != TTiffBands::Scanlines) {
        // A band of rows is held whole: one strip over the whole picture is as large as the picture.
        if (!WithinPixelLimit(L.Width, L.BandHeight, Limits))
            TiffError(TTiffFailure::TooLarge, PictureTooLargeText(L.Width, L.BandHeight, Limits));
        S.PlaneStride = L.Planar ? size_t(L.Width) : L.RowBytes();
        S.Planes.resize(L.Planar ? L.UsedSamples().size() : 1);
        for (TPixelBuffer& Plane : S.Planes) Plane.Reset(S.PlaneStride * size_t(L.BandHeight));
    }
    if (L.Planar) S.Row.resize(size_t(L.Width) * size_t(L.PixelStep()));
}

}  // namespace

void OpenTiff(TState& S, const TDecodeLimits& Limits) {
    S.Base = S.Stream.Position();
    S.Size = std::max<int64_t>(0, S.Stream.Size() - S.Base);
    std::unique_ptr<TIFFOpenOptions, TOptionsFree> Options(TIFFOpenOptionsAlloc());
    if (!Options) throw std::bad_alloc();
    CaptureTiffMessages(Options.get(), S);
    TIFFOpenOptionsSetMaxSingleMemAlloc(Options.get(), MaxLibtiffAllocation(Limits));
    // "m": no mapping of the file, which is a stream here.
    S.Tiff = TIFFClientOpenExt(TiffFileName, "rm", &S, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                               UnmapProc, Options.get());
    if (!S.Tiff) S.Fail();
}

void ReadTiffLayout(TState& S, const TDecodeLimits& Limits) {
    TIFF* T = S.Tiff;
    TTiffLayout& L = S.Layout;
    uint32_t Width = 0, Height = 0;
    if (!TIFFGetField(T, TIFFTAG_IMAGEWIDTH, &Width) || !TIFFGetField(T, TIFFTAG_IMAGELENGTH, &Height) ||
        Width == 0 || Height == 0)
        TiffError(TTiffFailure::Invalid);
    // Rows are read a band at a time: only a band, not the picture, has to fit within the limit.
    if (int64_t(Width) > Limits.Side || int64_t(Height) > Limits.Side)
        TiffError(TTiffFailure::TooLarge, PictureTooLargeText(Width, Height, Limits));
    L.Width = int(Width);
    L.Height = int(Height);

    uint16_t Compression = COMPRESSION_NONE, Photometric = 0, SampleFormat = SAMPLEFORMAT_UINT;
    uint16_t Bits = 1, Samples = 1, Planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(T, TIFFTAG_COMPRESSION, &Compression);
    TIFFGetFieldDefaulted(T, TIFFTAG_SAMPLEFORMAT, &SampleFormat);
    TIFFGetFieldDefaulted(T, TIFFTAG_BITSPERSAMPLE, &Bits);
    TIFFGetFieldDefaulted(T, TIFFTAG_SAMPLESPERPIXEL, &Samples);
    TIFFGetFieldDefaulted(T, TIFFTAG_PLANARCONFIG, &Planar);
    if (!TIFFGetField(T, TIFFTAG_PHOTOMETRIC, &Photometric)) TiffError(TTiffFailure::Invalid);

    switch (Photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE: L.Colour = TTiffColour::Indexed; break;
        case PHOTOMETRIC_RGB: L.Colour = TTiffColour::Rgb; break;
        // libjpeg turns YCbCr into RGB as it decodes, whatever the subsampling.
        case PHOTOMETRIC_YCBCR:
            if (Compression != COMPRESSION_JPEG) TiffError(TTiffFailure::Unsupported, PhotometricName(Photometric));
            if (Planar == PLANARCONFIG_SEPARATE)
                TiffError(TTiffFailure::Unsupported, SYCbCrPlanes.String());
            L.Colour = TTiffColour::Rgb;
            break;
        default: TiffError(TTiffFailure::Unsupported, PhotometricName(Photometric));
    }
    if (!CompressionTaken(Compression)) TiffError(TTiffFailure::Unsupported, CompressionName(Compression));
    if (SampleFormat != SAMPLEFORMAT_UINT) TiffError(TTiffFailure::Unsupported, SampleFormatName(SampleFormat));
    if (Bits != 1 && Bits != 2 && Bits != 4 && Bits != 8)
        TiffError(TTiffFailure::Unsupported, Numbered(SSampleBits, Bits));
    // A pixel of more samples than any colour and alpha need is refused rather than read: each
    // sample adds to every band held.
    if (Samples < L.ColourSamples() || Samples > 8)
        TiffError(TTiffFailure::Unsupported, Numbered(SSamplesPerPixel.For(Samples), Samples));
    if (Samples > 1 && Bits != 8)
        TiffError(TTiffFailure::Unsupported,
                  Format(SSamplesOfBits, {std::to_string(Samples), std::to_string(Bits)}));
    L.Bits = Bits;
    L.Samples = Samples;
    L.Planar = Planar == PLANARCONFIG_SEPARATE && Samples > 1;

    // The extra samples are the last ones; the first of them is the alpha when it says so.
    uint16_t ExtraCount = 0;
    uint16_t* ExtraTypes = nullptr;
    if (TIFFGetField(T, TIFFTAG_EXTRASAMPLES, &ExtraCount, &ExtraTypes) && ExtraCount > 0 && ExtraTypes &&
        Samples - ExtraCount >= L.ColourSamples()) {
        L.AlphaSample = Samples - ExtraCount;
        if (ExtraTypes[0] == EXTRASAMPLE_UNASSALPHA) L.Alpha = TTiffAlpha::Straight;
        if (ExtraTypes[0] == EXTRASAMPLE_ASSOCALPHA) L.Alpha = TTiffAlpha::Premultiplied;
    }

    if (Photometric == PHOTOMETRIC_PALETTE)
        FillPaletteTable(S);
    else if (L.Colour == TTiffColour::Indexed)
        FillGreyTable(L, Photometric == PHOTOMETRIC_MINISWHITE);
    if (Photometric == PHOTOMETRIC_YCBCR && !TIFFSetField(T, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        TiffError(TTiffFailure::Invalid, S.Reason);
    LayBands(S, Limits);
}

TTiffRowReader::TTiffRowReader(TStream& Stream, const TDecodeLimits& Limits)
    : FState(std::make_unique<TState>(Stream)) {
    OpenTiff(*FState, Limits);
    ReadTiffLayout(*FState, Limits);
}

TTiffRowReader::~TTiffRowReader() = default;

int TTiffRowReader::Width() const { return FState->Layout.Width; }
int TTiffRowReader::Height() const { return FState->Layout.Height; }
int TTiffRowReader::BandHeight() const { return FState->Layout.BandHeight; }
int TTiffRowReader::NextRow() const { return FState->Next; }

size_t TTiffRowReader::HeldBytes() const {
    size_t Bytes = FState->Scratch.size() + FState->Row.size();
    for (const TPixelBuffer& Plane : FState->Planes) Bytes += Plane.size();
    // libtiff's own: a compressed strip or tile and its decoder's state.
    return Bytes + FState->Scratch.size() + (size_t(1) << 20);
}

void TTiffRowReader::ReadRows(int Count, const TRowTarget& Target) { ReadRows(NextRow(), Count, Target); }

}  // namespace q
