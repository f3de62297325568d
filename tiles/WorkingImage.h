// The working image the tiles are cut from: a picture file drawn onto a white 24-bit bitmap.
// Shared by the command line and the tools that load pictures as the program does.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "formats/Picture.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/PictureMetadata.h"
#include "tiles/Export.h"

namespace q {

// The picture drawn onto a white 24-bit bitmap of its size, the graphic's own pixels taken over
// when it can hand them; the graphic may be left empty. Every road from a picture to its working
// image goes through here.
std::unique_ptr<TBitmap> WorkingImageOf(TGraphic& Graphic);

// Whether a picture is turned upright as its EXIF orientation says, as every viewer shows it, or
// kept with its pixels as stored.
enum class TLoadOrientation { Apply, Keep };

// Loads FileName through the picture registry and draws it onto a white 24-bit bitmap of its
// size, turned upright unless told to keep it as stored; raises the format's error, or
// SEmptyPicture for a picture without pixels. A JPEG is decoded once, straight into the result
// when it decodes to 24 bits, so that only one full-size copy of the pixels is held (two while
// a picture is turned a quarter). The picture is read within Limits, the program's by default.
std::unique_ptr<TBitmap> LoadWorkingImage(const std::string& FileName,
                                          TLoadOrientation Orientation = TLoadOrientation::Apply,
                                          const TDecodeLimits& Limits = TDecodeLimits());

// A picture without pixels: nothing to fit or cut.
Q_EXCEPTION_CLASS(EEmptyPicture, Exception)

// Told the share of the picture loaded, in percent, on the thread that decodes it; raising stops
// the load, which then raises that error.
using TLoadProgress = std::function<void(int Percent)>;
// Where a JPEG is decoded: on a thread of its own, so that tiles are cut from the rows already
// there, or on the caller's, which then hears the progress.
enum class TLoadThread { Background, Caller };

// The same load, a JPEG decoded on a thread of its own (by default) while the export cuts the
// tiles of the rows already there. The file is read and its size (upright when turned) known
// when the constructor returns; errors found later come out of WaitRows. A picture without
// pixels raises EEmptyPicture. A picture to be turned hands its rows over only once whole. The
// picture is read within Limits, the program's by default.
class TWorkingImageLoad final : public TWorkingRows {
public:
    explicit TWorkingImageLoad(const std::string& FileName, TLoadProgress OnProgress = nullptr,
                               TLoadThread Thread = TLoadThread::Background,
                               TLoadOrientation Orientation = TLoadOrientation::Apply,
                               const TDecodeLimits& Limits = TDecodeLimits());
    ~TWorkingImageLoad() override;
    TWorkingImageLoad(const TWorkingImageLoad&) = delete;
    TWorkingImageLoad& operator=(const TWorkingImageLoad&) = delete;

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    const TBitmap& WaitRows(int Rows) override;
    // The whole working image, once loaded.
    std::unique_ptr<TBitmap> Release();
    // What the file carries besides its pixels, the orientation as recorded; the resolution is
    // that of the working image (across and down exchanged when it was turned a quarter).
    const TPictureMetadata& Metadata() const { return FMetadata; }
    // What the load got past without refusing the picture (data cut short or damaged, frames left
    // out) and what became of it, in the language of the moment; empty when it read whole.
    // Complete once the whole picture is there (Release, or WaitRows of every row, returned).
    std::string Notice() const;

private:
    void Load(TLoadThread Thread, TLoadOrientation Orientation, const TDecodeLimits& Limits);
    void Decode();
    // The allocation failure told with the picture's name and, once known, its size.
    EOutOfMemory OutOfMemory() const;
    void Publish(const TBitmap* Partial, int Rows);
    // Ends the load; Notice is what the graphic got past.
    void Finish(std::unique_ptr<TBitmap> Bitmap, std::exception_ptr Error, TText Notice = NoNotice);

    // A bitmap decoded at the file's size, as stored.
    bool IsStoredImage(const TBitmap& Bitmap) const;

    std::string FFileName;
    TLoadProgress FOnProgress;
    TPictureMetadata FMetadata;
    TOrientation FTurn = TOrientation::Upright;  // what the load applies
    std::unique_ptr<TPicture> FHolder = std::make_unique<TPicture>();
    int FWidth = 0;
    int FHeight = 0;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::unique_ptr<TBitmap> FDecoded = std::make_unique<TBitmap>();  // what a banded decode fills
    const TBitmap* FPartial = nullptr;  // FDecoded, once it holds rows
    int FRowsReady = 0;
    bool FDone = false;
    std::unique_ptr<TBitmap> FBitmap;
    std::exception_ptr FError;
    TText FNotice = NoNotice;
    std::thread FDecoder;
};

}  // namespace q
