// A GIF picture read a band of rows at a time: the first frame's data decoded row by row from
// the stream and drawn onto white as the whole picture's load draws it, the rest read after.
#include "gif/GIFRows.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "gif/GIFDecoder.h"
#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "platform/Checked.h"

namespace q {

namespace {

// The largest area a GIF can declare: its sides are 16 bits.
constexpr uint64_t LargestGifArea = uint64_t(0xFFFF) * 0xFFFF;

struct TBgr {
    uint8_t B, G, R;
};

class TGifRowReader final : public TRowReader {
public:
    // Image holds the header and First the first frame, read up to its image data; First is
    // null for a file without frames, and without pixels when HasImage is false.
    TGifRowReader(TStream& Stream, std::unique_ptr<TGIFImage> Image, std::unique_ptr<TGIFSubImage> First,
                  bool HasImage)
        : FStream(Stream), FImage(std::move(Image)), FFirst(std::move(First)), FHasImage(HasImage) {
        FWidth = FImage->Header().Descriptor.ScreenWidth;
        FHeight = FImage->Header().Descriptor.ScreenHeight;
        if (!FHasImage) return;
        // The frame's colours as it is drawn: its table (its own, else the screen's) padded with
        // black, the transparent index white where the canvas shows through.
        const TGIFColorMap& Map = FFirst->EffectiveColorMap();
        const uint8_t* Rgb = Map.Data();
        for (int I = 0; I < Map.Count(); ++I) FColours[I] = TBgr{Rgb[3 * I + 2], Rgb[3 * I + 1], Rgb[3 * I]};
        const int Transparent = FFirst->TransparentIndex();
        if (Transparent >= 0) FColours[Transparent] = TBgr{0xFF, 0xFF, 0xFF};
        // Pixels the data never reaches keep the transparent index, or 0.
        FFill = uint8_t(std::max(Transparent, 0));
        const int Code = FStream.ReadByteOrEnd();
        if (Code < 0) {  // no data: every pixel keeps the fill
            FNotice = SNoticeDataEndEarly;
            return;
        }
        FSource = std::make_unique<TLZWStreamSource>(FStream);
        FPixels = std::make_unique<TLZWPixels>(Code, *FSource, TLZWWarning());
    }

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    size_t HeldBytes() const override {
        const size_t Row = FHasImage ? size_t(FFirst->Width()) : 0;
        return sizeof *this + sizeof(TGIFImage) + sizeof(TGIFSubImage) + TLZWPixels::HeldBytes() + Row;
    }
    int NextRow() const override { return FNext; }
    std::string Notice() const override { return NoticeString(FNotice); }

    void ReadRows(int Count, const TRowTarget& Target) override {
        if (FError) std::rethrow_exception(FError);
        if (Count < 0 || Count > FHeight - FNext) throw std::out_of_range("TGifRowReader: rows past the picture");
        try {
            for (int I = 0; I < Count; ++I, ++FNext) DrawRow(FNext, Target(FNext));
            if (FNext == FHeight && Count > 0) ReadRest();
        } catch (...) {
            FError = std::current_exception();
            throw;
        }
    }

private:
    void DrawRow(int Y, uint8_t* Dest) {
        std::memset(Dest, 0xFF, size_t(FWidth) * 3);
        if (!FHasImage) return;
        const int Top = FFirst->Top(), Left = FFirst->Left();
        if (Y < Top || Y >= Top + FFirst->Height()) return;
        const uint8_t* Row = NextFrameRow();
        const int Right = std::min(FWidth, Left + FFirst->Width());
        for (int X = Left; X < Right; ++X) {
            const TBgr& C = FColours[Row[X - Left]];
            uint8_t* P = Dest + size_t(X) * 3;
            P[0] = C.B;
            P[1] = C.G;
            P[2] = C.R;
        }
    }

    const uint8_t* NextFrameRow() {
        if (FRow.empty()) FRow.resize(size_t(FFirst->Width()));
        std::fill(FRow.begin(), FRow.end(), FFill);
        if (FPixels && !FPixels->Fill(FRow.data(), FRow.size())) KeepFirstNotice(FNotice, SNoticeDataEndEarly);
        ++FFrameRows;
        return FRow.data();
    }

    // Loading the whole picture decodes the first frame to its end, rows below the screen too,
    // and reads every later frame; so does this, keeping nothing, so that a damaged file fails
    // here as it fails there.
    void ReadRest() {
        if (!FFirst) return;
        if (FHasImage) {
            while (FFrameRows < FFirst->Height()) NextFrameRow();
            if (FPixels) FPixels->Finish();
        }
        FPixels.reset();
        FSource.reset();
        FFirst.reset();
        // The first image is the picture: any after it is read through and left out.
        if (FImage->Images().SkipFromStream(FStream, FImage.get()) > 0) KeepFirstNotice(FNotice, SNoticeFirstImage);
    }

    TStream& FStream;
    std::unique_ptr<TGIFImage> FImage;
    std::unique_ptr<TGIFSubImage> FFirst;
    bool FHasImage;
    int FWidth = 0;
    int FHeight = 0;
    TBgr FColours[256] = {};
    uint8_t FFill = 0;
    std::unique_ptr<TLZWStreamSource> FSource;
    std::unique_ptr<TLZWPixels> FPixels;
    std::vector<uint8_t> FRow;
    int FFrameRows = 0;  // rows of the first frame decoded
    TText FNotice = NoNotice;
    int FNext = 0;
    std::exception_ptr FError;
};

// The disposal the last control extension of the frame gives it; 1 without one.
int DisposalOf(const TGIFSubImage& Frame) {
    int Disposal = 1;
    for (int E = 0; E < Frame.Extensions().Count(); ++E)
        if (auto* Control = dynamic_cast<const TGIFGraphicControlExtension*>(Frame.Extensions()[E]))
            Disposal = Control->Disposal();
    return Disposal;
}

}  // namespace

std::unique_ptr<TRowReader> OpenGifRows(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot) {
    WhyNot.clear();
    // The screen and the frames are held to the sides only: no GIF is too large in area here.
    TDecodeLimits Sides = Limits;
    Sides.Pixels = std::max(Limits.Pixels, LargestGifArea);
    auto Image = std::make_unique<TGIFImage>();
    Image->SetLimits(Sides);
    Image->Header().LoadFromStream(Stream);
    // A screen without pixels is no picture: the whole road says so in its own words.
    if (Image->Width() == 0 || Image->Height() == 0) return nullptr;

    // The first frame is found as loading the frame list finds it.
    int B;
    do B = Stream.ReadByteOrEnd();
    while (B == bsBlockTerminator);
    if (B < 0 || B == bsTrailer || (B != bsExtensionIntroducer && B != bsImageSeparator))
        return std::make_unique<TGifRowReader>(Stream, std::move(Image), nullptr, false);
    Stream.Seek(-1, soCurrent);
    auto First = std::make_unique<TGIFSubImage>(Image.get());
    const bool HasImage = First->LoadDescriptor(Stream);
    // Without a colour table, or with a disposal no reader knows, what the whole picture shows
    // (or whether it raises) turns on the frames after the first: it is read whole.
    const bool Tables = Image->GlobalColorMap().Count() > 0 || (HasImage && First->ColorMap().Count() > 0);
    if (!Tables || (HasImage && DisposalOf(*First) > 3)) return nullptr;
    if (HasImage && First->Interlaced()) {
        WhyNot = Translate("the picture is interlaced");
        return nullptr;
    }
    return std::make_unique<TGifRowReader>(Stream, std::move(Image), std::move(First), HasImage);
}

}  // namespace q
