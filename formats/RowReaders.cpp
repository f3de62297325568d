// The row readers of the registered formats, found by the graphic class the file's extension
// names, each over the file opened once and kept open while it is read.
#include "formats/RowReaders.h"

#include "bmp/Bmp.h"
#include "formats/Picture.h"
#include "gif/GIFImage.h"
#include "gif/GIFRows.h"
#include "jpeg/Jpeg.h"
#include "png/PngImage.h"
#include "tiff/Tiff.h"

namespace q {

namespace {

using TRowOpener = std::unique_ptr<TRowReader> (*)(TStream& Stream, const TDecodeLimits& Limits, std::string& WhyNot);

// Fits the reader's constructor to the TRowOpener signature. It does not return null and leaves
// the reason unset; a failure in the constructor leaves as an exception.
std::unique_ptr<TRowReader> OpenTiffRows(TStream& Stream, const TDecodeLimits& Limits, std::string&) {
    return std::make_unique<TTiffRowReader>(Stream, Limits);
}

TRowOpener RowOpenerOf(TGraphicClass Class) {
    if (!Class) return nullptr;
    if (Class->InheritsFrom(TJPEGImage::StaticClass())) return OpenJpegRows;
    if (Class->InheritsFrom(TPNGObject::StaticClass())) return OpenPngRows;
    if (Class->InheritsFrom(TGIFImage::StaticClass())) return OpenGifRows;
    if (Class->InheritsFrom(TTIFFImage::StaticClass())) return OpenTiffRows;
    // Compared exactly, unlike the classes above, so a class derived from TBitmap gets no row
    // reader here.
    if (Class == TBitmap::StaticClass()) return OpenBmpRows;
    return nullptr;
}

// The reader with the file it reads, which must outlive it.
class TFileRowReader final : public TRowReader {
public:
    explicit TFileRowReader(const std::string& FileName) : FFile(FileName, fmOpenRead) {}

    // Must return true before any of the overrides below is called, since they use FReader
    // unchecked. On false FReader is null and WhyNot holds what the opener wrote.
    bool Open(TRowOpener Opener, const TDecodeLimits& Limits, std::string& WhyNot) {
        FReader = Opener(FFile, Limits, WhyNot);
        return bool(FReader);
    }

    int Width() const override { return FReader->Width(); }
    int Height() const override { return FReader->Height(); }
    TPictureMetadata Metadata() const override { return FReader->Metadata(); }
    int BandHeight() const override { return FReader->BandHeight(); }
    size_t HeldBytes() const override { return FReader->HeldBytes(); }
    int NextRow() const override { return FReader->NextRow(); }
    void ReadRows(int Count, const TRowTarget& Target) override { FReader->ReadRows(Count, Target); }
    std::string Notice() const override { return FReader->Notice(); }

private:
    // Declared before FReader because members are destroyed in reverse order: the reader goes
    // first, while its stream still exists.
    TFileStream FFile;
    std::unique_ptr<TRowReader> FReader;
};

}  // namespace

std::unique_ptr<TRowReader> OpenRowReader(const std::string& FileName, const TDecodeLimits& Limits,
                                          std::string& WhyNot) {
    WhyNot.clear();
    // Opens the file before the extension is looked up, so a missing file raises even when its
    // format has no row reader.
    auto Reader = std::make_unique<TFileRowReader>(FileName);
    const TRowOpener Opener = RowOpenerOf(GetFileFormats().FindExt(ExtractGraphicExtension(FileName)));
    // Without an opener WhyNot stays empty, as cleared above. Returning null also destroys Reader,
    // which closes the file.
    if (!Opener || !Reader->Open(Opener, Limits, WhyNot)) return nullptr;
    return Reader;
}

}  // namespace q
