// The base behaviour of every graphic class: change and progress notifications, file loading
// and saving through streams, and assignment through the source's AssignTo.
#include "platform/Graphic.h"

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace q {

// Supplies what a format inherits unless it overrides it: refused conversions, comparison by saved
// bytes, and file access that leaves the coding to LoadFromStream and SaveToStream. The
// descriptor's null parent ends the walk in InheritsFrom; Create is null because the class is
// abstract.
TGraphicClass TGraphic::StaticClass() {
    static const TGraphicClassInfo Info{"TGraphic", nullptr, nullptr};
    return &Info;
}

void TGraphic::AssignTo(TGraphic& Dest) const {
    throw EConvertError(Format(SAssignError, {ClassName(), Dest.ClassName()}));
}

void TGraphic::Assign(const TGraphic& Source) { Source.AssignTo(*this); }

std::unique_ptr<TBitmap> TGraphic::ReleaseWorkingBitmap() { return nullptr; }

void TGraphic::DecodeRowsInto(TBitmap&, const TRowsDecoded&, const TPercentDone&) {
    throw EInvalidGraphicOperation(Format(SAssignError, {ClassName(), "TBitmap"}));
}

void TGraphic::Changed(TGraphic*) {
    // Set before the call, so a handler already sees Modified() true.
    FModified = true;
    if (OnChange) OnChange(this);
}

bool TGraphic::Equals(TGraphic& Graphic) {
    if (ClassType() != Graphic.ClassType()) return false;
    // Two empty graphics of one class are equal without being saved; one empty and one filled
    // differ.
    if (GetEmpty() || Graphic.GetEmpty()) return GetEmpty() && Graphic.GetEmpty();
    TMemoryStream A, B;
    SaveToStream(A);
    Graphic.SaveToStream(B);
    return A.Bytes() == B.Bytes();
}

void TGraphic::SetTransparent(bool Value) {
    if (Value != FTransparent) {
        FTransparent = Value;
        Changed(this);
    }
}

void TGraphic::LoadFromFile(const std::string& FileName) {
    TFileStream Stream(FileName, fmOpenRead);
    // Needed before loading, since AddNotice keeps a notice already held; a failed open leaves the
    // old one.
    FNotice = NoNotice;  // what an earlier file got past is not this one's
    LoadFromStream(Stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
    TFileStream Stream(FileName, fmCreate);
    SaveToStream(Stream);
    // Raises if the last flush fails, which the stream's destructor would ignore.
    Stream.Close();
}

void TGraphic::Progress(TGraphic* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const TRect& R,
                        const std::string& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

}  // namespace q
