// The writer of each tile format: a tile bitmap in, the file's bytes out.
// Each writer is created for one tile and released after it, as the formats expect.
#include "formats/Jpeg.h"
#include "gif/GIFImage.h"
#include "png/PngImage.h"
#include "tiles/Export.h"

namespace q {

void EncodeTile(TBitmap& Tile, TTileFormat Format, int JpegQuality, TStream& Stream) {
    switch (Format) {
        case TTileFormat::Bmp: Tile.SaveToStream(Stream); return;
        case TTileFormat::Jpg: SaveJpegTile(Tile, JpegQuality, Stream); return;
        case TTileFormat::Gif: {
            TGIFImage Gif;
            Gif.SetReductionMethod(crOctree);
            Gif.SetReductionBitCount(8);
            Gif.SetDitherKind(dkFloydSteinberg);
            Gif.Assign(Tile);
            Gif.SaveToStream(Stream);
            return;
        }
        case TTileFormat::Png: {
            TPNGObject Png;
            Png.Assign(Tile);
            Png.SetDeflateLevel(9);
            Png.SaveToStream(Stream);
            return;
        }
    }
}

}  // namespace q
