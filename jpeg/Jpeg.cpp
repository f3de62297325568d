// TJPEGImage: the compressed file is what the image owns (shared between images assigned from
// each other); the bitmap is decoded from it on the first draw, or assigned to be compressed.
#include "jpeg/Jpeg.h"

#include "platform/Canvas.h"
#include "platform/Stream.h"

namespace q {

// Keeps a picture in two forms, compressed bytes in FData and pixels in FBitmap, and makes either
// from the other when it is asked for. DIBNeeded decodes for drawing and for assigning to a
// bitmap; JPEGNeeded compresses for saving and comparing. Loading a file or assigning a bitmap
// replaces one form and drops the other, so the two don't come from different pictures.
Q_GRAPHIC_CLASS_IMPL(TJPEGImage, TGraphic)

namespace {
const std::vector<uint8_t> NoBytes;

// Rounds up, so that a partial block at the edge still counts: 101 pixels at jsQuarter give (101 +
// 3) / 4 = 26.
int ScaledSize(int Size, TJPEGScale Scale) {
    const int Denominator = 1 << int(Scale);
    return (Size + Denominator - 1) / Denominator;
}
}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

// Returns a reference, so an image without data needs a vector that outlives the call.
const std::vector<uint8_t>& TJPEGImage::Data() const { return FData ? FData->Bytes : NoBytes; }

void TJPEGImage::FreeBitmap() { FBitmap.reset(); }

void TJPEGImage::AssignTo(TGraphic& Dest) const {
    if (!Dest.InheritsFrom(TBitmap::StaticClass())) {
        TGraphic::AssignTo(Dest);
        return;
    }
    // Decoding fills FBitmap, and may add a notice, even though the method is const.
    const_cast<TJPEGImage*>(this)->DIBNeeded();
    if (FBitmap)
        Dest.Assign(*FBitmap);
    else
        Dest.Assign(TBitmap());
}

void TJPEGImage::Assign(const TGraphic& Source) {
    if (Source.InheritsFrom(TJPEGImage::StaticClass())) {
        const auto& Other = static_cast<const TJPEGImage&>(Source);
        if (&Other == this) return;
        // The compressed data is shared and const, while the bitmap has a single owner and is
        // copied.
        FData = Other.FData;
        FreeBitmap();
        if (Other.FBitmap) {
            FBitmap = std::make_unique<TBitmap>();
            FBitmap->Assign(*Other.FBitmap);
        }
        Changed(this);
    } else if (Source.InheritsFrom(TBitmap::StaticClass())) {
        // Copied before anything is dropped: a failed copy leaves the image as it was, and Source
        // may be this image's own bitmap.
        auto Copy = std::make_unique<TBitmap>();
        Copy->Assign(Source);
        FData.reset();
        FBitmap = std::move(Copy);
        Changed(this);
    } else {
        TGraphic::Assign(Source);
    }
}

void TJPEGImage::Draw(TCanvas& Canvas, const TRect& R) {
    DIBNeeded();
    if (FBitmap && !FBitmap->Empty()) Canvas.StretchDraw(R, FBitmap.get());
}

bool TJPEGImage::Equals(TGraphic& Graphic) {
    if (!Graphic.InheritsFrom(TJPEGImage::StaticClass())) return false;
    auto& Other = static_cast<TJPEGImage&>(Graphic);
    // Settled before JPEGNeeded, so nothing is compressed when either side is empty.
    if (GetEmpty() || Other.GetEmpty()) return GetEmpty() && Other.GetEmpty();
    JPEGNeeded();
    Other.JPEGNeeded();
    // Compares files, not pixels: the same picture compressed at two qualities is unequal.
    return Data() == Other.Data();
}

bool TJPEGImage::GetEmpty() const {
    // FData can be set and still hold no bytes, after an empty stream or JPEGNeeded on an empty
    // image.
    return Data().empty() && (!FBitmap || FBitmap->Empty());
}

int TJPEGImage::GetWidth() const {
    // A bitmap answers with its own size; without one the header's size is scaled, so asking
    // doesn't decode.
    if (FBitmap) return FBitmap->Width();
    return FData ? ScaledSize(FData->Width, Scale) : 0;
}

int TJPEGImage::GetHeight() const {
    if (FBitmap) return FBitmap->Height();
    return FData ? ScaledSize(FData->Height, Scale) : 0;
}

HPALETTE TJPEGImage::GetPalette() { return FBitmap ? FBitmap->GetPalette() : nullptr; }

void TJPEGImage::SetHeight(int) { JpegError(JpegResizeRefused); }
void TJPEGImage::SetWidth(int) { JpegError(JpegResizeRefused); }

void TJPEGImage::SetGrayscale(bool Value) {
    if (FGrayscale == Value) return;
    FGrayscale = Value;
    // Only a bitmap that can be decoded again is dropped; without FData it is the sole copy of the
    // picture.
    if (FData) FreeBitmap();
    Changed(this);
}

void TJPEGImage::SetPixelFormat(TJPEGPixelFormat Value) {
    if (FPixelFormat == Value) return;
    FPixelFormat = Value;
    if (FData) FreeBitmap();
    Changed(this);
}

void TJPEGImage::LoadFromStream(TStream& Stream) {
    auto Loaded = std::make_shared<TJPEGData>();
    Loaded->Bytes = Stream.ReadRest();
    bool Progressive = false;
    if (!Loaded->Bytes.empty()) {
        const TJPEGHeader Header = ReadJpegHeader(Loaded->Bytes, Limits());
        Loaded->Width = Header.Width;
        Loaded->Height = Header.Height;
        Loaded->Grayscale = Header.Grayscale;
        Progressive = Header.Progressive;
    }
    // The members change only after the header has been read, so a refused file leaves the earlier
    // picture in place.
    FData = std::move(Loaded);
    FNotice = NoNotice;  // an earlier file's damage is not this one's
    FProgressiveEncoding = Progressive;
    FreeBitmap();
    Changed(this);
}

void TJPEGImage::SaveToStream(TStream& Stream) {
    JPEGNeeded();
    const std::vector<uint8_t>& Bytes = Data();
    if (!Bytes.empty()) Stream.WriteBuffer(Bytes.data(), Bytes.size());
}

TJPEGDecodeSettings TJPEGImage::DecodeSettings() const {
    TJPEGDecodeSettings Settings;
    Settings.Performance = Performance;
    Settings.PixelFormat = FPixelFormat;
    Settings.Scale = Scale;
    Settings.Smoothing = Smoothing;
    Settings.Grayscale = FGrayscale;
    Settings.Limits = Limits();
    return Settings;
}

// Decodes straight into the caller's bitmap and leaves FBitmap alone, so a later Draw still
// decodes for itself.
void TJPEGImage::DecodeRowsInto(TBitmap& Target, const TRowsDecoded& OnRows, const TPercentDone& OnProgress) {
    TJPEGDecodeSettings Settings = DecodeSettings();
    Settings.OnProgress = OnProgress;
    Settings.OnRowsDecoded = OnRows;
    if (OnProgress) OnProgress(0);
    AddNotice(DecodeJpegInto(Data(), Settings, Target));
}

void TJPEGImage::DIBNeeded() {
    // Empty Data also covers a null FData, which is dereferenced below.
    if (FBitmap || Data().empty()) return;
    TJPEGDecodeSettings Settings = DecodeSettings();
    const TRect Whole = Rect(0, 0, FData->Width, FData->Height);
    Settings.OnProgress = [this, Whole](uint8_t Percent) { Progress(this, psRunning, Percent, false, Whole, ""); };
    Progress(this, psStarting, 0, false, Whole, "");
    // Decoded into a local first: if the decode raises, FBitmap stays null and the next call tries
    // again.
    auto Decoded = std::make_unique<TBitmap>();
    AddNotice(DecodeJpegInto(FData->Bytes, Settings, *Decoded));
    FBitmap = std::move(Decoded);
    Progress(this, psEnding, 100, true, Whole, "");
}

void TJPEGImage::JPEGNeeded() {
    if (FData) return;
    // An empty image gets data without bytes, so that later calls return at once and saving writes
    // nothing.
    auto Compressed = std::make_shared<TJPEGData>();
    if (FBitmap && !FBitmap->Empty()) {
        TJPEGEncodeSettings Settings;
        Settings.Quality = CompressionQuality;
        Settings.Grayscale = FGrayscale;
        Settings.ProgressiveEncoding = FProgressiveEncoding;
        const TRect Whole = Rect(0, 0, FBitmap->Width(), FBitmap->Height());
        Settings.OnProgress = [this, Whole](uint8_t Percent) { Progress(this, psRunning, Percent, false, Whole, ""); };
        Progress(this, psStarting, 0, false, Whole, "");
        if (FBitmap->PixelFormat() == pf24bit) {
            Compressed->Bytes = EncodeJpeg(*FBitmap, Settings);
        } else {
            // EncodeJpeg takes 24-bit rows; converting a copy keeps FBitmap in its own format.
            TBitmap Copy;
            Copy.Assign(*FBitmap);
            Copy.SetPixelFormat(pf24bit);
            Compressed->Bytes = EncodeJpeg(Copy, Settings);
        }
        // Recorded so that the size is still known once a settings change frees the bitmap.
        Compressed->Width = FBitmap->Width();
        Compressed->Height = FBitmap->Height();
        Compressed->Grayscale = FGrayscale;
        Progress(this, psEnding, 100, false, Whole, "");
    }
    FData = std::move(Compressed);
}

}  // namespace q
