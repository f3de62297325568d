// The WebP tile encoder: the tile's blue-green-red rows go to libwebp as they are, bottom-up
// storage read top row first, and the file collects in libwebp's memory writer.
#include "webp/Webp.h"

#include <webp/encode.h>

#include <new>
#include <string>

namespace q {

namespace {

struct TPictureHolder {
    WebPPicture Picture;
    TPictureHolder() { WebPPictureInit(&Picture); }
    ~TPictureHolder() { WebPPictureFree(&Picture); }
};

struct TWriterHolder {
    WebPMemoryWriter Writer;
    TWriterHolder() { WebPMemoryWriterInit(&Writer); }
    ~TWriterHolder() { WebPMemoryWriterClear(&Writer); }
};

[[noreturn]] void WebpError(int Code) {
    if (Code == VP8_ENC_ERROR_OUT_OF_MEMORY || Code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY) throw std::bad_alloc();
    throw EWebP(Format(SWebPError, {std::to_string(Code)}));
}

}  // namespace

void SaveWebpTile(const TBitmap& Tile, int Quality, TStream& Stream) {
    if (Tile.Width() <= 0 || Tile.Height() <= 0) return;
    if (Tile.PixelFormat() != pf24bit) {
        TBitmap Copy;
        Copy.Assign(Tile);
        Copy.SetPixelFormat(pf24bit);
        SaveWebpTile(Copy, Quality, Stream);
        return;
    }
    if (Tile.Width() > WEBP_MAX_DIMENSION || Tile.Height() > WEBP_MAX_DIMENSION)
        throw EWebP(Format(SWebPTileTooLarge, {std::to_string(Tile.Width()), std::to_string(Tile.Height())}));

    WebPConfig Config;
    if (!WebPConfigInit(&Config)) WebpError(VP8_ENC_ERROR_INVALID_CONFIGURATION);
    if (Quality >= WebpLosslessQuality) {
        Config.lossless = 1;  // at libwebp's default effort
    } else {
        Config.quality = float(Quality);
    }
    TPictureHolder P;
    P.Picture.width = Tile.Width();
    P.Picture.height = Tile.Height();
    P.Picture.use_argb = Config.lossless;
    // The rows are stored bottom-up: from the top row, each next row lies one stride lower.
    if (!WebPPictureImportBGR(&P.Picture, Tile.ScanLine(0), -int(Tile.Stride()))) WebpError(P.Picture.error_code);
    TWriterHolder W;
    P.Picture.writer = WebPMemoryWrite;
    P.Picture.custom_ptr = &W.Writer;
    if (!WebPEncode(&Config, &P.Picture)) WebpError(P.Picture.error_code);
    Stream.WriteBuffer(W.Writer.mem, W.Writer.size);
}

}  // namespace q
