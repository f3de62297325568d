// Fuzz target for one reader: any bytes are loaded by the class registered for FUZZ_EXTENSION
// and, when that succeeds, their metadata read and the picture turned into a 24-bit working
// image and turned upright as the program does, within the program's limits. Built with
// FUZZ_NO_CRC, the target's limits tell the PNG reader to skip its chunk CRCs, so that damaged
// bytes reach the decoders.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "formats/Metadata.h"
#include "formats/Picture.h"
#include "platform/Stream.h"
#include "tiles/Orientation.h"
#include "tiles/WorkingImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace q;
    TGraphicClass Class = GetFileFormats().FindExt(FUZZ_EXTENSION);
    if (!Class) return 0;
    try {
        TDecodeLimits Limits;  // the program's own: the memory they allow is what is tried
#ifdef FUZZ_NO_CRC
        Limits.Crc = TCrcPolicy::Skip;
#endif
        std::unique_ptr<TGraphic> Graphic = Class->Create();
        Graphic->SetLimits(Limits);
        TMemoryStream Stream(std::vector<uint8_t>(Data, Data + Size));
        Graphic->LoadFromStream(Stream);
        const TPictureMetadata Metadata = PictureMetadataOf(*Graphic);
        if (Graphic->Width() <= 0 || Graphic->Height() <= 0) return 0;
        // Drawing renders lazily decoded pictures; keep the canvas small enough to stay fast.
        if (int64_t(Graphic->Width()) * Graphic->Height() > 1024 * 1024) return 0;
        OrientWorkingImage(WorkingImageOf(*Graphic), Metadata.Orientation);
    } catch (const std::exception&) {
    }
    return 0;
}
