// The writer of each tile format: a tile bitmap in, the file's bytes out.
// Each writer is created for one tile and released after it, as the formats expect.
#include "formats/Jpeg.h"
#include "platform/Exceptions.h"
#include "tiles/Export.h"

namespace q {

namespace {
[[noreturn]] void Unavailable(TTileFormat Format) {
    throw Exception("Format de tuile non disponible : " + TileExtension(Format));
}
}  // namespace

bool TileFormatAvailable(TTileFormat Format) {
    switch (Format) {
        case TTileFormat::Bmp: return true;
        case TTileFormat::Jpg: return true;
        default: return false;
    }
}

void EncodeTile(TBitmap& Tile, TTileFormat Format, int JpegQuality, TStream& Stream) {
    (void)JpegQuality;
    switch (Format) {
        case TTileFormat::Bmp: Tile.SaveToStream(Stream); return;
        case TTileFormat::Jpg: SaveJpegTile(Tile, JpegQuality, Stream); return;
        default: Unavailable(Format);
    }
}

}  // namespace q
