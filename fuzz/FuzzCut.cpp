// Fuzz target for the whole path of the command line: the first byte picks the reader, the rest
// is loaded through the registry, turned into the working image and cut 2 x 2 into memory by the
// export, once with every tile writer.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "formats/Picture.h"
#include "formats/TileWriters.h"
#include "platform/Stream.h"
#include "tiles/Export.h"
#include "tiles/WorkingImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace q;
    if (Size < 1) return 0;
    static const char* const Extensions[] = {"bmp", "png", "gif", "jpg", "ico"};
    TGraphicClass Class = GetFileFormats().FindExt(Extensions[Data[0] % 5]);
    if (!Class) return 0;
    try {
        // Only pictures small enough to cut quickly go further, so larger ones are refused
        // before their pixels are allocated; the reader target covers the program's own limits.
        TDecodeLimits Limits;
        Limits.Pixels = 512 * 512;
        std::unique_ptr<TGraphic> Graphic = Class->Create();
        Graphic->SetLimits(Limits);
        TMemoryStream Stream(std::vector<uint8_t>(Data + 1, Data + Size));
        Graphic->LoadFromStream(Stream);
        if (Graphic->Width() <= 0 || Graphic->Height() <= 0) return 0;
        if (int64_t(Graphic->Width()) * Graphic->Height() > int64_t(Limits.Pixels)) return 0;
        const std::unique_ptr<TBitmap> Working = WorkingImageOf(*Graphic);
        for (const TTileWriter& Writer : GetTileWriters().Entries()) {
            TMemoryTileSink Sink;
            TExportOptions Options;
            Options.Columns = 2;
            Options.Rows = 2;
            Options.Writer = &Writer;
            Options.WriterOptions.JpegQuality = 75;
            Options.Sink = &Sink;
            ExportTiles(*Working, Options, nullptr, 1);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
