// The formats the program knows, registered in start-up order: the built-in ones, then PNG,
// GIF, JPEG and TIFF. A later registration of an extension hides an earlier one. The tile writers
// follow in the order the options dialog shows them, BMP first as the default, then WebP, which
// the command line offers and the dialog's four buttons do not.
#include "bmp/Bmp.h"
#include "formats/Picture.h"
#include "formats/TileWriters.h"
#include "gif/GIFImage.h"
#include "icons/Icon.h"
#include "jpeg/Jpeg.h"
#include "png/PngImage.h"
#include "png/PngMetadata.h"
#include "tiff/Tiff.h"
#include "webp/Webp.h"

namespace q {

namespace {

// The formats' names in the open dialog's filter.
constexpr TText SIconFiles{N_("Icons")};
constexpr TText SBitmapFiles{N_("Bitmaps")};
constexpr TText SPngFiles{N_("Portable Network Graphics")};
constexpr TText SJpegFiles{N_("JPEG image file")};
constexpr TText STiffFiles{N_("TIFF image")};

}  // namespace

void RegisterDefaultFormats(TFileFormatsList& List) {
    List.Add("ico", SIconFiles, 0, TIcon::StaticClass());
    List.Add("bmp", SBitmapFiles, 0, TBitmap::StaticClass());
    List.Add("PNG", SPngFiles, 0, TPNGObject::StaticClass());
    List.Add("GIF", SGifImage, 0, TGIFImage::StaticClass());
    List.Add("jpeg", SJpegFiles, 0, TJPEGImage::StaticClass());
    List.Add("jpg", SJpegFiles, 0, TJPEGImage::StaticClass());
    List.Add("tif", STiffFiles, 0, TTIFFImage::StaticClass());
    List.Add("tiff", STiffFiles, 0, TTIFFImage::StaticClass());
}

namespace {

void WriteBmpTile(const TBitmap& Tile, const TTileWriterOptions&, TStream& Stream) { WriteBmp(Tile, Stream); }

void WriteJpegTile(const TBitmap& Tile, const TTileWriterOptions& Options, TStream& Stream) {
    SaveJpegTile(Tile, Options.JpegQuality, Stream, Options.Metadata.get());
}

// The GIF and PNG objects are created for one tile and released after it, as they expect.
void WriteGifTile(const TBitmap& Tile, const TTileWriterOptions&, TStream& Stream) {
    TGIFImage Gif;
    Gif.SetReductionMethod(crOctree);
    Gif.SetReductionBitCount(8);
    Gif.SetDitherKind(dkFloydSteinberg);
    Gif.Assign(Tile);
    Gif.SaveToStream(Stream);
}

void WritePngTile(const TBitmap& Tile, const TTileWriterOptions& Options, TStream& Stream) {
    TPNGObject Png;
    Png.Assign(Tile);
    Png.SetDeflateLevel(uint8_t(Options.DeflateLevel));
    if (const TPictureMetadata* M = Options.Metadata.get()) {
        // Added last, each right after the header: the profile ends up first, as readers expect.
        if (M->Resolution.Known()) {
            const TResolution R = M->Resolution.PerMetre();
            AddPngPixelSize(Png, {R.X, R.Y, true});
        }
        if (!M->IccProfile.empty()) AddPngColourProfile(Png, M->IccProfile);
    }
    Png.SaveToStream(Stream);
}

void WriteWebpTile(const TBitmap& Tile, const TTileWriterOptions& Options, TStream& Stream) {
    SaveWebpTile(Tile, Options.WebpQuality, Stream);
}

// A codec's row-fed writer as the export drives it.
template <class TCodecWriter>
class TRowEncoderOf final : public TTileRowEncoder {
public:
    template <class... TArgs>
    explicit TRowEncoderOf(TArgs&&... Args) : FWriter(std::forward<TArgs>(Args)...) {}
    void AddRows(const uint8_t* First, ptrdiff_t Stride, int Count) override { FWriter.AddRows(First, Stride, Count); }
    void Finish() override { FWriter.Finish(); }

private:
    TCodecWriter FWriter;
};

std::unique_ptr<TTileRowEncoder> StartBmpTile(int Width, int Height, const TTileWriterOptions&, TStream& Stream) {
    return std::make_unique<TRowEncoderOf<TBmpRowWriter>>(Stream, Width, Height);
}

std::unique_ptr<TTileRowEncoder> StartJpegTile(int Width, int Height, const TTileWriterOptions& Options,
                                               TStream& Stream) {
    return std::make_unique<TRowEncoderOf<TJpegRowEncoder>>(Stream, Width, Height, Options.JpegQuality,
                                                           Options.Metadata.get());
}

std::unique_ptr<TTileRowEncoder> StartPngTile(int Width, int Height, const TTileWriterOptions& Options,
                                              TStream& Stream) {
    return std::make_unique<TRowEncoderOf<TPngRowWriter>>(Stream, Width, Height, Options.DeflateLevel,
                                                         Options.Metadata.get());
}

}  // namespace

void RegisterDefaultTileWriters(TTileWritersList& List) {
    List.Add({"bmp", {}, ".bmp", WriteBmpTile, StartBmpTile});
    List.Add({"jpg", {"jpeg"}, ".jpg", WriteJpegTile, StartJpegTile});
    List.Add({"gif", {}, ".gif", WriteGifTile});
    List.Add({"png", {}, ".png", WritePngTile, StartPngTile});
    List.Add({"webp", {}, ".webp", WriteWebpTile});
}

}  // namespace q
