// The working image the tiles are cut from: a picture file drawn onto a white 24-bit bitmap.
// Shared by the command line and the tools that load pictures as the program does.
#include "tiles/WorkingImage.h"

#include "formats/Jpeg.h"
#include "formats/Picture.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "tiles/Export.h"

namespace q {

std::unique_ptr<TBitmap> LoadWorkingImage(const std::string& FileName) {
    TPicture Holder;
    Holder.LoadFromFile(FileName);
    const int W = Holder.Width(), H = Holder.Height();
    if (W <= 0 || H <= 0) throw Exception(SEmptyPicture);

    // A JPEG keeps its decoded bitmap besides the one it is drawn onto; decoding it here with
    // the settings its drawing uses gives the same pixels without that second copy.
    std::unique_ptr<TBitmap> Decoded;
    auto* Jpeg = dynamic_cast<TJPEGImage*>(Holder.Graphic());
    if (Jpeg && Jpeg->Scale == jsFullSize && !Jpeg->Data().empty()) {
        TJPEGDecodeSettings Settings;
        Settings.Performance = Jpeg->Performance;
        Settings.PixelFormat = Jpeg->PixelFormat();
        Settings.Scale = Jpeg->Scale;
        Settings.Smoothing = Jpeg->Smoothing;
        Settings.Grayscale = Jpeg->Grayscale();
        Decoded = DecodeJpeg(Jpeg->Data(), Settings);
        if (Decoded->PixelFormat() == pf24bit && Decoded->Width() == W && Decoded->Height() == H) return Decoded;
    }

    auto Working = std::make_unique<TBitmap>();
    Working->SetPixelFormat(pf24bit);
    Working->SetSize(W, H);
    if (Decoded) {
        if (!Decoded->Empty()) Working->Canvas().StretchDraw(Rect(0, 0, W, H), Decoded.get());
    } else {
        Working->Canvas().Draw(0, 0, Holder.Graphic());
    }
    return Working;
}

}  // namespace q
