// The TIFF graphic class: a file read by the row reader, top to bottom, straight into the white
// 24-bit bitmap that the program cuts, which the graphic then draws or hands over.
#include <algorithm>

#include "platform/Checked.h"
#include "tiff/Tiff.h"

namespace q {

Q_GRAPHIC_CLASS_IMPL(TTIFFImage, TGraphic)

TTIFFImage::TTIFFImage() = default;
TTIFFImage::~TTIFFImage() = default;

void TTIFFImage::Assign(const TGraphic& Source) {
    if (!Source.InheritsFrom(TTIFFImage::StaticClass())) {
        TGraphic::Assign(Source);
        return;
    }
    const auto& Other = static_cast<const TTIFFImage&>(Source);
    if (&Other == this) return;
    FBitmap.reset();
    if (Other.FBitmap) {
        FBitmap = std::make_unique<TBitmap>();
        FBitmap->Assign(*Other.FBitmap);
    }
    Changed(this);
}

void TTIFFImage::AssignTo(TGraphic& Dest) const {
    if (!Dest.InheritsFrom(TBitmap::StaticClass()) || !FBitmap) {
        TGraphic::AssignTo(Dest);
        return;
    }
    Dest.Assign(*FBitmap);
}

void TTIFFImage::Draw(TCanvas& Canvas, const TRect& R) {
    if (FBitmap) FBitmap->Draw(Canvas, R);
}

void TTIFFImage::SetHeight(int) { throw EInvalidGraphicOperation(SChangeTIFFSize); }
void TTIFFImage::SetWidth(int) { throw EInvalidGraphicOperation(SChangeTIFFSize); }

void TTIFFImage::LoadFromStream(TStream& Stream) {
    TTiffRowReader Reader(Stream, Limits());
    const int Width = Reader.Width(), Height = Reader.Height();
    if (!WithinPixelLimit(Width, Height, Limits()))
        TiffError(TTiffFailure::TooLarge, PictureTooLargeText(Width, Height, Limits()));
    auto Bitmap = std::make_unique<TBitmap>();
    Bitmap->Allocate(Width, Height, pf24bit);
    // A band at a time, about a hundredth of the picture, so that the progress moves evenly.
    const int Step = std::max(Reader.BandHeight(), Height / 100);
    const TTiffRowTarget Target = [&Bitmap](int Y) { return Bitmap->ScanLine(Y); };
    Progress(this, psStarting, 0, false, TRect{}, std::string());
    for (int Y = 0; Y < Height; Y += Step) {
        Reader.ReadRows(Y, std::min(Step, Height - Y), Target);
        Progress(this, psRunning, uint8_t(std::min<int64_t>(100, int64_t(Y + Step) * 100 / Height)), false, TRect{}, std::string());
    }
    Progress(this, psEnding, 100, false, TRect{}, std::string());
    FBitmap = std::move(Bitmap);
    Changed(this);
}

void TTIFFImage::SaveToStream(TStream&) { throw EInvalidGraphicOperation(STIFFNotWritten); }

std::unique_ptr<TBitmap> TTIFFImage::ReleaseWorkingBitmap() {
    if (GetEmpty()) return nullptr;
    std::unique_ptr<TBitmap> Working = std::move(FBitmap);
    Changed(this);
    return Working;
}

}  // namespace q
