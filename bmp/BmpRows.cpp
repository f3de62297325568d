// An uncompressed BMP picture read from the top a band of rows at a time: top-down files in
// order, bottom-up ones by seeking back to each band, the rows converted as the bitmap does.
#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "bmp/Bmp.h"
#include "bmp/BmpLayout.h"
#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/PackedPixels.h"

namespace q {

using namespace bmp;

namespace {

// File rows read per seek.
constexpr int BandRows = 64;

size_t SaturatingMul(size_t A, size_t B) { return CheckedMul(A, B).value_or(SIZE_MAX); }
size_t SaturatingAdd(size_t A, size_t B) { return CheckedAdd(A, B).value_or(SIZE_MAX); }

class TBmpRowReader final : public TRowReader {
public:
    TBmpRowReader(TStream& Stream, const TBmpLayout& Layout)
        : FStream(Stream), FHeader(Layout.Header), FWidth(int(Layout.Header.Width)),
          FHeight(int(Layout.Header.Height)), FStride(FileStride(Layout.Header.Width, Layout.Header.BitCount)),
          FBand(std::min(BandRows, FHeight)) {
        const TBmpHeader& H = FHeader;
        // The bytes loading the whole picture reads: no more than the header's image size, the
        // rows' own size and what the file holds. Rows past them are zeros, as in a new bitmap.
        const uint64_t Needed = CheckedMul(FStride, uint64_t(FHeight)).value_or(UINT64_MAX);
        const uint64_t Declared = H.SizeImage ? H.SizeImage : Needed;
        FDataStart = Stream.Position();
        FLeft = std::min({Declared, Needed, uint64_t(Stream.Remaining())});
        if (!HoldsEveryPixel(H, FLeft)) FNotice = SNoticeCutShortEmpty;
        // The colours the bitmap gives each pixel when it becomes 24 bits: a paletted bitmap's
        // table (black past its end), 16 bits as 5-5-5 unless the masks say 5-6-5, 32 bits as
        // blue, green, red, other masks as the reader widens them.
        for (size_t I = 0; I < Layout.Table.size(); ++I) FLookup[I] = Layout.Table[I];
        if (H.Compression == BI_RGB && H.BitCount == 16) std::copy(Masks555, Masks555 + 3, FMasks);
        else if (H.Compression == BI_RGB && H.BitCount == 32) std::copy(Masks888, Masks888 + 3, FMasks);
        else std::copy(H.Masks, H.Masks + 3, FMasks);
    }

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    int BandHeight() const override { return FBand; }
    size_t HeldBytes() const override { return SaturatingAdd(SaturatingMul(size_t(FBand), FStride), sizeof *this); }
    int NextRow() const override { return FNext; }
    std::string Notice() const override { return NoticeString(FNotice); }

    void ReadRows(int Count, const TRowTarget& Target) override {
        if (FError) std::rethrow_exception(FError);
        if (Count < 0 || Count > FHeight - FNext) throw std::out_of_range("TBmpRowReader: rows past the picture");
        try {
            for (int I = 0; I < Count; ++I) {
                const int64_t FileRow = FHeader.TopDown ? FNext : FHeight - 1 - FNext;
                if (FBuffer.empty() || FileRow < FBufferFirst || FileRow >= FBufferFirst + FBand) LoadBand(FileRow);
                ConvertRow(FBuffer.data() + size_t(FileRow - FBufferFirst) * FStride, Target(FNext));
                ++FNext;
            }
        } catch (...) {
            FError = std::current_exception();
            throw;
        }
    }

private:
    // Reads the band of file rows that holds FileRow and the next rows to be asked for.
    void LoadBand(int64_t FileRow) {
        if (FBuffer.empty()) FBuffer.resize(SaturatingMul(size_t(FBand), FStride));
        FBufferFirst = FHeader.TopDown ? FileRow : std::max<int64_t>(0, FileRow - FBand + 1);
        const uint64_t From = uint64_t(FBufferFirst) * FStride;
        const uint64_t Want = From < FLeft ? std::min<uint64_t>(FLeft - From, FBuffer.size()) : 0;
        if (Want > 0) {
            FStream.SetPosition(FDataStart + int64_t(From));
            // The file held these bytes when it was opened: one that shrinks since is damaged.
            if (FStream.ReadUpTo(FBuffer.data(), size_t(Want)) != Want) InvalidBitmap();
        }
        std::fill(FBuffer.begin() + std::ptrdiff_t(Want), FBuffer.end(), 0);
    }

    void ConvertRow(const uint8_t* Src, uint8_t* Dest) const {
        const int Bits = FHeader.BitCount;
        if (Bits == 24) {
            std::memcpy(Dest, Src, size_t(FWidth) * 3);
        } else if (Bits <= 8) {
            for (int X = 0; X < FWidth; ++X, Dest += 3) {
                const TRGBQuad& C = FLookup[GetPackedField(Src, size_t(X), Bits)];
                Dest[0] = C.rgbBlue;
                Dest[1] = C.rgbGreen;
                Dest[2] = C.rgbRed;
            }
        } else {
            ConvertBitFieldRow(FMasks, Bits, FWidth, Src, Dest);
        }
    }

    TStream& FStream;
    TBmpHeader FHeader;
    int FWidth;
    int FHeight;
    size_t FStride;
    int FBand;
    int64_t FDataStart = 0;
    uint64_t FLeft = 0;
    TRGBQuad FLookup[256] = {};
    uint32_t FMasks[3] = {0, 0, 0};
    int FNext = 0;
    std::vector<uint8_t> FBuffer;
    int64_t FBufferFirst = 0;  // the file row at the start of FBuffer, once it is filled
    TText FNotice = NoNotice;  // known from the file's size once opened
    std::exception_ptr FError;
};

}  // namespace

std::unique_ptr<TRowReader> OpenBmpRows(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot) {
    WhyNot.clear();
    // An empty file is no picture: the whole road says so in its own words.
    if (Stream.Remaining() == 0) return nullptr;
    const TBmpLayout L = ReadLayout(Stream, [&Limits](const TBmpHeader& H) {
        if (H.Width > Limits.Side || H.Height > Limits.Side) CheckPixelLimit(H.Width, H.Height, Limits);
        if (H.Width > INT_MAX || H.Height > INT_MAX) InvalidBitmap();
    });
    if (L.Header.Compression == BI_RLE8 || L.Header.Compression == BI_RLE4) {
        WhyNot = Translate("the picture is compressed");
        return nullptr;
    }
    return std::make_unique<TBmpRowReader>(Stream, L);
}

}  // namespace q
