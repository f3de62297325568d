// Fuzz target for the whole path of the command line: the first byte picks the reader, the rest
// is loaded through the registry, drawn into the working image and cut 2 x 2 by every tile writer.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "formats/Picture.h"
#include "formats/TileWriters.h"
#include "platform/Canvas.h"
#include "platform/Stream.h"
#include "tiles/WorkingImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace q;
    if (Size < 1) return 0;
    static const char* const Extensions[] = {"bmp", "png", "gif", "jpg", "ico"};
    TGraphicClass Class = GetFileFormats().FindExt(Extensions[Data[0] % 5]);
    if (!Class) return 0;
    try {
        std::unique_ptr<TGraphic> Graphic = Class->Create();
        TMemoryStream Stream(std::vector<uint8_t>(Data + 1, Data + Size));
        Graphic->LoadFromStream(Stream);
        if (Graphic->Width() <= 0 || Graphic->Height() <= 0) return 0;
        if (int64_t(Graphic->Width()) * Graphic->Height() > 512 * 512) return 0;
        const std::unique_ptr<TBitmap> Working = WorkingImageOf(*Graphic);
        TBitmap Tile(Working->Width() / 2, Working->Height() / 2, pf24bit);
        TTileWriterOptions Options;
        Options.JpegQuality = 75;
        for (const TTileWriter& Writer : GetTileWriters().Entries()) {
            StretchBlt(Tile, Rect(0, 0, Working->Width(), Working->Height()), *Working,
                       Bounds(Tile.Width(), Tile.Height(), Working->Width(), Working->Height()), cmSrcCopy);
            TMemoryStream Out;
            Writer.Write(Tile, Options, Out);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
