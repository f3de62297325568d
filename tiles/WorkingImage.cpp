// The working image the tiles are cut from: a picture file drawn onto a white 24-bit bitmap,
// a JPEG decoded on its own thread and handed over a band of rows at a time.
#include "tiles/WorkingImage.h"

#include "formats/Metadata.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "tiles/Orientation.h"

#include <new>
#include <system_error>

namespace q {

namespace {

std::unique_ptr<TBitmap> WhiteWorkingBitmap(int Width, int Height) {
    auto Working = std::make_unique<TBitmap>();
    Working->SetPixelFormat(pf24bit);
    Working->SetSize(Width, Height);
    return Working;
}

}  // namespace

std::unique_ptr<TBitmap> WorkingImageOf(TGraphic& Graphic) {
    // A picture that can hand its own pixels over is never held twice at full size.
    if (std::unique_ptr<TBitmap> Working = Graphic.ReleaseWorkingBitmap()) return Working;
    auto Working = WhiteWorkingBitmap(Graphic.Width(), Graphic.Height());
    Working->Canvas().Draw(0, 0, &Graphic);
    return Working;
}

TWorkingImageLoad::TWorkingImageLoad(const std::string& FileName, TLoadProgress OnProgress, TLoadThread Thread,
                                     TLoadOrientation Orientation, const TDecodeLimits& Limits)
    : FFileName(FileName), FOnProgress(std::move(OnProgress)) {
    if (FOnProgress)
        FHolder->OnProgress = [this](TGraphic*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                                     const std::string&) {
            if (Stage != psEnding) FOnProgress(Percent);
        };
    try {
        Load(Thread, Orientation, Limits);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory();
    }
}

EOutOfMemory TWorkingImageLoad::OutOfMemory() const {
    if (FWidth <= 0 || FHeight <= 0) return EOutOfMemory(Format(SOutOfMemoryForFile, {FFileName}));
    return EOutOfMemory(
        Format(SOutOfMemoryForPicture, {FFileName, std::to_string(FWidth), std::to_string(FHeight)}));
}

bool TWorkingImageLoad::IsStoredImage(const TBitmap& Bitmap) const {
    const bool Swapped = SwapsSides(FTurn);
    return Bitmap.PixelFormat() == pf24bit && Bitmap.Width() == (Swapped ? FHeight : FWidth) &&
           Bitmap.Height() == (Swapped ? FWidth : FHeight);
}

void TWorkingImageLoad::Load(TLoadThread Thread, TLoadOrientation Orientation, const TDecodeLimits& Limits) {
    FHolder->LoadFromFile(FFileName, Limits);
    FWidth = FHolder->Width();
    FHeight = FHolder->Height();
    if (FWidth <= 0 || FHeight <= 0) throw EEmptyPicture(SEmptyPicture);
    // Read before the pixels are handed over, which may leave the graphic empty.
    FMetadata = PictureMetadataOf(*FHolder->Graphic());
    if (Orientation == TLoadOrientation::Apply) FTurn = FMetadata.Orientation;
    if (SwapsSides(FTurn)) {
        std::swap(FWidth, FHeight);
        FMetadata.Resolution = FMetadata.Resolution.Swapped();
    }
    // A picture that decodes itself a band at a time goes straight into the working image, once,
    // without a bitmap of its own besides.
    if (FHolder->Graphic()->DecodesRows()) {
        if (Thread == TLoadThread::Caller) {
            Decode();
            return;
        }
        try {
            FDecoder = std::thread([this] { Decode(); });
        } catch (const std::system_error&) {
            Decode();  // no thread to spare: the tiles wait for the whole picture
        }
        return;
    }
    std::unique_ptr<TBitmap> Working = WorkingImageOf(*FHolder->Graphic());
    const TText Notice = FHolder->Graphic()->NoticeText();
    FHolder.reset();
    Finish(OrientWorkingImage(std::move(Working), FTurn), nullptr, Notice);
}

TWorkingImageLoad::~TWorkingImageLoad() {
    if (FDecoder.joinable()) FDecoder.join();
}

void TWorkingImageLoad::Decode() {
    try {
        // Rows are handed over only when they are the working image's own: not when the picture
        // is still to be turned, nor when it decodes to fewer bits.
        const TRowsDecoded OnRows = [this](const TBitmap& Bitmap, int Rows) {
            if (IsStoredImage(Bitmap)) Publish(&Bitmap, Rows);
        };
        const TPercentDone OnProgress = [this](uint8_t Percent) { FOnProgress(Percent); };
        // The rows handed over live in FDecoded, which outlives every worker: a decode that fails
        // after workers took rows must not free them under their feet.
        const bool Upright = FTurn == TOrientation::Upright;
        FHolder->Graphic()->DecodeRowsInto(*FDecoded, Upright ? OnRows : TRowsDecoded(),
                                           FOnProgress ? OnProgress : TPercentDone());
        const TText Notice = FHolder->Graphic()->NoticeText();
        FHolder.reset();  // the file's bytes are not needed while the tiles are cut
        if (IsStoredImage(*FDecoded)) {
            Finish(OrientWorkingImage(std::move(FDecoded), FTurn), nullptr, Notice);
            return;
        }
        // Decoded to fewer bits (grey or quantized pictures): turned into the working image as any
        // bitmap is, within its own storage.
        std::unique_ptr<TBitmap> Working = WorkingImageOf(*FDecoded);
        FDecoded.reset();
        Finish(OrientWorkingImage(std::move(Working), FTurn), nullptr, Notice);
    } catch (const std::bad_alloc&) {
        Finish(nullptr, std::make_exception_ptr(OutOfMemory()));
    } catch (...) {
        Finish(nullptr, std::current_exception());
    }
}

void TWorkingImageLoad::Publish(const TBitmap* Partial, int Rows) {
    {
        std::lock_guard<std::mutex> Lock(FLock);
        FPartial = Partial;
        FRowsReady = Rows;
    }
    FChanged.notify_all();
}

void TWorkingImageLoad::Finish(std::unique_ptr<TBitmap> Bitmap, std::exception_ptr Error, TText Notice) {
    {
        std::lock_guard<std::mutex> Lock(FLock);
        FBitmap = std::move(Bitmap);
        FError = Error;
        FNotice = Notice;
        FDone = true;
    }
    FChanged.notify_all();
}

const TBitmap& TWorkingImageLoad::WaitRows(int Rows) {
    std::unique_lock<std::mutex> Lock(FLock);
    // The whole picture is there only once the decoder has finished without error: rows can all
    // be decoded before the end of the file is found damaged.
    FChanged.wait(Lock, [&] { return FDone || (FPartial && FRowsReady >= Rows && Rows < FHeight); });
    if (FError) std::rethrow_exception(FError);
    return FDone ? *FBitmap : *FPartial;
}

std::string TWorkingImageLoad::Notice() const {
    std::lock_guard<std::mutex> Lock(FLock);
    return NoticeString(FNotice);
}

std::unique_ptr<TBitmap> TWorkingImageLoad::Release() {
    WaitRows(FHeight);
    std::lock_guard<std::mutex> Lock(FLock);
    return std::move(FBitmap);
}

std::unique_ptr<TBitmap> LoadWorkingImage(const std::string& FileName, TLoadOrientation Orientation,
                                          const TDecodeLimits& Limits) {
    return TWorkingImageLoad(FileName, nullptr, TLoadThread::Background, Orientation, Limits).Release();
}

}  // namespace q
